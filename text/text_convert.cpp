#include "text/text_convert.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

std::string ToMultiByte(const std::wstring& text, unsigned codePage) {
    // Length -1 makes the conversion stop at the first NUL, terminator included.
    int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::vector<char> buffer;
    try {
        buffer.assign(static_cast<size_t>(n) + 1, '\0');
    } catch (...) {
        return std::string();
    }
    WideCharToMultiByte(codePage, 0, text.c_str(), -1, buffer.data(), n + 1, nullptr, nullptr);
    return std::string(buffer.data());
}

std::wstring ToWide(const std::string& bytes, unsigned codePage) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    const int length = static_cast<int>(bytes.size());
    int n = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> buffer;
    try {
        buffer.assign(static_cast<size_t>(n) + 1, L'\0');
    } catch (...) {
        return std::wstring();
    }
    MultiByteToWideChar(codePage, 0, bytes.data(), length, buffer.data(), n + 1);
    // The text ends at the first NUL unit the conversion produced.
    return std::wstring(buffer.data());
}

bool ToPaddedUtf8Field(char field[32], const wchar_t* text) {
    const std::string utf8 = ToMultiByte(text ? std::wstring(text) : std::wstring(), CP_UTF8);
    const size_t len = std::strlen(utf8.c_str());
    if (len > 32) return false;
    std::memset(field, ' ', 32);
    std::memcpy(field, utf8.data(), len);
    return true;
}
