// What the middleware installs: its files, its CSP registration and the
// autostart value of its certificate daemon.
#pragma once

#include <windows.h>

#include "host/registry.h"

enum BaseLocation : int {
    BaseSystemDir = 0,
    BaseInstallDir = 1,
    BaseProgramFilesDir = 3,
    BaseProgramFilesDrive = 4,
};

struct FileEntry {
    wchar_t relativePath[kLocationUnits];
    int base;  // BaseLocation
    unsigned char required;
    unsigned char exists;  // written by the check
    unsigned char enabled;
    const wchar_t* kind;  // "FILE"; not read by the check
};

struct RegistryEntry {
    HKEY root;
    wchar_t keyPath[kLocationUnits];
    DWORD valueType;  // the read stores the type the registry reports
    wchar_t valueName[kLocationUnits];
    wchar_t valueBuffer[kLocationUnits];
    wchar_t expected[kLocationUnits];
    unsigned char compare;
    unsigned char prefixInstallDir;
};

const int kFileManifestCount = 13;
const int kCspEntryCount = 3;
const int kAutostartEntryCount = 1;

extern FileEntry g_fileManifest[kFileManifestCount];
extern RegistryEntry g_cspRegistryEntries[kCspEntryCount];
extern RegistryEntry g_autostartEntries[kAutostartEntryCount];

extern const wchar_t kProviderImage[];     // \KQDHALVOR11_s.dll
extern const wchar_t kCertRegMutexName[];  // the certificate-registration program's mutex
