/*
 * Converts text between UTF-16 and a byte code page the caller names, and fills 32-byte fields
 * from the UTF-8 form. Both directions first try a single call into a stack buffer, then fall back
 * to measuring, allocating and converting a second time. A conversion that fails gives an empty
 * string, the same as an empty text, so callers cannot tell the two apart.
 */
#include "text/text_convert.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {
// Short texts (names, serial numbers, PINs) convert in one call into a
// buffer on the stack; it is wiped afterwards, since it may have held a PIN.
const int kShortUnits = 128;
}  // namespace

std::string ToMultiByte(const std::wstring& text, unsigned codePage) {
    // 512 bytes. UTF-8 takes at most 3 bytes per UTF-16 unit, so 170 units and the terminator (511
    // bytes) still fit.
    char shortBuffer[kShortUnits * 4];
    // Length -1 makes the conversion stop at the first NUL, terminator included.
    int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, shortBuffer, sizeof(shortBuffer),
                                nullptr, nullptr);
    // The count includes the terminator, so an empty text gives 1 and ends here. Zero means too
    // long or not convertible; the measuring call below tells which.
    if (n > 0) {
        std::string result(shortBuffer);
        SecureZeroMemory(shortBuffer, sizeof(shortBuffer));
        return result;
    }
    SecureZeroMemory(shortBuffer, sizeof(shortBuffer));
    n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::vector<char> buffer;
    try {
        buffer.assign(static_cast<size_t>(n) + 1, '\0');
    } catch (...) {
        return std::string();
    }
    WideCharToMultiByte(codePage, 0, text.c_str(), -1, buffer.data(), n + 1, nullptr, nullptr);
    std::string result(buffer.data());
    SecureZeroMemory(buffer.data(), buffer.size());
    return result;
}

std::wstring ToWide(const std::string& bytes, unsigned codePage) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    const int length = static_cast<int>(bytes.size());
    if (length < kShortUnits) {
        // One unit more than the call is offered, so the terminator has room even when n is 128.
        wchar_t shortBuffer[kShortUnits + 1];
        const int n = MultiByteToWideChar(codePage, 0, bytes.data(), length, shortBuffer, kShortUnits);
        if (n > 0) {
            // An explicit input length means the call adds no terminator of its own.
            shortBuffer[n] = L'\0';
            // The text ends at the first NUL unit the conversion produced.
            std::wstring result(shortBuffer);
            SecureZeroMemory(shortBuffer, sizeof(shortBuffer));
            return result;
        }
    }
    int n = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> buffer;
    try {
        buffer.assign(static_cast<size_t>(n) + 1, L'\0');
    } catch (...) {
        return std::wstring();
    }
    MultiByteToWideChar(codePage, 0, bytes.data(), length, buffer.data(), n + 1);
    std::wstring result(buffer.data());
    SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
    return result;
}

bool ToPaddedUtf8Field(char field[32], const wchar_t* text) {
    const std::string utf8 = ToMultiByte(text ? std::wstring(text) : std::wstring(), CP_UTF8);
    const size_t len = std::strlen(utf8.c_str());
    // Counted in bytes, not characters: eleven 3-byte characters make 33 and are refused.
    if (len > 32) return false;
    std::memset(field, ' ', 32);
    std::memcpy(field, utf8.data(), len);
    return true;
}
