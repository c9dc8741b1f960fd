/*
 * Holds the tables that the installation check walks: files to find, then registry values to read
 * and compare. Paths are stored as tails, and the check puts the system or install directory in
 * front at run time. The tables are writable because the check stores its findings and the values
 * it reads in the rows themselves.
 */
#include "host/install_manifest.h"

#include "config/build_settings.h"

// Must stay equal to the expected text of the Image Path row below: the check recognises that row
// by this text.
const wchar_t kProviderImage[] = L"\\KQDHALVOR11_s.dll";
const wchar_t kCertRegMutexName[] =
    L"A19267B4-F346-484f-8856-CF394B84E323"
    L"_certreg_single_instance";

#define QRB_FILE(base, path) {path, base, 1, 0, 1, L"FILE"}

FileEntry g_fileManifest[kFileManifestCount] = {
    QRB_FILE(BaseSystemDir, L"\\KQDHALVOR11_s.dll"),
    QRB_FILE(BaseSystemDir, L"\\KQDHALVOR11.dll"),
    QRB_FILE(BaseSystemDir, L"\\KQDHALVOR11.sig"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvcertd_1033.lng"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvcertd_1028.lng"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvcertd_2052.lng"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvcsp_1033.lng"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvcsp_1028.lng"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvcsp_2052.lng"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvmgr_1033.lng"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvmgr_1028.lng"),
    QRB_FILE(BaseInstallDir, L"\\lang\\kvmgr_2052.lng"),
    QRB_FILE(BaseInstallDir, L"\\certd_H7200_KQD.exe"),
};

#define QRB_CSP_KEY L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Kestrovan Halvorkey7200 CSP v1.0 FOR KQD"

RegistryEntry g_cspRegistryEntries[kCspEntryCount] = {
    {HKEY_LOCAL_MACHINE, QRB_CSP_KEY, REG_BINARY, L"Signature", {}, QRB_CSP_SIGNATURE_TEXT, 1, 0},
    {HKEY_LOCAL_MACHINE, QRB_CSP_KEY, REG_SZ, L"Image Path", {}, L"\\KQDHALVOR11_s.dll", 1, 0},
    {HKEY_LOCAL_MACHINE, QRB_CSP_KEY, REG_DWORD, L"Type", {}, L"\x0001", 1, 0},
};

// The final 1 sets prefixInstallDir: with C:\App as install directory, the value must read
// C:\App\certd_H7200_KQD.exe.
RegistryEntry g_autostartEntries[kAutostartEntryCount] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", REG_SZ,
     L"Halvorkey7200_KQD", {}, L"\\certd_H7200_KQD.exe", 1, 1},
};
