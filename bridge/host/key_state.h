// The key as a page sees it: GetUsbkeyState's answer (2 no key, 3 one key,
// 4 several) and GetUsbkeySN's (the one key's serial number, else empty),
// asked through the plug-in's script methods; and the JSON texts that carry
// it to the extension:
//   {"id": n, "type": "warm"|"watch", "value": {"state": 3, "serial": "..."}}
//   {"type": "keychange", "value": {"state": 2, "serial": ""}}   (a push: no id)
#pragma once

#include <cstdint>
#include <string>

#include "bridge/host/answer.h"

namespace bridge {

struct KeyState {
    int32_t state = 0;  // 0: the plug-in could not tell
    std::string serial;
    bool operator==(const KeyState& o) const { return state == o.state && serial == o.serial; }
    bool operator!=(const KeyState& o) const { return !(*this == o); }
};

// On whichever thread holds the plug-in: the state, the serial number and
// the state again, until the state holds across the serial (at most
// kKeyStateTries times). False when a call failed or the key kept changing.
bool ReadKeyState(PluginPort& plugin, KeyState* out);
const int kKeyStateTries = 3;

std::string KeyStateReply(int32_t id, const char* type, const KeyState& key);
std::string KeyChangePush(const KeyState& key);

}  // namespace bridge
