// Texts in browser memory: argument copies and script results.
#pragma once

#include <string>

#include "plugin/npapi.h"

// NUL-terminated copy of length bytes in memory from NPN_MemAlloc; null when
// the browser has no memory or length + 1 would overflow.
char* NpStrDup(uint32_t length, const char* chars);

// Owns a copy of a script text argument. The bytes are wiped before the copy
// goes back to the browser with NPN_MemFree, since it may hold a PIN.
class NpArgCopy {
public:
    NpArgCopy() : m_chars(nullptr), m_length(0) {}
    ~NpArgCopy();
    NpArgCopy(const NpArgCopy&) = delete;
    NpArgCopy& operator=(const NpArgCopy&) = delete;

    // A Null argument or an empty string is no text (null). False when the
    // browser could not provide memory for the copy.
    bool Take(const NPVariant& arg);
    const char* get() const { return m_chars; }

private:
    char* m_chars;
    uint32_t m_length;
};

// Null and String are the only types accepted for a text argument.
bool IsTextArgument(const NPVariant& arg);

// Puts text as a UTF-8 string into result, in memory from NPN_MemAlloc that
// the browser owns from then on. False, with result untouched, when the
// browser has no memory for it.
bool SetStringResult(const std::string& utf8, NPVariant* result);
bool SetTextResult(const std::wstring& text, NPVariant* result);
void SetIntResult(int32_t value, NPVariant* result);
void SetBoolResult(bool value, NPVariant* result);
