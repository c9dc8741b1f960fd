// The text conversions on Linux: wchar_t holds UTF-32, and the machine's
// "ANSI" code page is the locale's, UTF-8 on the desktops served. Both code
// pages named convert as UTF-8; a byte sequence that is not UTF-8 gives
// U+FFFD for each bad byte, as the Windows conversion does without
// MB_ERR_INVALID_CHARS. Texts end at the first NUL, as there.
#include "text/text_convert.h"

#include <cstring>

#include "text/secure_wipe.h"

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One code point from bytes[i...]; advances i. U+FFFD and one byte for a
// sequence that is not well-formed UTF-8 (overlong, surrogate, too large).
char32_t NextCodePoint(const std::string& bytes, size_t& i) {
    const unsigned char b0 = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    char32_t c = 0, least = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1, c = b0 & 0x1F, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, c = b0 & 0x0F, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, c = b0 & 0x07, least = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + extra >= bytes.size()) {  // the sequence is cut short
        ++i;
        return 0xFFFD;
    }
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char b = static_cast<unsigned char>(bytes[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return c;
}

}  // namespace

std::string ToMultiByte(const std::wstring& text, unsigned) {
    std::string out;
    for (wchar_t unit : text) {
        if (unit == L'\0') break;
        AppendUtf8(out, static_cast<char32_t>(unit));
    }
    return out;
}

std::wstring ToWide(const std::string& bytes, unsigned) {
    std::wstring out;
    for (size_t i = 0; i < bytes.size();) {
        const char32_t c = NextCodePoint(bytes, i);
        if (c == 0) break;
        out += static_cast<wchar_t>(c);
    }
    return out;
}

bool ToPaddedUtf8Field(char field[32], const wchar_t* text) {
    std::string utf8 = ToMultiByte(text ? std::wstring(text) : std::wstring(), CP_UTF8);
    const size_t len = utf8.size();
    if (len > 32) {
        SecureWipe(utf8);
        return false;
    }
    std::memset(field, ' ', 32);
    std::memcpy(field, utf8.data(), len);
    SecureWipe(utf8);
    return true;
}
