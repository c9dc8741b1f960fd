// Stands in for the middleware's uninst.exe: records that it ran, and in
// which working directory, in ran.txt beside itself.
#include <windows.h>

int wmain() {
    wchar_t self[MAX_PATH] = {}, cwd[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, cwd);
    wchar_t* slash = wcsrchr(self, L'\\');
    if (!slash) return 1;
    wcscpy(slash + 1, L"ran.txt");
    HANDLE f = CreateFileW(self, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(f, cwd, static_cast<DWORD>(wcslen(cwd) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(f);
    return 0;
}
