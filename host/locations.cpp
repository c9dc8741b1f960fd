/*
 * Looks up directories in the registry and through the Windows API, and joins paths in place. The
 * registry getters share ReadRegText, which clears all 260 units before it reads, so callers must
 * pass a full-size buffer.
 */
#include "host/locations.h"

#include <cwchar>

const wchar_t kMiddlewareKey[] = L"SOFTWARE\\Kestrovan\\Halvorkey7200_QRBank";

namespace {
typedef wchar_t Location[kLocationUnits];
}

void GetInstallDir(wchar_t out[kLocationUnits]) {
    ReadRegText(HKEY_LOCAL_MACHINE, kMiddlewareKey, KEY_QUERY_VALUE | KEY_WOW64_32KEY, L"Path",
                *reinterpret_cast<Location*>(out));
}

void GetProgramFilesDir(wchar_t out[kLocationUnits]) {
    ReadRegText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\windows\\CurrentVersion", KEY_QUERY_VALUE,
                L"ProgramFilesDir", *reinterpret_cast<Location*>(out));
}

void GetProgramFilesDrive(wchar_t out[kLocationUnits]) {
    Location dir = {};
    GetProgramFilesDir(dir);
    ZeroMemory(out, kLocationUnits * sizeof(wchar_t));
    // Keeps the letter alone: "C:\Program Files" gives "C" without the colon, and an empty dir
    // gives empty text.
    out[0] = dir[0];
}

void GetSystemDir(wchar_t out[kLocationUnits]) {
    ZeroMemory(out, kLocationUnits * sizeof(wchar_t));
    const UINT n = GetSystemDirectoryW(out, kLocationUnits);
    // A result of 0 means failure; one of 260 or more is the size needed, with no usable path
    // written.
    if (n == 0 || n >= kLocationUnits) ZeroMemory(out, kLocationUnits * sizeof(wchar_t));
}

bool GetModulePath(const void* address, std::wstring& out) {
    out.clear();
    MEMORY_BASIC_INFORMATION region = {};
    // For an address inside a loaded module, the allocation base is that module's HMODULE.
    if (!VirtualQuery(address, &region, sizeof(region)) || !region.AllocationBase) return false;
    Location path = {};
    if (!GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), path, kLocationUnits))
        return false;
    out = path;
    return true;
}

bool JoinPath(wchar_t* path, size_t capacity, const wchar_t* tail) {
    const size_t have = wcslen(path), add = wcslen(tail);
    // The 1 is for the terminator: with capacity 260, 249 + 10 units fit and 250 + 10 do not.
    if (have + add + 1 > capacity) return false;
    wmemcpy(path + have, tail, add + 1);
    return true;
}
