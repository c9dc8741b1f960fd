/*
 * Runs a program while a registry key named after its executable tells Wine which Windows version
 * to report, then deletes that key; with a null version it just runs the program.
 */
#include "host_fixture.h"

#include "npapihost/child_process.h"

int RunWithWindowsVersion(const std::wstring& exe, const std::wstring& args, const wchar_t* version,
                          std::string* output, const std::wstring& workDir) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // the name.
    const std::wstring name = exe.substr(exe.find_last_of(L"\\/") + 1);
    const std::wstring appKey = L"Software\\Wine\\AppDefaults\\" + name;
    HKEY key = nullptr;
    if (version) {
        RegCreateKeyExW(HKEY_CURRENT_USER, appKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
    }
    const int code = npapihost::RunProgram(exe, args, output, workDir);
    if (key) {
        RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, appKey.c_str());
    }
    return code;
}
