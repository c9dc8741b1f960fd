// Strict reading of one JSON text (RFC 8259) with nlohmann/json's parser:
// the standard grammar only (no comments, no trailing commas, no byte order
// mark, no NUL byte, nothing after the value), strings of valid UTF-8 with no lone
// surrogate escapes, numbers that fit a double, object member names that
// occur once, and at most kMaxJsonDepth nested arrays and objects.
#pragma once

#include <string>

#include "bridge/host/json_library.h"

namespace bridge {

const int kMaxJsonDepth = 32;

// False with a short *why (for the error reply) for anything that is not
// one JSON text by the rules above; *out is then unspecified.
bool ReadStrictJson(const std::string& text, Json* out, std::string* why);

}  // namespace bridge
