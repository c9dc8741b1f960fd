// Token service without a Cryptoki module: every query answers as with no
// key present.
#include "facade/xplugin_imp.h"
#include "token/token.h"

CToken* CToken::Instance() {
    static CToken s_token;
    return &s_token;
}

// Sets no member: the static object in Instance() has its plain fields zeroed beforehand, and the
// methods here answer without reading them.
CToken::CToken() {}
CToken::~CToken() {}

// Callers get keys added to their count, so leaving it alone means none: a count of 0 stays 0.
int CToken::GetUsbkeyState(uint32_t&) { return 0; }
// The list stays as passed in, while the two certificate lists below are emptied and answered with
// 0.
int CToken::GetUsbkeySN(std::list<std::wstring>&) { return kErrNoKey; }
int CToken::GetModuleLoaded(uint32_t*) { return 0; }
int CToken::GetModuleStatus(uint32_t* out) {
    if (out) *out = 0;
    return 0;
}
int CToken::GetUsbkeyCertList(std::list<std::wstring>& entries) {
    entries.clear();
    return 0;
}
int CToken::GetCertNameList(std::list<std::wstring>& names) {
    names.clear();
    return 0;
}
// Having no certificate is an error as well as a count: *out becomes 0 and kErrNoCert is returned.
int CToken::GetCertCount(uint32_t* out) {
    if (out) *out = 0;
    return kErrNoCert;
}
int CToken::GetUsbkeyInfoBySN(const std::wstring&, int32_t*) { return kErrNoKey; }
int CToken::GetCertEndDateBySN(const std::wstring&, std::wstring&) { return kErrNoKey; }
int CToken::GetUsbkeyInfoByCertName(const std::wstring&, int32_t*) { return kErrNoKey; }
bool CToken::HasCert() { return false; }
int CToken::KeyInit(const std::wstring&) { return kErrNoKey; }
int CToken::ChangeUserPin(const std::wstring&, const std::wstring&) { return kErrNoKey; }
int CToken::VeryfyUserPin(const std::wstring&) { return kErrNoKey; }
int CToken::ChangeUserPinByCertName(const std::wstring&, const std::wstring&,
                                    const std::wstring&) {
    return kErrNoKey;
}
// Answers 0x2008, no certificate of that name, where ChangeUserPinByCertName answers 0x1003.
int CToken::VerifyUserPinByCertName(const std::wstring&, const std::wstring&) {
    return kErrNoCertOfName;
}
int CToken::GetCertDN(std::wstring&, int) { return kErrNoKey; }
int CToken::GetCertEndDate(std::wstring&, int) { return kErrNoKey; }
int CToken::GetCertBeginDate(std::wstring&, int) { return kErrNoKey; }
int CToken::GetCertSn(std::wstring&, int) { return kErrNoKey; }
