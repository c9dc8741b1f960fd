// The texts of a token record from the fixed fields of CK_TOKEN_INFO. The
// module writes them in the machine's ANSI code page, the one its own tools
// and the PINs use, so they are read in that code page.
#pragma once

#include <string>

// The 16 serial-number bytes up to the first NUL; blanks are kept.
std::wstring TokenSerialText(const unsigned char serial[16]);
// The 32 label bytes up to the first NUL, trailing blanks removed.
std::wstring TokenLabelText(const unsigned char label[32]);
