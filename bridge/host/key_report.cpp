#include "bridge/host/key_report.h"

namespace bridge {
namespace {

// How far the tries have gone down: 0 none of the flags, 1 count low,
// 2 final try, 3 locked.
int Worn(uint32_t flags) {
    if (flags & kPinLocked) return 3;
    if (flags & kPinFinalTry) return 2;
    if (flags & kPinCountLow) return 1;
    return 0;
}

}  // namespace

const char* PinState(const KeyReport& report) {
    if (report.keyCount != 1) return nullptr;
    static const char* const kStates[] = {"ok", "countLow", "finalTry", "locked"};
    return kStates[Worn(report.tokenFlags)];
}

bool PinLocked(const KeyReport& report) { return report.keyCount == 1 && (report.tokenFlags & kPinLocked); }

bool WrongPin(const KeyReport& before, const KeyReport& after) {
    if (after.lastPinResult == kPinIncorrect) return true;
    if (after.lastPinResult == kNoPinResult || after.lastPinResult == 0) return false;
    // The key answered something else; its flags still tell when that try
    // was counted (a module that reports a wrong PIN in a code of its own).
    return before.keyCount == 1 && after.keyCount == 1 && before.serial == after.serial &&
           Worn(after.tokenFlags) > Worn(before.tokenFlags);
}

OrderedJson KeyJson(const KeyReport& report) {
    OrderedJson key;
    key["module"] = report.moduleLoaded ? "loaded" : "missing";
    key["keys"] = report.keyCount;
    const char* pin = PinState(report);
    key["pin"] = pin ? OrderedJson(pin) : OrderedJson(nullptr);
    key["serial"] = report.keyCount == 1 ? OrderedJson(report.serial) : OrderedJson(nullptr);
    return key;
}

OrderedJson PinLengthJson(const KeyReport& report) {
    if (report.keyCount != 1 || report.maxPinLen == 0 || report.minPinLen > report.maxPinLen) return OrderedJson(nullptr);
    OrderedJson range;
    range["min"] = report.minPinLen;
    range["max"] = report.maxPinLen;
    return range;
}

}  // namespace bridge
