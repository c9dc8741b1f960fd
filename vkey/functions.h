// The module's PKCS#11 functions (cdecl, the Windows and Unix convention of
// the standard headers). Each starts with a CallScope and then takes the
// state lock for its whole body.
#pragma once

#include "vkey/model.h"

namespace vkey {

#define VK_ENTER(name)                                \
    CallScope scope_(name);                           \
    if (scope_.fault() != CKR_OK) return scope_.fault(); \
    State& s = TheState();                            \
    std::lock_guard<std::mutex> guard_(s.lock)

CK_RV Initialize(void* initArgs);
CK_RV Finalize(void* reserved);
CK_RV GetInfo(CK_INFO* info);
CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* slots, CK_ULONG* count);
CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info);
CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify,
                  CK_SESSION_HANDLE* session);
CK_RV CloseSession(CK_SESSION_HANDLE session);
CK_RV CloseAllSessions(CK_SLOT_ID slot);
CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info);
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, unsigned char* pin, CK_ULONG len);
CK_RV Logout(CK_SESSION_HANDLE session);
CK_RV SetPIN(CK_SESSION_HANDLE session, unsigned char* oldPin, CK_ULONG oldLen,
             unsigned char* newPin, CK_ULONG newLen);
CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count);
CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max,
                  CK_ULONG* count);
CK_RV FindObjectsFinal(CK_SESSION_HANDLE session);
CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                        CK_ULONG count);

// The session and its token, or the reason there is none.
CK_RV SessionLocked(State& s, CK_SESSION_HANDLE h, Session** session, Token** token);

// Copies text into a blank-padded PKCS#11 field.
void PadField(unsigned char* field, size_t size, const std::string& text);

}  // namespace vkey
