// Host operations in a process of their own, so that Wine can report another
// Windows version to it.
//   host_child.exe uninst     prints LaunchUninstaller's result
//   host_child.exe osversion  prints kind|name|version|is64|remote
#include <cstdio>
#include <cstring>

#include "host/host_operations.h"
#include "host/os_version.h"
#include "text/text_convert.h"

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && wcscmp(argv[1], L"uninst") == 0) {
        std::printf("%d\n", LaunchUninstaller());
        return 0;
    }
    if (argc > 1 && wcscmp(argv[1], L"osversion") == 0) {
        OSVersion os;
        std::printf("%d|%s|%s|%d|%d\n", os.m_kind, ToMultiByte(os.m_name, CP_UTF8).c_str(),
                    ToMultiByte(os.m_version, CP_UTF8).c_str(), os.m_is64Bit ? 1 : 0,
                    os.m_remoteSession ? 1 : 0);
        return 0;
    }
    return 2;
}
