/*
 * Picks the host's own requests out of the messages by their method. Text that is not strict JSON,
 * not an object or without a string method gives None and no reason, so HostAnswer passes it to
 * Answer. Once the method matches, a bad id or arguments are told through why instead.
 */
#include "bridge/host/host_request.h"

#include "bridge/host/json_library.h"
#include "bridge/host/strict_json.h"

namespace bridge {
namespace {

HostRequest KindOf(const std::string& method) {
    if (method == "warm") return HostRequest::Warm;
    if (method == "watch") return HostRequest::Watch;
    if (method == "unwatch") return HostRequest::Unwatch;
    return HostRequest::None;
}

// As for every request: an integer token from 1 to 2^31-1.
int32_t IdFrom(const Json& value) {
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        // Compared before narrowing: 4294967297 gives 0, the mark for no usable id, where a bare
        // cast would give 1.
        return v >= 1 && v <= 2147483647u ? static_cast<int32_t>(v) : 0;
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        return v >= 1 && v <= 2147483647 ? static_cast<int32_t>(v) : 0;
    }
    // Also for 1.0, which the library holds as a float, and for "1".
    return 0;
}

}  // namespace

HostRequest ReadHostRequest(const std::string& bytes, int32_t* id, std::string* why) {
    *id = 0;
    why->clear();
    Json request;
    std::string ignored;
    if (!ReadStrictJson(bytes, &request, &ignored) || !request.is_object()) return HostRequest::None;
    const auto method = request.find("method");
    if (method == request.end() || !method->is_string()) return HostRequest::None;
    const HostRequest kind = KindOf(method->get<std::string>());
    if (kind == HostRequest::None) return kind;
    const auto idMember = request.find("id");
    if (idMember != request.end()) *id = IdFrom(*idMember);
    const auto args = request.find("args");
    // A missing id is still 0 here; with bad arguments as well, only the id is told.
    if (!*id)
        *why = "id is not an integer from 1 to 2147483647";
    else if (args != request.end() && !(args->is_array() && args->empty()))
        *why = method->get<std::string>() + " takes no arguments";
    return kind;
}

}  // namespace bridge
