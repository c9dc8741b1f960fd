// Reading the middleware's registry values: keys under HKEY_LOCAL_MACHINE,
// opened for reading only and closed on every path.
#pragma once

#include <windows.h>

const size_t kLocationUnits = MAX_PATH;  // 260 UTF-16 units, terminator included

// Owns an open registry key.
class RegKey {
public:
    RegKey() : m_key(nullptr) {}
    ~RegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    bool Open(HKEY root, const wchar_t* path, REGSAM access) {
        return RegOpenKeyExW(root, path, 0, access, &m_key) == ERROR_SUCCESS;
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key;
};

// Reads a value of any type as text into a buffer of 260 units, offering its
// full 520 bytes. False when it does not fit, or fills the buffer without a
// terminator; out is then empty.
bool QueryRegText(HKEY key, const wchar_t* valueName, wchar_t (&out)[kLocationUnits],
                  DWORD* type = nullptr);
// Opens root\path with `access` and reads one value by the rules above.
bool ReadRegText(HKEY root, const wchar_t* path, REGSAM access, const wchar_t* valueName,
                 wchar_t (&out)[kLocationUnits]);
