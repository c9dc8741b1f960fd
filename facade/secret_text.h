// A UTF-16 text that may hold a PIN: wiped before its memory is released.
#pragma once

#include "text/secure_wipe.h"

typedef WipedText<std::wstring> SecretText;
