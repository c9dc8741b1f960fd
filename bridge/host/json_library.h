// nlohmann/json as the host uses it: no exception ever leaves the library
// (the parser reports through its SAX interface, replies are written with
// invalid UTF-8 replaced), and should one be raised anyway the program ends
// at once instead of unwinding through the message loop.
#pragma once

#ifndef JSON_NOEXCEPTION
#define JSON_NOEXCEPTION
#endif
#include <nlohmann/json.hpp>

namespace bridge {

using Json = nlohmann::json;
// Replies keep their members in the order they are written.
using OrderedJson = nlohmann::ordered_json;

}  // namespace bridge
