// PIN verification, PIN change and key initialisation.
#include <cstring>

#include "config/build_settings.h"
#include "text/secure_wipe.h"
#include "text/text_convert.h"
#include "token/token.h"

namespace {

const wchar_t kInitLabel[] = L"QRBank_UKey";

// A PIN as the key receives it: ANSI bytes, wiped after the call.
typedef WipedText<std::string> PinBytes;

PinBytes AnsiPin(const std::wstring& pin) { return PinBytes(ToMultiByte(pin, CP_ACP)); }

CK_BYTE_PTR Bytes(const PinBytes& pin) {
    return reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(pin.get().data()));
}

CK_ULONG Length(const PinBytes& pin) { return static_cast<CK_ULONG>(pin.get().size()); }

}  // namespace

bool CToken::ExactlyOneKey() {
    uint32_t count = 0;
    GetUsbkeyState(count);
    return count == 1;
}

CK_RV CToken::Login(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session, const std::wstring& pin) {
    const PinBytes bytes = AnsiPin(pin);
    // A login an earlier verification left in force ends first.
    CallModule([&] { return fl->C_Logout(session); });
    return CallModule([&] { return fl->C_Login(session, CKU_USER, Bytes(bytes), Length(bytes)); });
}

// The login belongs to the application and lasts while any of its sessions
// is open, so one verification session is enough to keep it: after a
// successful login the one an earlier verification kept is closed, and after
// a failed one the new session is. All of it under the module lock, which
// the monitor's ForgetVerificationSession takes too.
void CToken::KeepVerificationSession(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session,
                                     const TokenSlot& key, bool loggedIn) {
    CallModule([&] {
        if (!loggedIn) return fl->C_CloseSession(session);
        if (m_verifySession && m_verifySession != session)
            m_verifyFunctions->C_CloseSession(m_verifySession);
        m_verifySession = session;
        m_verifyFunctions = fl;
        m_verifySlot = key.slotId;
        m_verifyModuleKey = key.moduleKey;
        return static_cast<CK_RV>(CKR_OK);
    });
}

void CToken::ForgetVerificationSession(CK_SLOT_ID slotId, int moduleKey) {
    CallModule([&] {  // no module call: the lock that guards the kept session
        if (m_verifySession && m_verifySlot == slotId && m_verifyModuleKey == moduleKey) {
            m_verifySession = 0;
            m_verifyFunctions = nullptr;
        }
        return static_cast<CK_RV>(CKR_OK);
    });
}

int CToken::KeyInit(const std::wstring& pin) {
    if (!ExactlyOneKey()) return kErrNoKey;
    TokenSlot key;
    if (!m_table.First(&key)) return CKR_TOKEN_NOT_PRESENT;
    const CK_SLOT_ID slot = key.slotId;
    CK_FUNCTION_LIST* fl = nullptr;
    AUX_FUNCTION_LIST* aux = nullptr;
    if (FindFunctionList(key.moduleKey, &fl) != 0 || FindAuxFunctionList(key.moduleKey, &aux) != 0 ||
        !aux->entry1)
        return kErrNoKey;
    // Also ends any login that verifications left open.
    CallModule([&] {
        const CK_RV rv = fl->C_CloseAllSessions(slot);
        m_verifySession = 0;
        m_verifyFunctions = nullptr;
        return rv;
    });
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (CallModule([&] { return fl->C_GetTokenInfo(slot, &info); }) != CKR_OK) return kErrNoKey;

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
    const CK_RV rv = CallModule([&] { return aux->entry1(slot, &record); });
    SecureZeroMemory(&record, sizeof(record));
    if (rv != CKR_OK) return kErrNoKey;
    // The key holds no certificates now; the list is read again when the key
    // is inserted again.
    m_table.ClearFirstCertificates();
    return 0;
}

int CToken::ChangeUserPin(const std::wstring& oldPin, const std::wstring& newPin) {
    if (!ExactlyOneKey()) return kErrNoKey;
    CK_FUNCTION_LIST* fl = nullptr;
    CK_SESSION_HANDLE session = 0;
    TokenSlot key;
    if (OpenFirstTokenSession(&fl, &session, &key) != CKR_OK) return kErrNoKey;
    const PinBytes oldBytes = AnsiPin(oldPin), newBytes = AnsiPin(newPin);
    const CK_RV rv = CallModule([&] {
        return fl->C_SetPIN(session, Bytes(oldBytes), Length(oldBytes), Bytes(newBytes),
                            Length(newBytes));
    });
    CallModule([&] { return fl->C_CloseSession(session); });
    return static_cast<int>(rv);
}

int CToken::VeryfyUserPin(const std::wstring& pin) {
    if (!ExactlyOneKey()) return kErrNoKey;
    CK_FUNCTION_LIST* fl = nullptr;
    CK_SESSION_HANDLE session = 0;
    TokenSlot key;
    if (OpenFirstTokenSession(&fl, &session, &key) != CKR_OK) return kErrNoKey;
    const CK_RV rv = Login(fl, session, pin);
    KeepVerificationSession(fl, session, key, rv == CKR_OK);
    return static_cast<int>(rv);
}

int CToken::ChangeUserPinByCertName(const std::wstring& certName, const std::wstring& oldPin,
                                    const std::wstring& newPin) {
    CK_FUNCTION_LIST* fl = nullptr;
    CK_SESSION_HANDLE session = 0;
    TokenSlot key;
    if (OpenTokenSessionByCertName(certName, &fl, &session, &key) != CKR_OK) return kErrNoKey;
    if (Login(fl, session, oldPin) != CKR_OK) {
        CallModule([&] { return fl->C_CloseSession(session); });
        return kErrPinRejected;
    }
    const PinBytes oldBytes = AnsiPin(oldPin), newBytes = AnsiPin(newPin);
    const CK_RV rv = CallModule([&] {
        return fl->C_SetPIN(session, Bytes(oldBytes), Length(oldBytes), Bytes(newBytes),
                            Length(newBytes));
    });
    CallModule([&] { return fl->C_CloseSession(session); });
    return rv != CKR_OK ? kErrNewPinRefused : 0;
}

int CToken::VerifyUserPinByCertName(const std::wstring& pin, const std::wstring& certName) {
    CK_FUNCTION_LIST* fl = nullptr;
    CK_SESSION_HANDLE session = 0;
    TokenSlot key;
    if (OpenTokenSessionByCertName(certName, &fl, &session, &key) != CKR_OK) return kErrNoCertOfName;
    const CK_RV rv = Login(fl, session, pin);
    KeepVerificationSession(fl, session, key, rv == CKR_OK);
    return rv != CKR_OK ? kErrPinRejected : 0;
}
