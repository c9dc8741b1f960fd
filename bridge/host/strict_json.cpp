#include "bridge/host/strict_json.h"

#include <utility>
#include <vector>

namespace bridge {
namespace {

// Builds the document from the parser's events, refusing what the parser
// itself lets through: repeated member names and nesting past the limit.
class StrictBuilder {
public:
    explicit StrictBuilder(Json* root) : m_root(root) {}

    bool null() { return Add(Json(nullptr)); }
    bool boolean(bool v) { return Add(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return Add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return Add(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return Add(Json(v)); }
    bool string(std::string& v) { return Add(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return Refuse("binary value"); }
    bool start_object(std::size_t) { return Open(Json::object()); }
    bool start_array(std::size_t) { return Open(Json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(std::string& name) {
        Json& object = *m_open.back();
        if (object.contains(name)) return Refuse("member \"" + name + "\" occurs twice");
        m_key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t offset, const std::string&, const nlohmann::detail::exception&) {
        m_why = "not valid JSON at byte " + std::to_string(offset);
        return false;
    }

    const std::string& why() const { return m_why; }

private:
    // Where the next value goes: the root, the open array, or the open
    // object under the last member name.
    Json* Place(Json value) {
        if (m_open.empty()) {
            *m_root = std::move(value);
            return m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }
    bool Add(Json value) {
        Place(std::move(value));
        return true;
    }
    bool Open(Json container) {
        if (static_cast<int>(m_open.size()) >= kMaxJsonDepth)
            return Refuse("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        // Pointers into the parents stay valid: a parent grows only after
        // the child it holds is closed.
        m_open.push_back(Place(std::move(container)));
        return true;
    }
    bool Close() {
        m_open.pop_back();
        return true;
    }
    bool Refuse(const std::string& reason) {
        m_why = reason;
        return false;
    }

    Json* m_root;
    std::vector<Json*> m_open;
    std::string m_key;
    std::string m_why;
};

bool StartsWithByteOrderMark(const std::string& text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0; }

}  // namespace

bool ReadStrictJson(const std::string& text, Json* out, std::string* why) {
    // nlohmann/json skips a leading byte order mark; no JSON text has one.
    if (StartsWithByteOrderMark(text)) {
        *why = "a byte order mark";
        return false;
    }
    // nlohmann/json takes a NUL byte for the end of the input, and would
    // accept what follows one; JSON has none outside escapes.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        *why = "a NUL byte at byte " + std::to_string(nul + 1);
        return false;
    }
    StrictBuilder builder(out);
    if (Json::sax_parse(text, &builder, Json::input_format_t::json, true /*strict*/, false /*no comments*/))
        return true;
    *why = builder.why();
    return false;
}

}  // namespace bridge
