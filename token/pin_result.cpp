#include "token/pin_result.h"

#if defined(_WIN32)
#include <windows.h>

namespace {
volatile LONG s_lastPinResult = static_cast<LONG>(kNoPinResult);
}  // namespace

void ResetLastPinResult() { InterlockedExchange(&s_lastPinResult, static_cast<LONG>(kNoPinResult)); }

void NoteLastPinResult(CK_RV rv) { InterlockedExchange(&s_lastPinResult, static_cast<LONG>(rv)); }

uint32_t LastPinResult() {
    return static_cast<uint32_t>(InterlockedCompareExchange(&s_lastPinResult, 0, 0));
}
#else
#include <atomic>

namespace {
std::atomic<uint32_t> s_lastPinResult(kNoPinResult);
}  // namespace

void ResetLastPinResult() { s_lastPinResult.store(kNoPinResult); }

void NoteLastPinResult(CK_RV rv) { s_lastPinResult.store(static_cast<uint32_t>(rv)); }

uint32_t LastPinResult() { return s_lastPinResult.load(); }
#endif
