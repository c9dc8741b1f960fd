// The vendor's auxiliary table: key initialisation (entry 1), the 8-byte
// token record (entry 3) and the slot-event poll (entry 4).
#include <cstring>

#include "vkey/functions.h"

namespace vkey {
namespace {

// A NUL-terminated text of at most `limit` bytes at p, or false.
bool TerminatedText(const char* p, size_t limit, std::string* out) {
    if (!p) return false;
    // The bound is inclusive: with a limit of 64, up to 65 bytes are read, so 64 characters and
    // their NUL still pass.
    for (size_t i = 0; i <= limit; ++i)
        if (p[i] == '\0') {
            out->assign(p, i);
            return true;
        }
    return false;
}

// Notes the received record in lastKeyInit, checks its fields, and changes the token only after
// the last check, so a refused record leaves the label, PIN and objects as they were.
CK_RV InitToken(CK_SLOT_ID slot, void* recordPointer) {
    VK_ENTER("AUX_1");
    CK_RV rv = CheckSlotLocked(s, slot, true);
    if (rv != CKR_OK) return rv;
    if (!recordPointer) return CKR_ARGUMENTS_BAD;
    KeyInitRecord record;
    std::memcpy(&record, recordPointer, sizeof(record));
    LastKeyInit& last = s.lastKeyInit;
    // Reset before the fields are checked, so a refused call still shows its raw bytes and
    // whatever was read before the refusal.
    last = LastKeyInit();
    last.seen = true;
    std::memcpy(last.raw, recordPointer, sizeof(record));
    // The label area is 32 bytes followed by a NUL.
    if (!record.label || record.label[32] != '\0' || std::memchr(record.label, 0, 32))
        return CKR_ARGUMENTS_BAD;
    last.label.assign(record.label, 32);
    if (!TerminatedText(record.initText, 64, &last.initText) ||
        !TerminatedText(record.userPin, 64, &last.pin))
        return CKR_ARGUMENTS_BAD;
    static const unsigned char kFixed[4] = {0, 6, 6, 0};
    static const unsigned char kZero[21] = {};
    if (record.reserved6 || std::memcmp(record.fixed, kFixed, 4) ||
        std::memcmp(record.reserved30, kZero, sizeof(kZero)))
        return CKR_ARGUMENTS_BAD;
    // Checked ahead of the PIN length: a wrong text together with a 3-character PIN answers
    // CKR_PIN_INCORRECT.
    if (last.initText != s.expectedInitText) return CKR_PIN_INCORRECT;
    // TerminatedText lets 64 characters through, but only 4 to 16 are accepted here; 17 is
    // refused.
    if (last.pin.size() < 4 || last.pin.size() > 16) return CKR_PIN_LEN_RANGE;
    Token& t = s.slots[slot].token;
    CloseSlotSessionsLocked(s, slot);
    std::string label = last.label;
    while (!label.empty() && label.back() == ' ') label.pop_back();
    t.label = label;
    t.userPin = last.pin;
    // The new PIN starts with the full number of tries, even if the old one had used them up.
    t.pinTriesLeft = t.maxPinTries;
    t.objects.clear();
    return CKR_OK;
}

// Fills entry 2, so calling it gets an answer instead of going through a null pointer.
CK_RV Unused() { return CKR_FUNCTION_NOT_SUPPORTED; }

// Writes bytes 0, 1 and 3 only; byte 2 and those after 3 keep the caller's values, which
// TokenInfoByte zeroes beforehand.
CK_RV TokenExtInfo(CK_SLOT_ID slot, unsigned char* record) {
    VK_ENTER("AUX_3");
    CK_RV rv = CheckSlotLocked(s, slot, true);
    if (rv != CKR_OK) return rv;
    if (!record) return CKR_ARGUMENTS_BAD;
    const Token& t = s.slots[slot].token;
    record[0] = t.firmwareMajor;
    record[1] = t.firmwareMinor;
    record[3] = t.info3;
    return CKR_OK;
}

// Answers at once: an event from the queue, or CKR_NO_EVENT.
CK_RV PollSlotEvent(CK_ULONG, CK_SLOT_ID* slot, CK_ULONG* kind, CK_ULONG* third, void*) {
    VK_ENTER("AUX_4");
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!slot || !kind || !third) return CKR_ARGUMENTS_BAD;
    // Runs before the queue is tested, so an event it adds can be answered by this same call.
    PollRemoteControlLocked(s);
    if (s.events.empty()) return CKR_NO_EVENT;
    *slot = s.events.front().first;
    *kind = s.events.front().second;
    *third = 0;
    // Each successful call takes one event, oldest first; a call refused above leaves the queue's
    // front in place.
    s.events.pop_front();
    return CKR_OK;
}

}  // namespace
}  // namespace vkey

extern "C" CK_RV E_GetAuxFunctionList(AUX_FUNCTION_LIST** list) {
    // Static, because the caller keeps a pointer to it after the return.
    static AUX_FUNCTION_LIST s_list = {{1, 0},
                                       vkey::InitToken,
                                       vkey::Unused,
                                       vkey::TokenExtInfo,
                                       vkey::PollSlotEvent};
    vkey::CallScope scope("E_GetAuxFunctionList");
    if (scope.fault() != CKR_OK) return scope.fault();
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &s_list;
    return CKR_OK;
}
