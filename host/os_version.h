// A description of the Windows release the plug-in runs on.
#pragma once

#include <windows.h>

#include <string>

enum OsKind : int {
    OsUnknown = 0,
    OsWin32s = 1,
    OsWin95 = 3,
    OsWin95Osr2 = 4,
    OsWin98 = 5,
    OsWin98Se = 6,
    OsWinMe = 7,
    OsWin2000 = 8,
    OsWinXp = 9,
    OsWinServer2003 = 10,
    OsWinVista = 11,
    OsWinServer2008 = 12,
    OsWin7 = 13,
    OsWin8 = 14,
    OsWinServer8 = 15,
    OsWin10 = 16,
};

// What the system reports, gathered by OSVersion's constructor.
struct OsFacts {
    bool haveVersion = false;
    OSVERSIONINFOEXW version = {};
    WORD architecture = 0;  // wProcessorArchitecture of the native system
    bool haveProductType = false;
    DWORD productType = 0;  // GetProductInfo
    int serverR2 = 0;       // GetSystemMetrics(SM_SERVERR2)
    bool haveTrueVersion = false;
    DWORD trueMajor = 0, trueMinor = 0;  // RtlGetVersion
};

struct OsDescription {
    int kind = OsUnknown;
    bool is64Bit = false;
    std::wstring name = L"Unknown";
    std::wstring version = L"Unknown";
};

// The description, decided from the facts alone.
OsDescription DescribeOs(const OsFacts& facts);

class OSVersion {
public:
    OSVersion();
    virtual ~OSVersion() {}
    bool IsExactVersion(unsigned short major, unsigned short minor);
    bool IsRemoteSession();

    bool m_remoteSession;
    int m_kind;
    bool m_is64Bit;
    std::wstring m_name;
    std::wstring m_version;
};
