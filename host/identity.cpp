// Identity texts of the host: a middleware package's version, this
// plug-in's version, the first network adapter's address.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdio>
#include <vector>

#include "host/host_operations.h"
#include "host/identity_format.h"
#include "host/locations.h"
#include "text/text_convert.h"

int GetMiddlewareVersion(std::wstring& out) {
    out.clear();
    RegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan\\Halvorkey7200_WPLX",
                  KEY_QUERY_VALUE | KEY_WOW64_32KEY))
        return 0;
    wchar_t version[kLocationUnits] = {};
    if (!QueryRegText(key.get(), L"Version", version)) return 0;
    out = FormatMiddlewareVersion(version);
    return 0;
}

std::wstring FileProductVersion(const std::wstring& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (!size) return std::wstring();
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return std::wstring();
    return FormatProductVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
}

int GetPluginVersion(std::wstring& out) {
    // This module's own file: the plug-in's, when this code runs inside it.
    std::wstring path;
    GetModulePath(reinterpret_cast<const void*>(&GetPluginVersion), path);
    out = FileProductVersion(path);
    return 0;
}

std::wstring AdapterText(DWORD result, unsigned long size, const _IP_ADAPTER_INFO* first) {
    if (result != ERROR_SUCCESS || size == 0 || !first) return std::wstring();
    return FormatAdapterAddress(first->Address);
}

std::wstring FirstAdapterAddress(AdaptersInfoQuery query) {
    // Room for 16 records as the system writes them (648 bytes each, with
    // 64-bit lease times), 8-byte aligned; with more adapters, the size the
    // system asks for, within a bound. The list can grow between two calls,
    // so it is asked a few times. Only the first record is read; its
    // address lies before the fields whose size depends on time_t.
    ULONG size = kAdapterBufferBytes;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<unsigned long long> buffer((size + 7) / sizeof(unsigned long long));
        IP_ADAPTER_INFO* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
        const ULONG offered = size;
        const DWORD result = query(first, &size);
        if (result != ERROR_BUFFER_OVERFLOW) return AdapterText(result, size, first);
        if (size <= offered || size > kMaxAdapterBufferBytes) break;
    }
    return std::wstring();
}

int GetMacAddress(std::wstring& out) {
    out = FirstAdapterAddress(&GetAdaptersInfo);
    return 0;
}
