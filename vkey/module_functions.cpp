// Module-wide functions: initialisation, information, slots and tokens.
#include <cstring>

#include "vkey/functions.h"

namespace vkey {

// Starts and stops the virtual key module and reports on the module itself, its slots and its
// tokens. Initialize comes first: it may load a key description into the shared state, which the
// information calls then read until Finalize ends the sessions and logins. A slot's ID is its
// index in `s.slots`, so GetSlotList supplies the IDs that the slot and token queries take.
// PadField fills the fixed-width text fields, and SessionLocked is the gate through which the
// object and session functions turn a handle into a session and its token.
void PadField(unsigned char* field, size_t size, const std::string& text) {
    std::memset(field, ' ', size);
    // Longer text is cut to the field and no terminating NUL is written. "Halvorkey7K" in the
    // 16-byte model field gives 11 characters and 5 spaces.
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// Checks go from module to handle to token, and the out pointers are set only with CKR_OK. They
// point into `s.sessions` and `s.slots`, so use them only under the lock and before either
// container changes.
CK_RV SessionLocked(State& s, CK_SESSION_HANDLE h, Session** session, Token** token) {
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    Session* found = FindSessionLocked(s, h);
    if (!found) return CKR_SESSION_HANDLE_INVALID;
    if (!s.slots[found->slot].present) return CKR_DEVICE_REMOVED;
    *session = found;
    *token = &s.slots[found->slot].token;
    return CKR_OK;
}

CK_RV Initialize(void* initArgs) {
    VK_ENTER("C_Initialize");
    if (s.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    bool promisedOneThread = true;
    if (initArgs) {
        const CK_C_INITIALIZE_ARGS* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
        if (args->pReserved) return CKR_ARGUMENTS_BAD;
        const int given = !!args->CreateMutex + !!args->DestroyMutex + !!args->LockMutex +
                          !!args->UnlockMutex;
        // The four mutex callbacks come as a full set or not at all; one, two or three of them are
        // refused.
        if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
        // With no callbacks and no CKF_OS_LOCKING_OK the caller has promised not to overlap its
        // calls, just as with null arguments. Four callbacks, or the flag alone, make this false.
        promisedOneThread = given == 0 && !(args->flags & CKF_OS_LOCKING_OK);
    }
    // A refused description does not fail the call: the module still initialises, and keyFileLine
    // and keyFileProblem keep the reason.
    if (!s.configured) LoadDefaultDescriptionLocked(s);
    s.initialized = true;
    OpenRemoteControlLocked(s);
    s.initializedWithNull = promisedOneThread;
    return CKR_OK;
}

CK_RV Finalize(void* reserved) {
    VK_ENTER("C_Finalize");
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (reserved) return CKR_ARGUMENTS_BAD;
    // Slots, objects, PINs and remaining tries are left as they are; only sessions, logins and
    // queued events go. `nextSession` is not restarted here either.
    s.sessions.clear();
    for (Slot& slot : s.slots) slot.token.loggedIn = false;
    s.events.clear();
    s.initialized = false;
    CloseRemoteControlLocked(s);
    return CKR_OK;
}

CK_RV GetInfo(CK_INFO* info) {
    VK_ENTER("C_GetInfo");
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof(*info));
    info->cryptokiVersion.major = 2;
    info->cryptokiVersion.minor = 40;
    PadField(info->manufacturerID, sizeof(info->manufacturerID), "Kestrovan (virtual key)");
    PadField(info->libraryDescription, sizeof(info->libraryDescription), "QRBank virtual UKey");
    info->libraryVersion.major = 1;
    return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* slots, CK_ULONG* count) {
    VK_ENTER("C_GetSlotList");
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return CKR_ARGUMENTS_BAD;
    // The size query only: the array call must see the slots it was sized for.
    if (!slots) PollRemoteControlLocked(s);
    std::vector<CK_SLOT_ID> ids;
    // The list can have gaps: with slots 0 to 2 and a token only in slot 2, asking for present
    // tokens gives the single ID 2 and a count of 1.
    for (CK_SLOT_ID i = 0; i < s.slots.size(); ++i)
        if (!tokenPresent || s.slots[i].present) ids.push_back(i);
    if (!slots) {
        *count = ids.size();
        return CKR_OK;
    }
    // Reports one slot more than the count it gave a moment ago.
    if (HostileLocked(s, "slots-grow")) {
        *count = ids.size() + 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    // A short array gets no IDs at all, only the count needed for a retry.
    if (*count < ids.size()) {
        *count = ids.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < ids.size(); ++i) slots[i] = ids[i];
    *count = ids.size();
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    VK_ENTER("C_GetSlotInfo");
    // An empty slot is acceptable here, since the flags below report whether a token is present.
    CK_RV rv = CheckSlotLocked(s, slot, false);
    if (rv != CKR_OK) return rv;
    if (!info) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof(*info));
    PadField(info->slotDescription, sizeof(info->slotDescription),
             "Virtual UKey reader " + std::to_string(slot));
    PadField(info->manufacturerID, sizeof(info->manufacturerID), "Kestrovan (virtual key)");
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (s.slots[slot].present ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion.major = 1;
    info->firmwareVersion.major = 1;
    return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    VK_ENTER("C_GetTokenInfo");
    CK_RV rv = CheckSlotLocked(s, slot, true);
    if (rv != CKR_OK) return rv;
    if (!info) return CKR_ARGUMENTS_BAD;
    const Token& t = s.slots[slot].token;
    std::memset(info, 0, sizeof(*info));
    PadField(info->label, sizeof(info->label), t.label);
    PadField(info->manufacturerID, sizeof(info->manufacturerID), "Kestrovan");
    PadField(info->model, sizeof(info->model), "Halvorkey7K");
    PadField(info->serialNumber, sizeof(info->serialNumber), t.serial);
    info->flags = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    // With a limit of 6, 0 tries left reports locked, 1 reports final try and count low, 2 to 5
    // report count low, and 6 adds no flag. The test for 1 precedes the comparison with the limit,
    // so a limit of 1 reports the final try from the start.
    if (t.pinTriesLeft == 0)
        info->flags |= CKF_USER_PIN_LOCKED;
    else if (t.pinTriesLeft == 1)
        info->flags |= CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
    else if (t.pinTriesLeft < t.maxPinTries)
        info->flags |= CKF_USER_PIN_COUNT_LOW;
    // OpenSession applies this limit to each slot separately, and read-only and read-write
    // sessions share it.
    info->ulMaxSessionCount = s.sessionLimit;
    info->ulMaxRwSessionCount = s.sessionLimit;
    info->ulSessionCount = SessionsOnSlotLocked(s, slot);
    CK_ULONG rw = 0;
    for (const auto& entry : s.sessions)
        if (entry.second.slot == slot && entry.second.readWrite) ++rw;
    info->ulRwSessionCount = rw;
    // These bounds must agree with the range SetPIN accepts, 4 to 16 bytes.
    info->ulMaxPinLen = 16;
    info->ulMinPinLen = 4;
    info->ulTotalPublicMemory = t.totalPublic;
    info->ulFreePublicMemory = t.freePublic;
    info->ulTotalPrivateMemory = t.totalPrivate;
    info->ulFreePrivateMemory = t.freePrivate;
    info->hardwareVersion.major = 1;
    info->firmwareVersion.major = t.firmwareMajor;
    info->firmwareVersion.minor = t.firmwareMinor;
    PadField(info->utcTime, sizeof(info->utcTime), "");
    return CKR_OK;
}

}  // namespace vkey
