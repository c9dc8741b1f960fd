// Running a program of the test tools and waiting for it.
#pragma once

#include <windows.h>

#include <string>

namespace npapihost {

// Runs "exe" args in workDir (empty: this process's), collecting what it
// writes to stdout and stderr (carriage returns dropped) into *output when
// given. Its exit code, or -1 when it did not start or did not end within
// timeoutMs; *elapsedMs gets how long it ran.
// Starts "exe" args in workDir (empty: this process's) with these standard
// handles, which it inherits; false when it did not start.
bool StartProgram(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir, HANDLE in,
                  HANDLE out, HANDLE err, PROCESS_INFORMATION* process);

int RunProgram(const std::wstring& exe, const std::wstring& args, std::string* output = nullptr,
               const std::wstring& workDir = std::wstring(), DWORD timeoutMs = 30000,
               DWORD* elapsedMs = nullptr);

}  // namespace npapihost
