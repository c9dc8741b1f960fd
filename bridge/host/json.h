// The small part of JSON the native messaging host speaks: parsing a
// request and writing a reply.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // UTF-8
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    const JsonValue* Member(const char* name) const;
};

// False for anything that is not one complete JSON value (nesting is
// limited to 32 levels).
bool ParseJson(const std::string& input, JsonValue* out);
// A JSON string literal, quotes included.
std::string JsonQuote(const std::string& utf8);
// A number as JSON writes it (integers without a fraction).
std::string JsonNumber(double value);
