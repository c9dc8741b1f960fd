/*
 * Turns JSON text into a tree of JsonValue by recursive descent, and writes strings and numbers
 * back as JSON tokens. ParseJson builds a Parser for a single call; its methods share one cursor,
 * m_pos, which moves only forward, and the first of them to return false ends the whole parse.
 * Value looks at one character and hands over to the method for that kind, and objects and arrays
 * call Value again one level deeper. After a failure the output may be half filled, so it counts
 * only when ParseJson returned true.
 */
#include "bridge/host/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

class Parser {
public:
    explicit Parser(const std::string& s) : m_s(s) {}

    bool Document(JsonValue* out) {
        if (!Value(out, 0)) return false;
        // White space may follow the value but nothing else: for "1 2" the cursor stops at the 2,
        // short of the end, and the text is refused.
        Space();
        return m_pos == m_s.size();
    }

private:
    void Space() {
        while (m_pos < m_s.size() &&
               (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
            ++m_pos;
    }
    bool Literal(const char* word) {
        size_t n = 0;
        while (word[n]) ++n;
        // compare clamps the length at the end of the input, so a cut word such as "tru" differs
        // and no read runs past the end.
        if (m_s.compare(m_pos, n, word) != 0) return false;
        m_pos += n;
        return true;
    }
    bool Value(JsonValue* out, int depth) {
        // The outermost value has depth 0 and each container adds one, so a value inside 33
        // containers is refused. This bounds the recursion, and with it the stack that hostile
        // nesting could use.
        if (depth > 32) return false;
        Space();
        if (m_pos >= m_s.size()) return false;
        const char c = m_s[m_pos];
        if (c == '{') return ObjectValue(out, depth);
        if (c == '[') return ArrayValue(out, depth);
        if (c == '"') {
            out->type = JsonValue::String;
            return StringValue(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->type = JsonValue::Bool;
            out->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out->type = JsonValue::Null;
            return Literal("null");
        }
        // Whatever starts no other kind lands here, stray punctuation included; NumberValue
        // refuses it when it finds no number character.
        return NumberValue(out);
    }
    bool ObjectValue(JsonValue* out, int depth) {
        out->type = JsonValue::Object;
        ++m_pos;
        Space();
        // The empty object is settled before the loop, because the loop demands a name after each
        // comma. That is also what refuses a trailing comma, as in {"a":1,}.
        if (m_pos < m_s.size() && m_s[m_pos] == '}') return ++m_pos, true;
        for (;;) {
            Space();
            std::string name;
            if (m_pos >= m_s.size() || m_s[m_pos] != '"' || !StringValue(&name)) return false;
            Space();
            if (m_pos >= m_s.size() || m_s[m_pos++] != ':') return false;
            JsonValue member;
            if (!Value(&member, depth + 1)) return false;
            // Members keep their order and duplicates are all stored; Member then finds the first.
            out->members.emplace_back(name, member);
            Space();
            if (m_pos >= m_s.size()) return false;
            if (m_s[m_pos] == '}') return ++m_pos, true;
            if (m_s[m_pos++] != ',') return false;
        }
    }
    bool ArrayValue(JsonValue* out, int depth) {
        out->type = JsonValue::Array;
        ++m_pos;
        Space();
        if (m_pos < m_s.size() && m_s[m_pos] == ']') return ++m_pos, true;
        for (;;) {
            JsonValue item;
            // In "[1,]" this call meets the bracket, which is no value, so a trailing comma fails
            // here too.
            if (!Value(&item, depth + 1)) return false;
            out->items.push_back(item);
            Space();
            if (m_pos >= m_s.size()) return false;
            if (m_s[m_pos] == ']') return ++m_pos, true;
            if (m_s[m_pos++] != ',') return false;
        }
    }
    // Gathers the run of characters a number may hold and leaves the conversion to strtod. Letters
    // other than e and E end the run, so strtod is never shown "inf", "nan" or a hexadecimal form.
    bool NumberValue(JsonValue* out) {
        const size_t start = m_pos;
        if (m_pos < m_s.size() && m_s[m_pos] == '-') ++m_pos;
        size_t digits = 0;
        while (m_pos < m_s.size() && (isdigit(static_cast<unsigned char>(m_s[m_pos])) || m_s[m_pos] == '.' ||
                                      m_s[m_pos] == 'e' || m_s[m_pos] == 'E' || m_s[m_pos] == '+' ||
                                      m_s[m_pos] == '-'))
            ++m_pos, ++digits;
        if (!digits) return false;
        const std::string text = m_s.substr(start, m_pos - start);
        char* end = nullptr;
        out->type = JsonValue::Number;
        out->number = strtod(text.c_str(), &end);
        // strtod must use up the whole run: "1-2" stops at the second sign and is refused. "1e999"
        // overflows to infinity, which isfinite refuses.
        return end && *end == '\0' && std::isfinite(out->number);
    }
    // Appends one code point in one to four bytes, six payload bits in each byte after the first.
    // 0x20AC takes the third branch and becomes E2 82 AC.
    static void Utf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Reads exactly four hex digits, either case, from the cursor; fewer left in the input is a
    // failure.
    bool Hex4(unsigned* out) {
        if (m_pos + 4 > m_s.size()) return false;
        *out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_s[m_pos++];
            *out <<= 4;
            if (c >= '0' && c <= '9') *out |= c - '0';
            else if (c >= 'a' && c <= 'f') *out |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') *out |= c - 'A' + 10;
            else return false;
        }
        return true;
    }
    // Expects the cursor on the opening quote and leaves it after the closing one. The decoded
    // text is appended to *out, so callers pass an empty string; input that ends before the
    // closing quote is refused.
    bool StringValue(std::string* out) {
        ++m_pos;
        while (m_pos < m_s.size()) {
            const char c = m_s[m_pos++];
            if (c == '"') return true;
            // Control characters must come escaped. The cast matters where char is signed: without
            // it the UTF-8 bytes from 0x80 up would be negative and refused as well.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (m_pos >= m_s.size()) return false;
            const char e = m_s[m_pos++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!Hex4(&code)) return false;
                    if (code >= 0xD800 && code < 0xDC00 && m_s.compare(m_pos, 2, "\\u") == 0) {
                        m_pos += 2;
                        unsigned low = 0;
                        if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                        // Each half of a surrogate pair carries ten bits above 0x10000: D83D and
                        // DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    Utf8(code, out);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    // A reference, not a copy: the input must outlive the Parser, as it does within ParseJson's
    // one expression.
    const std::string& m_s;
    size_t m_pos = 0;
};

}  // namespace

// The pointer leads into this value's own members and dies with them; null means no member has
// that name.
const JsonValue* JsonValue::Member(const char* name) const {
    for (const auto& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

bool ParseJson(const std::string& input, JsonValue* out) { return Parser(input).Document(out); }

std::string JsonQuote(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20) {
            // The escape takes six characters and a NUL, which fits in eight.
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    char text[32];
    // Below 2^53 a double holds each integer exactly, so "%.0f" prints 3.0 as "3". Other values
    // get 17 significant digits, enough to read the same double back, though 0.1 then shows as
    // 0.10000000000000001.
    if (value == std::floor(value) && std::fabs(value) < 9.007199254740992e15)
        snprintf(text, sizeof(text), "%.0f", value);
    else
        snprintf(text, sizeof(text), "%.17g", value);
    return text;
}
