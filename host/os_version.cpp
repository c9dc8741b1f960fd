// OSVersion gathers what the system reports; DescribeOs decides.
#include "host/os_version.h"
#include "token/library_search.h"

namespace {

typedef LONG(WINAPI* RtlGetVersionFunc)(OSVERSIONINFOEXW*);
typedef BOOL(WINAPI* GetProductInfoFunc)(DWORD, DWORD, DWORD, DWORD, DWORD*);
typedef void(WINAPI* GetNativeSystemInfoFunc)(SYSTEM_INFO*);
typedef BOOL(WINAPI* WTSQuerySessionInformationWFunc)(HANDLE, DWORD, int, LPWSTR*, DWORD*);
typedef void(WINAPI* WTSFreeMemoryFunc)(void*);

// Finds a function in a module that is already loaded and gives null when the module or the export
// is missing. It takes no reference on the module, so it suits ntdll and kernel32, which stay
// loaded for the life of the process.
template <class F>
F Lookup(const wchar_t* module, const char* name) {
    HMODULE m = GetModuleHandleW(module);
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// Looked up once per process, also when missing. The browser's thread is
// the only caller.
RtlGetVersionFunc RtlGetVersionAddress() {
    static bool s_looked = false;
    static RtlGetVersionFunc s_address = nullptr;
    if (!s_looked) {
        s_address = Lookup<RtlGetVersionFunc>(L"ntdll.dll", "RtlGetVersion");
        s_looked = true;
    }
    return s_address;
}

// RtlGetVersion is not bound by the program's manifest as GetVersionExW is. The outputs are
// written only on success, so callers must check the result or preset them.
bool TrueVersion(DWORD* major, DWORD* minor) {
    RtlGetVersionFunc rtlGetVersion = RtlGetVersionAddress();
    if (!rtlGetVersion) return false;
    OSVERSIONINFOEXW info = {};
    // The size must be set before the call, since it tells the system which structure it is
    // filling.
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) != 0) return false;
    *major = info.dwMajorVersion;
    *minor = info.dwMinorVersion;
    return true;
}

OsFacts GatherFacts() {
    OsFacts f;
    f.version.dwOSVersionInfoSize = sizeof(f.version);
    f.haveVersion = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&f.version)) != FALSE;
    if (!f.haveVersion) return f;
    SYSTEM_INFO si = {};
    // A 32-bit process on 64-bit Windows would be told x86 by GetSystemInfo; the native call gives
    // the real architecture. The fallback serves systems without that export.
    if (auto native = Lookup<GetNativeSystemInfoFunc>(L"kernel32.dll", "GetNativeSystemInfo"))
        native(&si);
    else
        GetSystemInfo(&si);
    f.architecture = si.wProcessorArchitecture;
    f.serverR2 = GetSystemMetrics(SM_SERVERR2);
    f.haveTrueVersion = TrueVersion(&f.trueMajor, &f.trueMinor);
    // GetProductInfo came with version 6.0, and DescribeNt6 is the one reader of the product type.
    if (f.version.dwMajorVersion == 6) {
        auto productInfo = Lookup<GetProductInfoFunc>(L"kernel32.dll", "GetProductInfo");
        f.haveProductType = productInfo && productInfo(f.version.dwMajorVersion,
                                                       f.version.dwMinorVersion, 0, 0,
                                                       &f.productType);
    }
    return f;
}

}  // namespace

// Takes one snapshot into the public fields; they do not change later unless a caller writes them.
OSVersion::OSVersion() : m_remoteSession(false), m_kind(OsUnknown), m_is64Bit(false) {
    const OsDescription d = DescribeOs(GatherFacts());
    m_kind = d.kind;
    m_is64Bit = d.is64Bit;
    m_name = d.name;
    m_version = d.version;
    m_remoteSession = IsRemoteSession();
}

// Asks the system again instead of using the stored fields, and is false when the true version
// cannot be read. On Windows 8.1, (6, 3) matches whatever the manifest says.
bool OSVersion::IsExactVersion(unsigned short major, unsigned short minor) {
    DWORD trueMajor = 0, trueMinor = 0;
    return TrueVersion(&trueMajor, &trueMinor) && trueMajor == major && trueMinor == minor;
}

bool OSVersion::IsRemoteSession() {
    HMODULE wts = LoadSystemLibrary(L"wtsapi32.dll");
    if (!wts) return false;
    auto query = reinterpret_cast<WTSQuerySessionInformationWFunc>(
        reinterpret_cast<void*>(GetProcAddress(wts, "WTSQuerySessionInformationW")));
    auto release = reinterpret_cast<WTSFreeMemoryFunc>(
        reinterpret_cast<void*>(GetProcAddress(wts, "WTSFreeMemory")));
    bool remote = false;
    // Both exports are needed: the buffer from the query must go back through WTSFreeMemory.
    if (query && release) {
        LPWSTR buffer = nullptr;
        DWORD bytes = 0;
        const int kClientProtocolType = 16;  // WTSClientProtocolType
        // The null handle stands for this server and -1 for the current session.
        if (query(nullptr, static_cast<DWORD>(-1), kClientProtocolType, &buffer, &bytes) && buffer) {
            // A reply shorter than two bytes counts as 0, the local console. 2 is the Remote
            // Desktop protocol.
            const USHORT protocol = bytes >= sizeof(USHORT) ? *reinterpret_cast<USHORT*>(buffer) : 0;
            remote = protocol == 1 || protocol == 2;
            release(buffer);
        }
    }
    FreeLibrary(wts);
    return remote;
}
