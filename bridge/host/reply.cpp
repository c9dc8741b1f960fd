/*
 * Builds the host's JSON replies: errors, script values, the key report and the hello. Each
 * builder sets the id first, then its own members, and hands the object to Text, where all of them
 * are serialised. Nothing is kept between calls.
 */
#include "bridge/host/reply.h"

#include "bridge/host/json_library.h"

namespace bridge {
namespace {

// Id 0 goes out as null: a request whose id could not be read still gets an answer, while id 7
// goes out as 7.
OrderedJson IdJson(int32_t id) { return id ? OrderedJson(id) : OrderedJson(nullptr); }

std::string Text(const OrderedJson& reply) {
    // Not ensure_ascii: UTF-8 goes out as it is; replace: no exception for
    // bytes that are not UTF-8.
    return reply.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

const char* CodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::BadRequest: return "BAD_REQUEST";
        case ErrorCode::TooLarge: return "TOO_LARGE";
        case ErrorCode::ScriptError: return "SCRIPT_ERROR";
        case ErrorCode::PluginMissing: return "PLUGIN_MISSING";
        case ErrorCode::Unsupported: return "UNSUPPORTED";
        case ErrorCode::PinLocked: return "PIN_LOCKED";
        case ErrorCode::KeyChanged: return "KEY_CHANGED";
    }
    // The switch has no default, so an enumerator added without a case of its own would end up
    // here and go out as BAD_REQUEST.
    return "BAD_REQUEST";
}

std::string ErrorReply(int32_t id, ErrorCode code, const std::string& text, const OrderedJson* key) {
    OrderedJson reply;
    reply["id"] = IdJson(id);
    reply["error"] = text;
    reply["code"] = CodeName(code);
    // A null pointer leaves the member out altogether; it does not become "key": null. The object
    // is copied, so the caller keeps its own.
    if (key) reply["key"] = *key;
    return Text(reply);
}

std::string ReportReply(int32_t id, const OrderedJson& value) {
    OrderedJson reply;
    reply["id"] = IdJson(id);
    reply["type"] = "report";
    reply["value"] = value;
    return Text(reply);
}

std::string ValueReply(int32_t id, const ScriptValue& value, const OrderedJson* key) {
    OrderedJson reply;
    reply["id"] = IdJson(id);
    // Only the field that value.type names is read; the other two may hold their defaults.
    switch (value.type) {
        case ScriptValue::String:
            reply["type"] = "string";
            reply["value"] = value.text;
            break;
        case ScriptValue::Int:
            reply["type"] = "int";
            reply["value"] = value.integer;
            break;
        case ScriptValue::Bool:
            reply["type"] = "bool";
            reply["value"] = value.boolean;
            break;
    }
    if (key) reply["key"] = *key;
    return Text(reply);
}

std::string HelloReply(int32_t id, const HelloInfo& info) {
    OrderedJson value;
    value["protocol"] = info.protocol;
    value["host"] = info.host;
    // An unknown version is sent as null, so "plugin" is present in every hello; "problem" is left
    // out when empty.
    value["plugin"] = info.plugin.empty() ? OrderedJson(nullptr) : OrderedJson(info.plugin);
    value["pluginLoaded"] = info.pluginLoaded;
    if (!info.problem.empty()) value["problem"] = info.problem;
    OrderedJson reply;
    reply["id"] = IdJson(id);
    reply["type"] = "hello";
    reply["value"] = value;
    return Text(reply);
}

}  // namespace bridge
