#include "plugin/np_string.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstring>

#include "plugin/browser.h"
#include "text/secure_wipe.h"
#include "text/text_convert.h"

char* NpStrDup(uint32_t length, const char* chars) {
    if (length == UINT32_MAX) return nullptr;
    char* copy = static_cast<char*>(NPN_MemAlloc(length + 1));
    if (!copy) return nullptr;
    std::memset(copy, 0, length + 1);
    if (length) std::memcpy(copy, chars, length);
    return copy;
}

NpArgCopy::~NpArgCopy() {
    if (!m_chars) return;
    SecureWipeBytes(m_chars, m_length);
    NPN_MemFree(m_chars);  // the copy came from NPN_MemAlloc; back to the browser
}

bool NpArgCopy::Take(const NPVariant& arg) {
    if (arg.type != NPVariantType_String || arg.value.stringValue.UTF8Length == 0) return true;
    const NPString& s = arg.value.stringValue;
    if (!s.UTF8Characters) return false;
    m_chars = NpStrDup(s.UTF8Length, s.UTF8Characters);
    m_length = m_chars ? s.UTF8Length : 0;
    return m_chars != nullptr;
}

bool IsTextArgument(const NPVariant& arg) {
    return arg.type == NPVariantType_Null || arg.type == NPVariantType_String;
}

bool SetStringResult(const std::string& utf8, NPVariant* result) {
    // The text ends at its first NUL, so the length given is the one script sees.
    const uint32_t n = static_cast<uint32_t>(std::strlen(utf8.c_str()));
    char* buffer = NpStrDup(n, utf8.c_str());
    if (!buffer) return false;
    // From here the browser owns buffer and frees it with the variant.
    result->type = NPVariantType_String;
    result->value.stringValue.UTF8Characters = buffer;
    result->value.stringValue.UTF8Length = n;
    return true;
}

bool SetTextResult(const std::wstring& text, NPVariant* result) {
    return SetStringResult(ToMultiByte(text, CP_UTF8), result);
}

void SetIntResult(int32_t value, NPVariant* result) {
    result->type = NPVariantType_Int32;
    result->value.intValue = value;
}

void SetBoolResult(bool value, NPVariant* result) {
    result->type = NPVariantType_Bool;
    result->value.boolValue = value;
}
