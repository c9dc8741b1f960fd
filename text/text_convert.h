// Conversions between UTF-16 (inside the plug-in), UTF-8 (script) and the
// ANSI code page (Cryptoki texts). Stateless; safe on any thread.
#pragma once

#include <string>

#if !defined(_WIN32)
// Elsewhere the "ANSI code page" is the one of the machine's locale, which
// on Linux desktops is UTF-8; these are the only code pages named.
enum : unsigned { CP_ACP = 0, CP_UTF8 = 65001 };
#endif

std::string ToMultiByte(const std::wstring& text, unsigned codePage);
std::wstring ToWide(const std::string& bytes, unsigned codePage);
// Writes text as UTF-8 into a 32-byte PKCS#11 text field, blank padded and not
// terminated. False, with the field untouched, when the text needs more room.
bool ToPaddedUtf8Field(char field[32], const wchar_t* text);
