/*
 * Starts a program with chosen standard handles and, in RunProgram, collects its output through a
 * pipe until it ends. Standard output and error share the pipe, so their text arrives mixed in one
 * string.
 */
#include "npapihost/child_process.h"

namespace npapihost {

// The three handles must be inheritable. On success the caller owns both handles in process and
// must close them.
bool StartProgram(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir, HANDLE in,
                  HANDLE out, HANDLE err, PROCESS_INFORMATION* process) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    // CreateProcessW may write into the command line, so it needs its own modifiable string.
    // Blanks in args must already be quoted.
    std::wstring command = L"\"" + exe + L"\" " + args;
    return CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                          workDir.empty() ? nullptr : workDir.c_str(), &si, process) != FALSE;
}

int RunProgram(const std::wstring& exe, const std::wstring& args, std::string* output,
               const std::wstring& workDir, DWORD timeoutMs, DWORD* elapsedMs) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
    // Only the write end is meant for the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION pi = {};
    const DWORD start = GetTickCount();  // XP has no GetTickCount64; the difference survives a wrap
    DWORD code = static_cast<DWORD>(-1);
    const bool started = StartProgram(exe, args, workDir, GetStdHandle(STD_INPUT_HANDLE), writeEnd, writeEnd, &pi);
    CloseHandle(writeEnd);  // the child has its own copy; EOF comes when it ends
    if (started) {
        char buffer[4096];
        DWORD read = 0;
        // Drained before waiting, because a child facing a full pipe would block and never exit.
        // timeoutMs counts from the end of output.
        while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read)
            if (output)
                for (DWORD i = 0; i < read; ++i)
                    if (buffer[i] != '\r') *output += buffer[i];
        if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(readEnd);
    if (elapsedMs) *elapsedMs = GetTickCount() - start;
    // A timeout also gives -1, as code keeps its initial value.
    return started ? static_cast<int>(code) : -1;
}

}  // namespace npapihost
