/*
 * Builds the version and adapter-address texts from values the caller has already read; nothing
 * here queries the registry, a file or the network.
 */
#include "host/identity_format.h"

#include <cstdio>

#include "text/text_convert.h"

std::wstring FormatMiddlewareVersion(const wchar_t* value) {
    // Joined as "3,<value>;" and the last character dropped again.
    std::wstring text = L"3,";
    text += value;
    text += L";";
    text.pop_back();
    return text;
}

std::wstring FormatProductVersion(DWORD versionMS, DWORD versionLS) {
    wchar_t text[64];
    // Each DWORD holds two 16-bit parts, high word first: MS 0x00020005 and LS 0x0001000A give
    // 2.5.1.10.
    swprintf(text, 64, L"%d.%d.%d.%d", HIWORD(versionMS), LOWORD(versionMS), HIWORD(versionLS),
             LOWORD(versionLS));
    return text;
}

std::wstring FormatAdapterAddress(const BYTE* address) {
    char text[260] = {};
    snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", address[0], address[1],
             address[2], address[3], address[4], address[5]);
    return ToWide(text, CP_ACP);
}
