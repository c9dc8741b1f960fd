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
// or empty when the call failed or the list is empty.
struct _IP_ADAPTER_INFO;
std::wstring AdapterText(DWORD result, unsigned long size, const _IP_ADAPTER_INFO* first);
// GetAdaptersInfo, or a stand-in that keeps its contract.
typedef unsigned long(__stdcall* AdaptersInfoQuery)(_IP_ADAPTER_INFO* list, unsigned long* size);
// The largest adapter list asked for (about 1600 records).
const unsigned long kMaxAdapterBufferBytes = 1u << 20;
// The first adapter's address as GetMacAddress gives it, however many
// adapters there are; empty when the list cannot be read or is empty.
std::wstring FirstAdapterAddress(AdaptersInfoQuery query);
// "%02X-%02X-%02X-%02X-%02X-%02X" of the first six address bytes.
std::wstring FormatAdapterAddress(const BYTE* address);
