// Sessions, login and PIN change. The user login belongs to the application
// and its token: every session sees it, and it ends with the last session.
#include <cstring>

#include "vkey/functions.h"

namespace vkey {
namespace {

// Opens and closes sessions, and handles the user login and PIN change on the token behind them.
// The login flag and the try counter live in the Token, so sessions on one slot share them, while
// the read-write flag belongs to each session. Login and SetPIN both check the PIN through
// CheckPinLocked and so draw on the same tries. Closing the last session on a slot also ends its
// login.
bool PinMatches(const Token& t, const unsigned char* pin, CK_ULONG len) {
    // The length test comes first to keep memcmp in bounds, and the zero case skips it because
    // callers may pass a null PIN with length 0.
    return len == t.userPin.size() && (len == 0 || std::memcmp(pin, t.userPin.data(), len) == 0);
}

// A wrong PIN uses up one try; the PIN is locked when none is left.
CK_RV CheckPinLocked(Token& t, const unsigned char* pin, CK_ULONG len) {
    // Tested before the comparison, so even the right PIN is refused once locked and the unsigned
    // counter cannot wrap below 0.
    if (t.pinTriesLeft == 0) return CKR_PIN_LOCKED;
    if (!PinMatches(t, pin, len)) {
        // The mistake that uses the last try still answers CKR_PIN_INCORRECT; only the next
        // attempt gets CKR_PIN_LOCKED.
        --t.pinTriesLeft;
        return CKR_PIN_INCORRECT;
    }
    t.pinTriesLeft = t.maxPinTries;
    return CKR_OK;
}

}  // namespace

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* session) {
    VK_ENTER("C_OpenSession");
    // The token is pulled out between the caller's count and its session.
    if (HostileLocked(s, "remove-before-open") && slot < s.slots.size()) RemoveLocked(s, slot);
    CK_RV rv = CheckSlotLocked(s, slot, true);
    if (rv != CKR_OK) return rv;
    if (!session) return CKR_ARGUMENTS_BAD;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    // With the default limit of 16, the seventeenth session on a slot is refused.
    if (SessionsOnSlotLocked(s, slot) >= s.sessionLimit) return CKR_SESSION_COUNT;
    Session created;
    created.slot = slot;
    created.readWrite = (flags & CKF_RW_SESSION) != 0;
    // Handles count up from 1 and are not reused on close, so a stale handle does not reach a
    // newer session.
    const CK_SESSION_HANDLE handle = s.nextSession++;
    s.sessions[handle] = created;
    *session = handle;
    return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE h) {
    VK_ENTER("C_CloseSession");
    // SessionLocked is not used here because it also demands a present token, which closing a
    // session does not need.
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    Session* session = FindSessionLocked(s, h);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    // Copied before the erase, which destroys the session that `session` points to.
    const CK_SLOT_ID slot = session->slot;
    s.sessions.erase(h);
    if (SessionsOnSlotLocked(s, slot) == 0) s.slots[slot].token.loggedIn = false;
    return CKR_OK;
}

CK_RV CloseAllSessions(CK_SLOT_ID slot) {
    VK_ENTER("C_CloseAllSessions");
    CK_RV rv = CheckSlotLocked(s, slot, true);
    if (rv != CKR_OK) return rv;
    CloseSlotSessionsLocked(s, slot);
    return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO* info) {
    VK_ENTER("C_GetSessionInfo");
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionLocked(s, h, &session, &token);
    if (rv != CKR_OK) return rv;
    if (!info) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof(*info));
    info->slotID = session->slot;
    // The state is worked out on each call, so a login through one session shows at once in the
    // others on that token.
    if (token->loggedIn)
        info->state = session->readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    else
        info->state = session->readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION | (session->readWrite ? CKF_RW_SESSION : 0);
    return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE userType, unsigned char* pin, CK_ULONG len) {
    VK_ENTER("C_Login");
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionLocked(s, h, &session, &token);
    if (rv != CKR_OK) return rv;
    if (userType != CKU_USER) return CKR_USER_TYPE_INVALID;
    if (!pin && len) return CKR_ARGUMENTS_BAD;
    // Comes before the PIN check, so a repeated login neither uses up a try nor restores the
    // counter.
    if (token->loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
    rv = CheckPinLocked(*token, pin, len);
    if (rv == CKR_OK) token->loggedIn = true;
    return rv;
}

CK_RV Logout(CK_SESSION_HANDLE h) {
    VK_ENTER("C_Logout");
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionLocked(s, h, &session, &token);
    if (rv != CKR_OK) return rv;
    if (!token->loggedIn) return CKR_USER_NOT_LOGGED_IN;
    token->loggedIn = false;
    return CKR_OK;
}

CK_RV SetPIN(CK_SESSION_HANDLE h, unsigned char* oldPin, CK_ULONG oldLen, unsigned char* newPin,
             CK_ULONG newLen) {
    VK_ENTER("C_SetPIN");
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionLocked(s, h, &session, &token);
    if (rv != CKR_OK) return rv;
    if ((!oldPin && oldLen) || (!newPin && newLen)) return CKR_ARGUMENTS_BAD;
    // Refused before the old PIN is checked, so a read-only session costs no try.
    if (!session->readWrite) return CKR_SESSION_READ_ONLY;
    rv = CheckPinLocked(*token, oldPin, oldLen);
    if (rv != CKR_OK) return rv;
    // Checked after the old PIN, so a new PIN of 3 bytes is refused and the old one kept, yet the
    // tries are already back at the maximum.
    if (newLen < 4 || newLen > 16) return CKR_PIN_LEN_RANGE;
    // Assigned by length, since the PIN need not end in NUL and may contain one.
    token->userPin.assign(reinterpret_cast<const char*>(newPin), newLen);
    return CKR_OK;
}

}  // namespace vkey
