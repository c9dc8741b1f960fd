#include "bridge/host/key_state.h"

#include "bridge/host/json_library.h"

namespace bridge {
namespace {

OrderedJson Value(const KeyState& key) {
    OrderedJson value;
    value["state"] = key.state;
    value["serial"] = key.serial;
    return value;
}

std::string Text(const OrderedJson& json) {
    return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

bool ReadKeyState(PluginPort& plugin, KeyState* out) {
    ScriptValue state, serial;
    if (plugin.Call("GetUsbkeyState", {}, &state) != PluginPort::Answered || state.type != ScriptValue::Int)
        return false;
    if (plugin.Call("GetUsbkeySN", {}, &serial) != PluginPort::Answered || serial.type != ScriptValue::String)
        return false;
    out->state = state.integer;
    out->serial = serial.text;
    return true;
}

std::string KeyStateReply(int32_t id, const char* type, const KeyState& key) {
    OrderedJson reply;
    reply["id"] = id;
    reply["type"] = type;
    reply["value"] = Value(key);
    return Text(reply);
}

std::string KeyChangePush(const KeyState& key) {
    OrderedJson push;
    push["type"] = "keychange";
    push["value"] = Value(key);
    return Text(push);
}

}  // namespace bridge
