#include "fake_token.h"

#include "token/token.h"

FakeTokenState& FakeToken() {
    static FakeTokenState s_state;
    return s_state;
}

namespace {
// Operations without text arguments use the default and so clear the texts of the call before.
int Record(const char* op, std::vector<std::wstring> texts = {}) {
    FakeTokenState& s = FakeToken();
    s.lastOp = op;
    s.texts = std::move(texts);
    ++s.calls;
    return s.answer;
}
}  // namespace

CToken* CToken::Instance() {
    static CToken s_token;
    return &s_token;
}
CToken::CToken() {}
CToken::~CToken() {}

int CToken::GetUsbkeyState(uint32_t& count) {
    count += FakeToken().count;
    return Record("GetUsbkeyState");
}
int CToken::GetUsbkeySN(std::list<std::wstring>& serials) {
    serials = FakeToken().list;
    return Record("GetUsbkeySN");
}
int CToken::GetModuleLoaded(uint32_t*) { return Record("GetModuleLoaded"); }
int CToken::GetModuleStatus(uint32_t*) { return Record("GetModuleStatus"); }
int CToken::GetUsbkeyCertList(std::list<std::wstring>& entries) {
    entries = FakeToken().list;
    return Record("GetUsbkeyCertList");
}
int CToken::GetCertNameList(std::list<std::wstring>& names) {
    names = FakeToken().list;
    return Record("GetCertNameList");
}
int CToken::GetCertCount(uint32_t*) { return Record("GetCertCount"); }
int CToken::GetUsbkeyInfoBySN(const std::wstring& s, int32_t*) {
    return Record("GetUsbkeyInfoBySN", {s});
}
int CToken::GetCertEndDateBySN(const std::wstring& s, std::wstring& out) {
    out = FakeToken().text;
    return Record("GetCertEndDateBySN", {s});
}
int CToken::GetUsbkeyInfoByCertName(const std::wstring& n, int32_t*) {
    return Record("GetUsbkeyInfoByCertName", {n});
}
bool CToken::HasCert() {
    Record("HasCert");
    return FakeToken().hasCert;
}
int CToken::KeyInit(const std::wstring& pin) { return Record("KeyInit", {pin}); }
int CToken::ChangeUserPin(const std::wstring& o, const std::wstring& n) {
    return Record("ChangeUserPin", {o, n});
}
int CToken::VeryfyUserPin(const std::wstring& pin) { return Record("VeryfyUserPin", {pin}); }
int CToken::ChangeUserPinByCertName(const std::wstring& c, const std::wstring& o,
                                    const std::wstring& n) {
    return Record("ChangeUserPinByCertName", {c, o, n});
}
int CToken::VerifyUserPinByCertName(const std::wstring& p, const std::wstring& c) {
    return Record("VerifyUserPinByCertName", {p, c});
}
int CToken::GetCertDN(std::wstring& out, int) {
    out = FakeToken().text;
    return Record("GetCertDN");
}
int CToken::GetCertEndDate(std::wstring& out, int) {
    out = FakeToken().text;
    return Record("GetCertEndDate");
}
int CToken::GetCertBeginDate(std::wstring& out, int) {
    out = FakeToken().text;
    return Record("GetCertBeginDate");
}
int CToken::GetCertSn(std::wstring& out, int) {
    out = FakeToken().text;
    return Record("GetCertSn");
}
int CToken::GetPresentKeyInfo(uint32_t& count, CK_TOKEN_INFO* info) {
    count = FakeToken().count;
    if (info) *info = FakeToken().info;
    return Record("GetPresentKeyInfo") == 0 && count == 1 ? 0 : kErrNoKey;
}
