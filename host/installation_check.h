// Whether the key's middleware is installed and in working order.
#pragma once

#include "host/install_manifest.h"

// 1 when everything is in place, else 0; *code: 1 in place, 2 a file is
// missing, 3 CSP registration missing or its signature differs, 4 the CSP's
// image path is not the provider in the system directory, 5 the
// certificate-registration program is not running, 6 the daemon's autostart
// value is missing or names another file.
int CheckInstallation(int* code);
int CheckInstalledFiles();
int CheckRegistryEntries(RegistryEntry* table, int* imagePathMismatch, int count);
bool IsCertRegRunning();
// Removes one pair of surrounding double quotes (the last first).
void Unquote(wchar_t* text);
