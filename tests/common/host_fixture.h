// Test fixtures on Wine's real registry, files and processes: each creates
// what it needs and removes it afterwards.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A registry key under HKEY_LOCAL_MACHINE in the 32-bit view, deleted with
// everything below it when the fixture goes.
class TestRegKey {
public:
    // Opens the key if it already exists, and the destructor deletes it all the same, so `path`
    // should be one that belongs to the test alone. ok() tells whether the key could be had.
    explicit TestRegKey(const std::wstring& path, HKEY root = HKEY_LOCAL_MACHINE,
                        REGSAM view = KEY_WOW64_32KEY)
        : m_root(root), m_path(path), m_view(view) {
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &m_key,
                        nullptr);
    }
    ~TestRegKey() {
        if (m_key) RegCloseKey(m_key);
        RegDeleteTreeW(m_root, m_path.c_str());  // 32-bit process: the 32-bit view
    }
    bool ok() const { return m_key != nullptr; }
    void SetText(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        // The registry counts bytes and the terminating null belongs to the text: "abc" is stored
        // as (3 + 1) * 2 = 8 bytes.
        RegSetValueExW(m_key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    // Stores the bytes as they are under whatever type is given, so a test can also write a value
    // whose data does not fit its type.
    void SetBytes(const wchar_t* name, const void* bytes, DWORD size, DWORD type) {
        RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(bytes), size);
    }
    void SetDword(const wchar_t* name, DWORD value) { SetBytes(name, &value, 4, REG_DWORD); }
    void Delete(const wchar_t* name) { RegDeleteValueW(m_key, name); }

private:
    HKEY m_root;
    std::wstring m_path;
    REGSAM m_view;
    HKEY m_key = nullptr;
};

// Changes one value of an existing key and puts it back afterwards.
class SavedRegValue {
public:
    // The key must exist already, as it is opened and not created. If that fails m_key stays null
    // and the destructor leaves the registry alone.
    SavedRegValue(HKEY root, const wchar_t* path, const wchar_t* name) : m_name(name) {
        RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS, &m_key);
        if (!m_key) return;
        // Goes in as the capacity of m_old, 1024 characters or 2048 bytes, and comes back as the
        // length of the value found.
        DWORD size = sizeof(m_old);
        m_had = RegQueryValueExW(m_key, name, nullptr, &m_type, reinterpret_cast<BYTE*>(m_old),
                                 &size) == ERROR_SUCCESS;
        m_size = size;
    }
    ~SavedRegValue() {
        if (!m_key) return;
        // The old value goes back with its own type and length, whatever type SetText wrote. A
        // value that was not there before is deleted instead of being left empty.
        if (m_had)
            RegSetValueExW(m_key, m_name.c_str(), 0, m_type, reinterpret_cast<BYTE*>(m_old), m_size);
        else
            RegDeleteValueW(m_key, m_name.c_str());
        RegCloseKey(m_key);
    }
    void SetText(const std::wstring& value) {
        RegSetValueExW(m_key, m_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

private:
    std::wstring m_name;
    HKEY m_key = nullptr;
    bool m_had = false;
    DWORD m_type = 0, m_size = 0;
    wchar_t m_old[1024] = {};
};

// Replaces a file that is already there. False means it could not be opened for writing, for
// instance because its folder does not exist.
inline bool WriteFileText(const std::wstring& path, const std::string& text = "x") {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
    return true;
}

// Returns at most the first 4096 bytes. A file that cannot be opened gives the same empty string
// as an empty file.
inline std::string ReadFileText(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string();
    char buffer[4096];
    DWORD read = 0;
    ReadFile(f, buffer, sizeof(buffer), &read, nullptr);
    CloseHandle(f);
    return std::string(buffer, read);
}

// A folder removed with its files afterwards.
class TestDir {
public:
    explicit TestDir(const std::wstring& path) : m_path(path) {
        // Clears what an interrupted earlier run may have left, so a test starts with an empty
        // folder. CreateDirectoryW makes only the last level, so the parent must exist.
        Remove(m_path);
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TestDir() { Remove(m_path); }
    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

    // Works from the inside out, because RemoveDirectoryW takes only an empty directory. For a
    // folder that does not exist the search fails and nothing is deleted.
    static void Remove(const std::wstring& dir) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                // Every listing holds the directory itself and its parent; following them would
                // recurse without end and delete outside the folder.
                if (name == L"." || name == L"..") continue;
                const std::wstring full = dir + L"\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(full);
                else
                    DeleteFileW(full.c_str());
            } while (FindNextFileW(find, &data));
            // Closed before the directory is removed, as an open search can keep it in use.
            FindClose(find);
        }
        RemoveDirectoryW(dir.c_str());
    }

private:
    std::wstring m_path;
};

// The folder comes without a trailing separator, so callers add their own before a file name.
inline std::wstring ExeDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

// Runs a program with the Windows version Wine reports to it set for this
// run (Wine's per-application setting), returns its exit code and output.
int RunWithWindowsVersion(const std::wstring& exe, const std::wstring& args, const wchar_t* version,
                          std::string* output, const std::wstring& workDir = L"");
