// The host's answers, as JSON texts:
//   {"id": n, "type": "string"|"int"|"bool", "value": ...}
//   {"id": n, "type": "hello", "value": {"protocol": ..., "host": ..., "plugin": ...|null,
//                                        "pluginLoaded": ..., "problem": ...}}
//   {"id": n|null, "error": "<text>", "code": "<code>"}
//   {"id": n, "type": "report", "value": {"keyState": 2|3|4, "module": ..., "keys": ..., "pin": ..., "serial": ...}}
// A PIN call's value or error reply may carry a "key" member (key_report.h).
#pragma once

#include <cstdint>
#include <string>

#include "bridge/host/json_library.h"

namespace bridge {

// Codes the extension acts on; the texts beside them are for people.
// Unsupported: a host request the loaded plug-in cannot serve (a DLL without
// the key-change wait).
enum class ErrorCode { BadRequest, TooLarge, ScriptError, PluginMissing, PinLocked, KeyChanged, Unsupported };
const char* CodeName(ErrorCode code);

// A script method's result as the plug-in gave it.
struct ScriptValue {
    enum Type { String, Int, Bool } type = String;
    std::string text;  // UTF-8 from the plug-in; bytes that are not UTF-8 become U+FFFD
    int32_t integer = 0;
    bool boolean = false;
};

struct HelloInfo {
    std::string protocol;       // MAJOR.MINOR
    std::string host;           // this program's version
    std::string plugin;         // the DLL's file version; empty: no version resource or no file
    bool pluginLoaded = false;
    std::string problem;        // empty when nothing is wrong
};

// id 0 stands for none (null).
// `key`: a "key" member to add (key_report.h), or null for none.
std::string ErrorReply(int32_t id, ErrorCode code, const std::string& text, const OrderedJson* key = nullptr);
std::string ValueReply(int32_t id, const ScriptValue& value, const OrderedJson* key = nullptr);
std::string ReportReply(int32_t id, const OrderedJson& value);
std::string HelloReply(int32_t id, const HelloInfo& info);

}  // namespace bridge
