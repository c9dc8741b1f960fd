#include "token/token_fields.h"

#if defined(_WIN32)
#include <windows.h>  // CP_ACP
#endif

#include <cstring>

#include "text/text_convert.h"

std::wstring TokenSerialText(const unsigned char serial[16]) {
    char text[17] = {};
    std::memcpy(text, serial, 16);
    return ToWide(std::string(text), CP_ACP);
}

std::wstring TokenLabelText(const unsigned char label[32]) {
    char text[33] = {};
    std::memcpy(text, label, 32);
    // A label of 32 blanks ends up empty.
    for (int i = 31; i >= 0 && text[i] == ' '; --i) text[i] = '\0';
    return ToWide(std::string(text), CP_ACP);
}
