/*
 * Runs a program under a chosen Windows version and returns its exit code, or -1 if it could not
 * be started. The version is stored in Wine's registry settings under the bare exe name, so it
 * must be written before the process starts; it is deleted afterwards. Standard output and error
 * share one pipe and are appended to the caller's string, which then loses its carriage returns.
 */
#include "host_fixture.h"

int RunWithWindowsVersion(const std::wstring& exe, const std::wstring& args, const wchar_t* version,
                          std::string* output, const std::wstring& workDir) {
    const std::wstring name = exe.substr(exe.find_last_of(L"\\/") + 1);
    const std::wstring appKey = L"Software\\Wine\\AppDefaults\\" + name;
    HKEY key = nullptr;
    if (version) {
        RegCreateKeyExW(HKEY_CURRENT_USER, appKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
    }
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &sa, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessW may modify the command line, so it needs a writable buffer.
    std::wstring command = L"\"" + exe + L"\" " + args;
    PROCESS_INFORMATION pi = {};
    DWORD code = static_cast<DWORD>(-1);
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                       workDir.empty() ? nullptr : workDir.c_str(), &si, &pi)) {
        // Must close before the read loop: while this process holds a write end, ReadFile would
        // wait forever instead of reporting the end of the pipe.
        CloseHandle(writeEnd);
        writeEnd = nullptr;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read)
            if (output) output->append(buffer, read);
        WaitForSingleObject(pi.hProcess, 30000);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (writeEnd) CloseHandle(writeEnd);
    CloseHandle(readEnd);
    if (key) {
        RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, appKey.c_str());
    }
    if (output) {
        std::string cleaned;
        for (char c : *output)
            if (c != '\r') cleaned += c;
        *output = cleaned;
    }
    return static_cast<int>(code);
}
