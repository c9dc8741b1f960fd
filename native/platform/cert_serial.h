// A certificate's serial number as hex digits, most significant first: the
// bytes of its encoded INTEGER as they stand (a leading 00 that keeps a
// number positive included), as the Windows certificate services hold them.
#pragma once

#include <cstddef>
#include <string>

#include "token/decoded_cert.h"

// What script receives: at most 128 hex digits, the most significant.
const size_t kMaxScriptSerialBytes = 64;
std::wstring CertSerialHex(const CertInfo* cert, size_t maxBytes = static_cast<size_t>(-1));
