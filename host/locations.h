// Where the middleware and this plug-in live. Every location is a text of at
// most 259 units, empty when it cannot be found.
#pragma once

#include <string>

#include "host/registry.h"

extern const wchar_t kMiddlewareKey[];  // SOFTWARE\Kestrovan\Halvorkey7200_QRBank

void GetInstallDir(wchar_t out[kLocationUnits]);
void GetProgramFilesDir(wchar_t out[kLocationUnits]);
void GetProgramFilesDrive(wchar_t out[kLocationUnits]);
void GetSystemDir(wchar_t out[kLocationUnits]);
bool GetModulePath(const void* address, std::wstring& out);

// Appends `tail` to a location of `capacity` units; false (and the text left
// as it was) when the result would not fit.
bool JoinPath(wchar_t* path, size_t capacity, const wchar_t* tail);
