// One request of the extension, read from a frame's bytes:
//   {"id": 1..2147483647, "method": "<one of the twelve>" | "hello" | "report", "args": [...]}
// "args" may be left out (no arguments); members of other names are ignored,
// so that a later minor protocol version can add some.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

// An argument as script would pass it: null, a boolean, a 32-bit integer,
// a number with a fraction, or a UTF-8 text (which may hold NUL).
struct Argument {
    enum Type { Null, Bool, Int, Double, String } type = Null;
    bool boolean = false;
    int32_t integer = 0;
    double number = 0;
    std::string text;
};

struct Request {
    int32_t id = 0;  // 0: none could be read
    bool hello = false;
    bool report = false;  // the key's state, beside the twelve methods
    std::string method;  // one of the twelve exactly, when not hello
    std::vector<Argument> args;
    // "serial": the call runs only while exactly this key is present ("" no key).
    bool forKey = false;
    std::string serial;
};

// The twelve script methods of the plug-in.
bool IsScriptMethod(const std::string& name);

// True with *out filled for a well-formed request. Otherwise false with a
// short *why, and out->id the request's id when one could be read (the
// first "id" member of the top-level object, before any fault), else 0.
bool ReadRequest(const std::string& bytes, Request* out, std::string* why);

// The id of a request of which only the start is at hand (a frame over the
// limit): 0 when none is readable there. An id cut by the end of `start`
// would read short; the extension writes the id first, far from any cut.
int32_t PeekRequestId(const std::string& start);

}  // namespace bridge
