#include "token/pin_result.h"

#include <windows.h>

namespace {
volatile LONG s_lastPinResult = static_cast<LONG>(kNoPinResult);
}  // namespace

void ResetLastPinResult() { InterlockedExchange(&s_lastPinResult, static_cast<LONG>(kNoPinResult)); }

void NoteLastPinResult(CK_RV rv) { InterlockedExchange(&s_lastPinResult, static_cast<LONG>(rv)); }

uint32_t LastPinResult() {
    return static_cast<uint32_t>(InterlockedCompareExchange(&s_lastPinResult, 0, 0));
}
