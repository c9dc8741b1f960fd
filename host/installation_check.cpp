/*
 * Decides whether the middleware is in place by testing files, CSP registration, a running
 * program's mutex and the autostart value in that order, and reports the first failure. Registry
 * rows pass through one sequence: open the key, read the value into the row's own buffer, strip
 * quotes, compare, clear the buffer. Since the global tables double as working storage, two checks
 * must not run at the same time.
 */
#include "host/installation_check.h"

#include <shlwapi.h>

#include <cwchar>

#include "host/locations.h"

namespace {

const wchar_t* LocationFor(int base, const wchar_t* system, const wchar_t* install,
                           const wchar_t* programFiles, const wchar_t* drive) {
    switch (base) {
        case BaseSystemDir: return system;
        case BaseInstallDir: return install;
        case BaseProgramFilesDir: return programFiles;
        case BaseProgramFilesDrive: return drive;
        default: return nullptr;  // no path: counts as missing
    }
}

// `prefix` followed by `tail` equals `value`, case-sensitively.
bool EqualsJoined(const wchar_t* value, const wchar_t* prefix, const wchar_t* tail) {
    wchar_t joined[kLocationUnits] = {};
    // Copies at most one unit less than the buffer holds, so the zeroed last unit still terminates
    // a long prefix.
    wcsncpy(joined, prefix, kLocationUnits - 1);
    return JoinPath(joined, kLocationUnits, tail) && lstrcmpW(value, joined) == 0;
}

// The value's bytes up to its first zero byte against the expected bytes
// (the low byte of each expected unit, up to the first zero unit).
bool BinaryMatches(const wchar_t* buffer, const wchar_t* expected) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer);
    // ReadEntry zeroes the buffer before reading, so this count cannot run into bytes of an
    // earlier value. Expected text AB matches the bytes 41 42 followed by 00.
    size_t n = 0;
    while (n < kLocationUnits * sizeof(wchar_t) && bytes[n]) ++n;
    size_t m = 0;
    while (m < kLocationUnits && expected[m]) ++m;
    if (n != m) return false;
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != static_cast<unsigned char>(expected[i] & 0xFF)) return false;
    return true;
}

bool EntryPasses(RegistryEntry& entry, int* imagePathMismatch) {
    if (!entry.compare) return true;
    if (entry.prefixInstallDir) {
        wchar_t installDir[kLocationUnits] = {};
        GetInstallDir(installDir);
        return EqualsJoined(entry.valueBuffer, installDir, entry.expected);
    }
    // The provider row is known by its expected text, not its value name. Its mismatch is flagged
    // separately so that CheckInstallation can tell a wrong path from a missing registration.
    if (lstrcmpW(entry.expected, kProviderImage) == 0) {
        wchar_t systemDir[kLocationUnits] = {};
        GetSystemDir(systemDir);
        if (EqualsJoined(entry.valueBuffer, systemDir, entry.expected)) return true;
        if (imagePathMismatch) *imagePathMismatch = 1;
        return false;
    }
    if (entry.valueType == REG_BINARY) return BinaryMatches(entry.valueBuffer, entry.expected);
    return true;  // read is enough; the content decides nothing
}

// Reads one entry's value: the offered size follows the entry's type, the
// type stored is the one the registry reports.
bool ReadEntry(HKEY key, RegistryEntry& entry) {
    // Registry text may be stored without a terminator; the zeroed units behind the data then end
    // it.
    ZeroMemory(entry.valueBuffer, sizeof(entry.valueBuffer));
    // A DWORD row offers only 4 bytes, so a longer value fails the read instead of being accepted.
    DWORD size = entry.valueType == REG_DWORD ? 4 : sizeof(entry.valueBuffer);
    DWORD type = 0;
    if (RegQueryValueExW(key, entry.valueName, nullptr, &type,
                         reinterpret_cast<BYTE*>(entry.valueBuffer), &size) != ERROR_SUCCESS)
        return false;
    // Filled to the last unit without a terminator: not a text we can read.
    if (size == sizeof(entry.valueBuffer) && entry.valueBuffer[kLocationUnits - 1]) return false;
    entry.valueType = type;
    return true;
}

}  // namespace

void Unquote(wchar_t* text) {
    size_t n = wcslen(text);
    // The two ends are tested independently, so a quote on one side only is removed too. For "ab"
    // with quotes, n drops from 4 to 3, and the move then carries a, b and the terminator. A lone
    // quote leaves n at 0 and skips the second test.
    if (n && text[n - 1] == L'"') text[--n] = L'\0';
    if (n && text[0] == L'"') wmemmove(text, text + 1, n);  // moves the terminator too
}

int CheckInstalledFiles() {
    if (!g_fileManifest[0].relativePath[0]) return 0;
    wchar_t system[kLocationUnits], install[kLocationUnits], programFiles[kLocationUnits],
        drive[kLocationUnits];
    GetSystemDir(system);
    GetInstallDir(install);
    GetProgramFilesDir(programFiles);
    GetProgramFilesDrive(drive);
    bool missing = false;
    // Runs on after a missing file, so that exists is refreshed for all rows taking part.
    for (FileEntry& entry : g_fileManifest) {
        if (!entry.required || !entry.enabled) continue;
        wchar_t path[kLocationUnits] = {};
        const wchar_t* base = LocationFor(entry.base, system, install, programFiles, drive);
        // A path that would not fit counts as a missing file.
        const bool joined = base && JoinPath(path, kLocationUnits, base) &&
                            JoinPath(path, kLocationUnits, entry.relativePath);
        entry.exists = joined && PathFileExistsW(path) ? 1 : 0;
        if (!entry.exists) missing = true;
    }
    return missing ? kInstallationFileMissing : 0;
}

int CheckRegistryEntries(RegistryEntry* table, int* imagePathMismatch, int count) {
    // An empty table asks for nothing and therefore passes.
    if (!table || !table[0].root || count <= 0) return 1;
    for (int i = 0; i < count; ++i) {
        RegistryEntry& entry = table[i];
        RegKey key;
        // The 32-bit registry view is named explicitly, so a 64-bit process looks in the same
        // place as a 32-bit one.
        if (!key.Open(entry.root, entry.keyPath, KEY_QUERY_VALUE | KEY_WOW64_32KEY)) return 0;
        // A row without a value name only requires that its key can be opened.
        if (!entry.valueName[0]) continue;
        if (!ReadEntry(key.get(), entry)) return 0;
        Unquote(entry.valueBuffer);
        const bool passes = EntryPasses(entry, imagePathMismatch);
        ZeroMemory(entry.valueBuffer, sizeof(entry.valueBuffer));
        if (!passes) return 0;
    }
    return 1;
}

bool IsCertRegRunning() {
    // Opening never creates the mutex, so the probe cannot produce its own positive answer. The
    // handle is closed at once because holding it would keep the mutex alive after its program
    // ends.
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kCertRegMutexName);
    if (!mutex) return false;
    CloseHandle(mutex);
    return true;
}

int CheckInstallation(int* code) {
    int result = kInstallationInOrder;
    int ok = 1;
    if (CheckInstalledFiles() != 0) {
        result = kInstallationFileMissing;
    } else {
        int imagePathMismatch = 0;
        // A missing key leaves the mismatch flag at 0 and gives code 3; a readable image path that
        // differs sets it and gives code 4.
        if (CheckRegistryEntries(g_cspRegistryEntries, &imagePathMismatch, kCspEntryCount) != 1)
            result = imagePathMismatch ? kInstallationCspImagePath : kInstallationCspUnregistered;
        else if (!IsCertRegRunning())
            result = kInstallationCertRegStopped;
        else if (CheckRegistryEntries(g_autostartEntries, &imagePathMismatch, kAutostartEntryCount) == 0)
            result = kInstallationAutostartMissing;
    }
    if (result != kInstallationInOrder) ok = 0;
    if (code) *code = result;
    return ok;
}
