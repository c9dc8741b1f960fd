// PIN verification, PIN change and key initialisation.
#include <cstring>

#include "config/build_settings.h"
#include "text/secure_wipe.h"
#include "text/text_convert.h"
#include "token/pin_result.h"
#include "token/session.h"
#include "token/token.h"

namespace {

const wchar_t kInitLabel[] = L"QRBank_UKey";

// A PIN as the key receives it: the bytes of the machine's ANSI code page
// (the module compares bytes, and the middleware's own tools enter PINs in
// that code page), wiped after the call.
typedef WipedText<std::string> PinBytes;

PinBytes AnsiPin(const std::wstring& pin) { return PinBytes(ToMultiByte(pin, CP_ACP)); }

CK_BYTE_PTR Bytes(const PinBytes& pin) {
    return reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(pin.get().data()));
}

CK_ULONG Length(const PinBytes& pin) { return static_cast<CK_ULONG>(pin.get().size()); }

// C_Logout first (a login an earlier verification left in force ends),
// then C_Login as the user.
CK_RV Login(Session& session, const std::wstring& pin) {
    const PinBytes bytes = AnsiPin(pin);
    session.Call([](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) { return f->C_Logout(h); });
    return session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
        return f->C_Login(h, CKU_USER, Bytes(bytes), Length(bytes));
    });
}

// C_SetPIN: under PKCS#11 it changes the PIN of the user, the module checks
// the old one.
CK_RV SetPin(Session& session, const std::wstring& oldPin, const std::wstring& newPin) {
    const PinBytes oldBytes = AnsiPin(oldPin), newBytes = AnsiPin(newPin);
    return session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
        return f->C_SetPIN(h, Bytes(oldBytes), Length(oldBytes), Bytes(newBytes), Length(newBytes));
    });
}

}  // namespace

bool CToken::ExactlyOneKey() {
    uint32_t count = 0;
    GetUsbkeyState(count);
    return count == 1;
}

int CToken::CountedKey(TokenSlot* key, bool withCertificates) {
    if (!m_bLoaded) return kErrNoKey;
    CK_SLOT_ID slot = 0;
    if (CountSlotsWithToken(*m_module, &slot) != 1) return kErrNoKey;
    *key = TokenSlot{slot, kModuleKey};
    // The record of the key just counted, not the table's first: a key
    // pulled out whose removal the monitor has not seen yet is not it.
    return m_table.AwaitRecord(*key, withCertificates, kArrivalWaitMs) ? 0
                                                                        : CKR_TOKEN_NOT_PRESENT;
}

void CToken::SettleArrivals() {
    TokenSlot key;
    CountedKey(&key, true);
    m_table.AwaitCertificates(kArrivalWaitMs);
}

CryptokiModule* CToken::TokenByCertName(const std::wstring& name, TokenSlot* key) {
    SettleArrivals();
    return m_table.FindByCertName(name, key) ? FindModule(key->moduleKey) : nullptr;
}

int CToken::KeyInit(const std::wstring& pin) {
    // The key's certificates read first: the list emptied below must not be
    // refilled by a reading that began before the key was initialised.
    TokenSlot key;
    const int counted = CountedKey(&key, true);
    if (counted != 0) return counted;
    CryptokiModule* module = FindModule(key.moduleKey);
    if (!module || module->CallAux([](AUX_FUNCTION_LIST* aux) {
            return aux->entry1 ? CKR_OK : CKR_FUNCTION_NOT_SUPPORTED;
        }) != CKR_OK)
        return kErrNoKey;
    const CK_SLOT_ID slot = key.slotId;
    // Also ends any login that verifications left open.
    module->CloseAllSessions(slot);
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (module->Call([&](CK_FUNCTION_LIST* f) { return f->C_GetTokenInfo(slot, &info); }) != CKR_OK)
        return kErrNoKey;

    char label[33] = {};
    ToPaddedUtf8Field(label, kInitLabel);  // too long: the area stays zero
    const PinBytes pinBytes = AnsiPin(pin);  // std::string keeps the terminating NUL
    KeyInitRecord record;
    std::memset(&record, 0, sizeof(record));
    record.firmwareMajor = info.firmwareVersion.major;
    record.firmwareMinor = info.firmwareVersion.minor;
    record.label = label;
    record.initText = initText;
    record.userPin = pinBytes.get().c_str();
    record.fixed[1] = 6;
    record.fixed[2] = 6;
    record.totalPublicMemory = static_cast<unsigned int>(info.ulTotalPublicMemory);
    record.totalPrivateMemory = static_cast<unsigned int>(info.ulTotalPrivateMemory);
    const CK_RV rv = module->CallAux([&](AUX_FUNCTION_LIST* aux) { return aux->entry1(slot, &record); });
    // No PIN of the key was checked: the last PIN result stays none (the
    // entry's answers are the vendor's own, CKR_PIN_INCORRECT included for a
    // wrong initialisation text).
    SecureZeroMemory(&record, sizeof(record));
    if (rv != CKR_OK) return kErrNoKey;
    // The key holds no certificates now; the list is read again when the key
    // is inserted again.
    m_table.ClearCertificates(key);
    return 0;
}

int CToken::ChangeUserPin(const std::wstring& oldPin, const std::wstring& newPin) {
    TokenSlot key;
    if (CountedKey(&key, false) != 0) return kErrNoKey;
    CryptokiModule* module = FindModule(key.moduleKey);
    if (!module) return kErrNoKey;
    Session session(*module, key.slotId);
    if (!session) return kErrNoKey;
    const CK_RV rv = SetPin(session, oldPin, newPin);
    NoteLastPinResult(rv);
    return static_cast<int>(rv);
}

int CToken::VeryfyUserPin(const std::wstring& pin) {
    TokenSlot key;
    if (CountedKey(&key, false) != 0) return kErrNoKey;
    CryptokiModule* module = FindModule(key.moduleKey);
    if (!module) return kErrNoKey;
    Session session(*module, key.slotId);
    if (!session) return kErrNoKey;
    const CK_RV rv = Login(session, pin);
    NoteLastPinResult(rv);
    // The session stays open so that the login stays in force.
    if (rv == CKR_OK) module->KeepLoginSession(key.slotId, session.Release());
    return static_cast<int>(rv);
}

int CToken::ChangeUserPinByCertName(const std::wstring& certName, const std::wstring& oldPin,
                                    const std::wstring& newPin) {
    TokenSlot key;
    CryptokiModule* module = TokenByCertName(certName, &key);
    if (!module) return kErrNoKey;
    Session session(*module, key.slotId);
    if (!session) return kErrNoKey;
    if (Login(session, oldPin) != CKR_OK) return kErrPinRejected;
    return SetPin(session, oldPin, newPin) != CKR_OK ? kErrNewPinRefused : 0;
}

int CToken::VerifyUserPinByCertName(const std::wstring& pin, const std::wstring& certName) {
    TokenSlot key;
    CryptokiModule* module = TokenByCertName(certName, &key);
    if (!module) return kErrNoCertOfName;
    Session session(*module, key.slotId);
    if (!session) return kErrNoCertOfName;
    const CK_RV rv = Login(session, pin);
    if (rv == CKR_OK) module->KeepLoginSession(key.slotId, session.Release());
    return rv != CKR_OK ? kErrPinRejected : 0;
}
