/*
 * Reads one frame's bytes into a Request, or tells why they are not one. ReadRequest parses the
 * whole text strictly, then checks id, method, arguments and serial in that order and stops at the
 * first fault; with the id read first, a later refusal can still be answered under it. When the
 * strict parse fails, PeekRequestId goes over the bytes again, following parser events just far
 * enough to find the id.
 */
#include "bridge/host/request.h"

#include <cmath>
#include <cstring>

#include "bridge/host/json_library.h"
#include "bridge/host/strict_json.h"

namespace bridge {
namespace {

// Matched exactly, case and spelling included, and passed on unchanged as the method to call: a
// name altered here would make requests for the present one fail with "no such method".
const char* const kScriptMethods[] = {
    "GetUsbkeyState", "GetUsbkeySN",   "GetCertDN",     "GetCertSn",
    "GetCertSnNew",   "GetCertBeginDate", "GetCertEndDate", "VeryfyUserPin",
    "ChangeUserPin",  "KeyInit",       "Uninst",        "GetCtrlVersion",
};

const int64_t kMaxId = 2147483647;

// An id is an integer token from 1 to 2^31-1 (1.0 or "1" is none).
int32_t IdFrom(const Json& value) {
    // Compared in 64 bits before narrowing: 4294967297 gives 0 here, where a plain cast would turn
    // it into the valid id 1.
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        return v >= 1 && v <= static_cast<uint64_t>(kMaxId) ? static_cast<int32_t>(v) : 0;
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        return v >= 1 && v <= kMaxId ? static_cast<int32_t>(v) : 0;
    }
    return 0;
}

// Numbers reach script as 32-bit integers, or as doubles when they have a
// fraction; either way they lie within the 32-bit range.
bool NumberArgument(const Json& value, Argument* out) {
    // A double holds every 32-bit integer exactly, so this detour loses nothing in range. The
    // range check must come before the cast below, which is undefined for a double that int32_t
    // cannot hold.
    const double v = value.get<double>();
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;  // NaN too
    // The value decides, not its spelling: 5, 5.0 and 5e0 all become Int 5, while 2.5 becomes a
    // Double.
    if (v == std::floor(v)) {
        out->type = Argument::Int;
        out->integer = static_cast<int32_t>(v);
    } else {
        out->type = Argument::Double;
        out->number = v;
    }
    return true;
}

bool ReadArgument(const Json& value, Argument* out, std::string* why) {
    switch (value.type()) {
        case Json::value_t::null: out->type = Argument::Null; return true;
        case Json::value_t::boolean:
            out->type = Argument::Bool;
            out->boolean = value.get<bool>();
            return true;
        case Json::value_t::string:
            out->type = Argument::String;
            out->text = value.get_ref<const std::string&>();
            return true;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            if (NumberArgument(value, out)) return true;
            *why = "a number argument outside the 32-bit range";
            return false;
        default:
            *why = "an argument that is no script value (array or object)";
            return false;
    }
}

bool ReadArguments(const Json& request, Request* out, std::string* why) {
    const auto args = request.find("args");
    // Only a missing "args" means no arguments; "args": null is refused by the array check below.
    if (args == request.end()) return true;
    if (!args->is_array()) {
        *why = "args is not an array";
        return false;
    }
    // Sized first so that each argument is filled in place. After a refusal the later entries are
    // still default Nulls, so the arguments count only when true is returned.
    out->args.resize(args->size());
    for (size_t i = 0; i < args->size(); ++i)
        if (!ReadArgument((*args)[i], &out->args[i], why)) return false;
    return true;
}

bool ReadMethod(const Json& request, Request* out, std::string* why) {
    const auto method = request.find("method");
    if (method == request.end() || !method->is_string()) {
        *why = "method is not a text";
        return false;
    }
    const std::string& name = method->get_ref<const std::string&>();
    // These two are the host's own requests, not in the script method table, so they are picked
    // out before the lookup; out->method stays empty for them.
    if (name == "hello" || name == "report") {
        (name == "hello" ? out->hello : out->report) = true;
        return true;
    }
    if (!IsScriptMethod(name)) {
        *why = "no such method";
        return false;
    }
    out->method = name;
    return true;
}

// Follows the parser's events only as far as the first member of the
// top-level object named "id", and takes its value when it is an id.
class IdPeek {
public:
    bool null() { return Value(nullptr); }
    bool boolean(bool v) { return Value(v); }
    bool number_integer(Json::number_integer_t v) { return Value(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return Value(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return Value(v); }
    // A text is never an id, so null stands in for it and the string need not be copied.
    bool string(std::string&) { return Value(nullptr); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return Open(); }
    bool start_array(std::size_t) {
        if (m_depth == 0) return false;  // not an object
        return Open();
    }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(std::string& name) {
        // Depth 1 is inside the top-level object. In {"a":{"id":5},"id":7} the 5 is met at depth 2
        // and passed over, and the 7 is taken.
        m_atId = m_depth == 1 && name == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    int32_t id = 0;

private:
    bool Value(const Json& v) {
        if (m_depth == 0) return false;
        if (!m_atId) return true;
        // A first "id" that is no valid id leaves 0 and still ends the search: {"id":"x","id":7}
        // gives 0.
        id = IdFrom(v);
        return false;  // the first "id" decides
    }
    bool Open() {
        if (m_atId) return false;  // an array or object is no id
        // The same limit as the strict reader's: the 32nd level opens, the 33rd ends the search.
        return ++m_depth <= kMaxJsonDepth;
    }
    bool Close() {
        --m_depth;
        // Returning false when the top-level object closes stops the parser there.
        return m_depth > 0;
    }
    int m_depth = 0;
    bool m_atId = false;
};

}  // namespace

bool IsScriptMethod(const std::string& name) {
    for (const char* m : kScriptMethods)
        if (name == m) return true;  // std::string compares its full length, NUL included
    return false;
}

int32_t PeekRequestId(const std::string& start) {
    IdPeek peek;
    // The result is ignored because false is the usual end here, for an id found as well as for a
    // fault; peek.id alone tells which.
    Json::sax_parse(start, &peek, Json::input_format_t::json, false /*a start only*/, false);
    return peek.id;
}

bool ReadRequest(const std::string& bytes, Request* out, std::string* why) {
    *out = Request();
    Json request;
    if (!ReadStrictJson(bytes, &request, why)) {
        // Lets the error reply carry the id although the text is faulty: {"id":7,"method":} is no
        // JSON, yet gives 7.
        out->id = PeekRequestId(bytes);
        return false;
    }
    if (!request.is_object()) {
        *why = "a request is a JSON object";
        return false;
    }
    const auto id = request.find("id");
    out->id = id == request.end() ? 0 : IdFrom(*id);
    if (!out->id) {
        *why = "id is not an integer from 1 to 2147483647";
        return false;
    }
    if (!ReadMethod(request, out, why) || !ReadArguments(request, out, why)) return false;
    const auto serial = request.find("serial");
    if (serial != request.end()) {
        if (!serial->is_string()) {
            *why = "serial is not a text";
            return false;
        }
        // A flag of its own, since an empty serial has a meaning: it asks for no key, while a
        // missing one sets no condition.
        out->forKey = true;
        out->serial = serial->get_ref<const std::string&>();
    }
    // "args": [] passes, being the same as none.
    if ((out->hello || out->report) && !out->args.empty()) {
        *why = std::string(out->hello ? "hello" : "report") + " takes no arguments";
        return false;
    }
    return true;
}

}  // namespace bridge
