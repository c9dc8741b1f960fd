#include "host/registry.h"

bool QueryRegText(HKEY key, const wchar_t* valueName, wchar_t (&out)[kLocationUnits], DWORD* type) {
    ZeroMemory(out, sizeof(out));
    DWORD size = sizeof(out);
    DWORD reported = 0;
    if (RegQueryValueExW(key, valueName, nullptr, &reported, reinterpret_cast<BYTE*>(out), &size) !=
        ERROR_SUCCESS) {
        ZeroMemory(out, sizeof(out));
        return false;
    }
    // A value that fills the whole buffer must end in its terminator;
    // otherwise reading it as text would run past the buffer.
    if (size == sizeof(out) && out[kLocationUnits - 1] != L'\0') {
        ZeroMemory(out, sizeof(out));
        return false;
    }
    if (type) *type = reported;
    return true;
}

bool ReadRegText(HKEY root, const wchar_t* path, REGSAM access, const wchar_t* valueName,
                 wchar_t (&out)[kLocationUnits]) {
    ZeroMemory(out, sizeof(out));
    RegKey key;
    return key.Open(root, path, access) && QueryRegText(key.get(), valueName, out);
}
