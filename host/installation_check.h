// Whether the key's middleware is installed and in working order.
#pragma once

#include "host/install_manifest.h"
#include "host/installation_codes.h"

// 1 when everything is in place, else 0; *code: an InstallationCode, the
// first step that fails (files, CSP registration, the certificate-registration
// program, the daemon's autostart).
int CheckInstallation(int* code);
// 0 when every file that takes part exists, kInstallationFileMissing when not.
int CheckInstalledFiles();
int CheckRegistryEntries(RegistryEntry* table, int* imagePathMismatch, int count);
bool IsCertRegRunning();
// Removes one pair of surrounding double quotes (the last first).
void Unquote(wchar_t* text);
