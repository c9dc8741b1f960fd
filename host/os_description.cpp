// The decision part of OSVersion: from what the system reports to the kind
// code, product name and version text. No system call here.
#include "host/os_version.h"

namespace {

// Maps the product type from GetProductInfo to the text that ends the name. A type not listed adds
// nothing, so the name then ends in the blank put there by DescribeNt6. Types 4 and 10 share one
// text, so the text cannot be turned back into a type.
const wchar_t* EditionText(DWORD type) {
    switch (type) {
        case 1: return L"Ultimate Edition";
        case 2: return L"Home Basic Edition";
        case 3: return L"Home Premium Edition";
        case 4: return L"Enterprise Edition";
        case 6: return L"Business Edition";
        case 7: return L"Standard Edition";
        case 8: return L"Datacenter Edition";
        case 9: return L"Small Business Server";
        case 10: return L"Enterprise Edition";
        case 11: return L"Starter Edition";
        case 12: return L"Datacenter Edition (core installation)";
        case 13: return L"Standard Edition (core installation)";
        case 14: return L"Enterprise Edition (core installation)";
        case 15: return L"Enterprise Edition for Itanium-based Systems";
        case 17: return L"Web Server Edition";
        case 18: return L"Cluster Server Edition";
        case 25: return L"Small Business Server Premium Edition";
        case 48: return L"Professional";
        default: return L"";
    }
}

// Appends to the "Microsoft " that DescribeOs has already stored. The minor version picks the
// product; an unlisted one leaves the name and kind as they were, but the version text is still
// written.
void Describe9x(const OSVERSIONINFOEXW& v, OsDescription& d) {
    if (v.dwMajorVersion == 4) {
        if (v.dwMinorVersion == 0) {
            d.name += L"Windows 95";
            d.kind = OsWin95;
            // The letter is expected at index 1, after one leading character: " B" matches, "B"
            // alone does not.
            if (v.szCSDVersion[1] == L'C' || v.szCSDVersion[1] == L'B') {
                d.name += L" OSR2";
                d.kind = OsWin95Osr2;
            }
        } else if (v.dwMinorVersion == 10) {
            d.name += L"Windows 98";
            d.kind = OsWin98;
            if (v.szCSDVersion[1] == L'A') {
                d.name += L" SE";
                d.kind = OsWin98Se;
            }
        } else if (v.dwMinorVersion == 90) {
            d.name += L"Windows Me";
            d.kind = OsWinMe;
        }
    }
    wchar_t text[1024];
    // On Windows 9x the high word of the build number repeats the version, so it is masked off:
    // 0x040A08AE is 4.10 build 2222 (0x08AE). The service text has at most 128 units, so the
    // result fits the buffer.
    wsprintfW(text, L"Version %d.%d Build %d %s", static_cast<int>(v.dwMajorVersion),
              static_cast<int>(v.dwMinorVersion), static_cast<int>(v.dwBuildNumber & 0xFFFF),
              v.szCSDVersion);
    d.version = text;
}

// Server 2003 editions by processor architecture and suite.
const wchar_t* Server2003Edition(WORD architecture, WORD suite) {
    // Datacenter is tested before Enterprise in each branch, so a mask with both bits set gives
    // the Datacenter text. On x64 that is "Datacenter x64 Edition".
    const bool datacenter = suite & VER_SUITE_DATACENTER, enterprise = suite & VER_SUITE_ENTERPRISE;
    if (architecture == PROCESSOR_ARCHITECTURE_IA64) {
        if (datacenter) return L"Datacenter Edition for Itanium-based Systems";
        if (enterprise) return L"Enterprise Edition for Itanium-based Systems";
        // With neither bit set, nothing is appended to the name on Itanium.
        return L"";
    }
    if (architecture == PROCESSOR_ARCHITECTURE_AMD64) {
        if (datacenter) return L"Datacenter x64 Edition";
        if (enterprise) return L"Enterprise x64 Edition";
        return L"Standard x64 Edition";
    }
    if (suite & VER_SUITE_COMPUTE_SERVER) return L"Compute Cluster Edition";
    if (datacenter) return L"Datacenter Edition";
    if (enterprise) return L"Enterprise Edition";
    if (suite & VER_SUITE_BLADE) return L"Web Edition";
    return L"Standard Edition";
}

// Handles major version 5 and appends to the prefix set by DescribeOs. The minor version separates
// the 2003 family (2), XP (1) and 2000 (0).
void DescribeNt5(const OsFacts& f, bool workstation, OsDescription& d) {
    const OSVERSIONINFOEXW& v = f.version;
    const WORD suite = v.wSuiteMask;
    // The first match wins, so the order matters: a system that reports R2 is named R2 even when
    // its suite mask also has the storage or home server bit.
    if (v.dwMinorVersion == 2) {
        if (f.serverR2) {
            d.name += L"Windows Server 2003 R2, ";
            d.kind = OsWinServer2003;
        } else if (suite & VER_SUITE_STORAGE_SERVER) {
            d.name += L"Windows Storage Server 2003";
            d.kind = OsWinServer2003;
        } else if (suite & VER_SUITE_WH_SERVER) {
            d.name += L"Windows Home Server";
            d.kind = OsWinServer2003;
        } else if (workstation && f.architecture == PROCESSOR_ARCHITECTURE_AMD64) {
            d.name += L"Windows XP Professional x64 Edition";
            d.kind = OsWinXp;
        } else {
            d.name += L"Windows Server 2003, ";
            d.kind = OsWinServer2003;
        }
        if (!workstation) d.name += Server2003Edition(f.architecture, suite);
    } else if (v.dwMinorVersion == 1) {
        d.name += L"Windows XP ";
        d.kind = OsWinXp;
        d.name += (suite & VER_SUITE_PERSONAL) ? L"Home Edition" : L"Professional";
    } else if (v.dwMinorVersion == 0) {
        d.name += L"Windows 2000 ";
        d.kind = OsWin2000;
        // As with Server 2003, the Datacenter bit is tested before the Enterprise bit.
        if (workstation)
            d.name += L"Professional";
        else if (suite & VER_SUITE_DATACENTER)
            d.name += L"Datacenter Server";
        else if (suite & VER_SUITE_ENTERPRISE)
            d.name += L"Advanced Server";
        else
            d.name += L"Server";
    }
}

// Windows 6.0 to 6.4; false when the edition cannot be learnt (the version
// text then stays "Unknown").
bool DescribeNt6(const OsFacts& f, bool workstation, OsDescription& d) {
    // Name and kind are set before the edition is looked at, so they hold even when false is
    // returned.
    const DWORD minor = f.version.dwMinorVersion;
    const bool trueIs = f.haveTrueVersion;
    if (minor == 0) {
        d.name += workstation ? L"Windows Vista " : L"Windows Server 2008 ";
        d.kind = workstation ? OsWinVista : OsWinServer2008;
    } else if (minor == 1) {
        d.name += workstation ? L"Windows 7 " : L"Windows Server 2008 R2 ";
        d.kind = workstation ? OsWin7 : OsWinServer2008;
    } else if (!workstation) {
        d.name += L"Windows Server 8 ";
        d.kind = OsWinServer8;
    } else if (trueIs && f.trueMajor == 6 && f.trueMinor == 3) {
        // Assigned, not appended, so the text must carry the "Microsoft " prefix itself; the same
        // goes for the next two branches.
        d.name = L"Microsoft Windows 8.1 ";
        d.kind = OsWin8;
    } else if (trueIs && f.trueMajor == 10 && f.trueMinor == 0) {
        d.name = L"Microsoft Windows 10 ";
        d.kind = OsWin10;
    } else {
        d.name = L"Microsoft Windows 8 ";
        d.kind = OsWin8;
    }
    if (!f.haveProductType) return false;
    d.name += EditionText(f.productType);
    return true;
}

}  // namespace

// Sorts by platform first, then by major version, and leaves the naming to the helpers. Each early
// return hands back what has been filled in so far, and untouched fields keep their defaults:
// "Unknown" texts and OsUnknown.
OsDescription DescribeOs(const OsFacts& f) {
    OsDescription d;
    if (!f.haveVersion) return d;
    const OSVERSIONINFOEXW& v = f.version;
    // Set before the platform switch, so the later early returns carry it too.
    d.is64Bit = f.architecture == PROCESSOR_ARCHITECTURE_AMD64;
    d.name = L"Microsoft ";
    switch (v.dwPlatformId) {
        case VER_PLATFORM_WIN32s:
            d.name += L"Win32s";
            d.kind = OsWin32s;
            return d;
        case VER_PLATFORM_WIN32_WINDOWS:
            Describe9x(v, d);
            return d;
        case VER_PLATFORM_WIN32_NT:
            break;
        default:
            d.name = L"Unknown";
            d.kind = OsUnknown;
            return d;
    }
    // NT 4 and older go no further: the kind stays OsUnknown and the version text "Unknown".
    if (v.dwMajorVersion <= 4) return d;
    if (v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion > 4)) {
        d.name = L"Unknown Windows version, but above Windows 10";
        d.kind = OsWin8;
        return d;
    }
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    if (v.dwMajorVersion == 6) {
        // Returning here skips the version text below, which is how it stays "Unknown".
        if (!DescribeNt6(f, workstation, d)) return d;
    } else {
        DescribeNt5(f, workstation, d);
    }
    wchar_t text[1024];
    // Built from the reported version, not the true one, so a system named Windows 10 can still
    // read "Version 6.2". With a service pack, 6.1 gives "Version 6.1 Service Pack 1 (Build
    // 7601)"; without one, two blanks stand before the bracket.
    wsprintfW(text, L"Version %d.%d %s (Build %d)", static_cast<int>(v.dwMajorVersion),
              static_cast<int>(v.dwMinorVersion), v.szCSDVersion,
              static_cast<int>(v.dwBuildNumber & 0xFFFF));
    d.version = text;
    return d;
}
