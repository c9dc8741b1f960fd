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

namespace {

bool ReadState(PluginPort& plugin, int32_t* state) {
    ScriptValue value;
    if (plugin.Call("GetUsbkeyState", {}, &value) != PluginPort::Answered || value.type != ScriptValue::Int)
        return false;
    *state = value.integer;
    return true;
}

}  // namespace

bool ReadKeyState(PluginPort& plugin, KeyState* out) {
    // Two calls, each asking the module afresh: a key that comes or goes
    // between them would give one key's state and another's serial (3 and
    // "" as a second key arrives). So the state is asked again after the
    // serial, and the pair is taken once the state held across it.
    int32_t state = 0;
    if (!ReadState(plugin, &state)) return false;
    for (int tries = 0; tries < kKeyStateTries; ++tries) {
        ScriptValue serial;
        if (plugin.Call("GetUsbkeySN", {}, &serial) != PluginPort::Answered || serial.type != ScriptValue::String)
            return false;
        int32_t after = 0;
        if (!ReadState(plugin, &after)) return false;
        if (after == state) {
            out->state = state;
            out->serial = serial.text;
            return true;
        }
        state = after;
    }
    return false;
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
