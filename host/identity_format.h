// The forms of the identity texts, apart from the system calls.
#pragma once

#include <windows.h>

#include <string>

const unsigned long kAdapterBufferBytes = 10368;  // 16 records of IP_ADAPTER_INFO

// "3," followed by the registry value.
std::wstring FormatMiddlewareVersion(const wchar_t* value);
// "%d.%d.%d.%d" of the product version words.
std::wstring FormatProductVersion(DWORD versionMS, DWORD versionLS);
// The answer for what GetAdaptersInfo reported: the first record's address,
// or empty when the call failed (also for more than 16 adapters) or the
// list is empty.
struct _IP_ADAPTER_INFO;
std::wstring AdapterText(DWORD result, unsigned long size, const _IP_ADAPTER_INFO* first);
// "%02X-%02X-%02X-%02X-%02X-%02X" of the first six address bytes.
std::wstring FormatAdapterAddress(const BYTE* address);
