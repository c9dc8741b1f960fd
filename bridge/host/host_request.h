// Requests for the host itself, beside hello and the twelve script methods:
//   {"id": n, "method": "warm"}     one key operation now, so that the key
//                                   module is loaded and its monitor runs
//                                   before a page's first call
//   {"id": n, "method": "watch"}    key changes are pushed from now on
//   {"id": n, "method": "unwatch"}  no more pushes
// None of them takes arguments ("args" absent or []).
#pragma once

#include <cstdint>
#include <string>

namespace bridge {

enum class HostRequest { None, Warm, Watch, Unwatch };

// None for any frame whose method is not one of the three (the script
// request reader answers those). Otherwise the kind, with *id the request's
// id, and *why empty, or why the request is refused (no usable id,
// arguments given).
HostRequest ReadHostRequest(const std::string& bytes, int32_t* id, std::string* why);

}  // namespace bridge
