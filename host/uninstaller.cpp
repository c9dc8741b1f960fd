// Starting "uninst.exe" from the middleware's installation directory:
// directly before Windows Vista, through the shell with "runas" after.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "host/host_operations.h"
#include "host/locations.h"
#include "host/os_version.h"

namespace {

const size_t kProgramUnits = 280;

bool StartDirectly(const wchar_t* program) {
    // The full path is the program to start, and the command line is that
    // path quoted, so a directory with blanks can never be split into a
    // different program and arguments.
    wchar_t commandLine[kProgramUnits + 2] = {};
    swprintf(commandLine, kProgramUnits + 2, L"\"%ls\"", program);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool StartElevated(const wchar_t* program, const wchar_t* directory) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // The plug-in shows no window of its own: the shell reports failure to us,
    // not in a message box.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program;
    info.lpParameters = L"";
    info.lpDirectory = directory;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

}  // namespace

int LaunchUninstaller() {
    wchar_t installDir[kLocationUnits] = {};
    wchar_t program[kProgramUnits] = {};
    wchar_t directory[kProgramUnits] = {};
    {
        RegKey key;
        if (!key.Open(HKEY_LOCAL_MACHINE, kMiddlewareKey, KEY_QUERY_VALUE)) return 0;
        if (!QueryRegText(key.get(), L"Path", installDir)) return 0;
    }
    if (!installDir[0]) return 0;
    // Bounded copies (installDir is terminated within its units): with
    // _FORTIFY_SOURCE mingw-w64 turns wcscpy into msvcrt's wcscpy_s, which
    // the msvcrt.dll of Windows XP does not export.
    wcsncpy(program, installDir, kLocationUnits);
    wcsncpy(directory, installDir, kLocationUnits);
    if (!JoinPath(program, kProgramUnits, L"\\uninst.exe")) return 0;
    OSVersion os;
    const bool started = os.m_kind < OsWinVista ? StartDirectly(program)
                                                : StartElevated(program, directory);
    return started ? 1 : 0;
}
