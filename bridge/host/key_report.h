// What the plug-in DLL reports of the key beside the twelve methods (its
// export QRB_GetKeyReport, which only this host calls), and what the host
// makes of it: the key's PIN state from the token's own flags, whether a PIN
// call that answered false was a wrong PIN by the key's own word, and the
// "key" member the host adds to its replies.
#pragma once

#include <cstdint>
#include <string>

#include "bridge/host/json_library.h"

namespace bridge {

// Cryptoki values the decisions read (the PKCS#11 header's published ones).
const uint32_t kPinCountLow = 0x00010000;   // CKF_USER_PIN_COUNT_LOW
const uint32_t kPinFinalTry = 0x00020000;   // CKF_USER_PIN_FINAL_TRY
const uint32_t kPinLocked = 0x00040000;     // CKF_USER_PIN_LOCKED
const uint32_t kPinIncorrect = 0x000000A0;  // CKR_PIN_INCORRECT
const uint32_t kNoPinResult = 0xFFFFFFFFu;  // the last PIN call never reached the key

struct KeyReport {
    bool moduleLoaded = false;  // a Cryptoki module is loaded and initialised
    uint32_t keyCount = 0;      // keys plugged in
    uint32_t tokenFlags = 0;    // CK_TOKEN_INFO.flags of the one key; 0 unless keyCount == 1
    uint32_t lastPinResult = kNoPinResult;
    uint32_t minPinLen = 0;     // the one key's PIN length range; 0 unless keyCount == 1
    uint32_t maxPinLen = 0;
    std::string serial;         // of the one key; empty unless keyCount == 1
};

// "ok", "countLow", "finalTry" or "locked" for the one key present (the
// worst flag decides); null with no key or several.
const char* PinState(const KeyReport& report);

// True when the one key's PIN is locked: a PIN call would only spend time.
bool PinLocked(const KeyReport& report);

// After a VeryfyUserPin or ChangeUserPin that answered false: true only when
// the key itself counted a wrong PIN (it answered CKR_PIN_INCORRECT, or its
// flags show the tries going down), never for a key that was absent, a new
// PIN the key refused, or a PIN refused before any call reached the key.
bool WrongPin(const KeyReport& before, const KeyReport& after);

// {"module": "loaded"|"missing", "keys": n, "pin": PinState|null, "serial": text|null}
OrderedJson KeyJson(const KeyReport& report);

// The one key's PIN length range for the report: {"min": n, "max": n}, or
// null with no key, several, or a key that names no range.
OrderedJson PinLengthJson(const KeyReport& report);

}  // namespace bridge
