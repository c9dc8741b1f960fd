// The key operations of CPellomarWin32Impl: argument conversion, length
// checks, then one call of the token service.
#include <windows.h>

#include <cstring>
#include <list>

#include "config/build_settings.h"
#include "facade/pellomar_win32_impl.h"
#include "facade/secret_text.h"
#include "text/text_convert.h"
#include "token/pin_result.h"
#include "token/token.h"

namespace {

// A null text pointer is treated as the empty text. Each argument is read in
// the code page the interface names for it: PINs, and the serial number of
// GetUsbkeyInfoBySN, in the ANSI code page, the one the key's module reads
// PINs and writes serial numbers in; certificate names, and the serial number
// of GetCertEndDateBySN, in UTF-8, as script hands them over.
std::wstring Arg(const char* text, unsigned codePage) {
    return text ? ToWide(std::string(text), codePage) : std::wstring();
}

// A PIN argument: the byte copy ToWide reads from is wiped as well.
std::wstring PinArg(const char* pin) {
    if (!pin) return std::wstring();
    const WipedText<std::string> bytes{std::string(pin)};
    return ToWide(bytes.get(), CP_ACP);
}

bool LengthIn(const std::wstring& text, size_t low, size_t high) {
    return text.size() >= low && text.size() <= high;
}

const size_t kPinMin = 6, kPinMax = 16, kSerialMax = 16;

std::wstring Join(const std::list<std::wstring>& parts, const wchar_t* separator) {
    std::wstring joined;
    bool first = true;
    for (const std::wstring& part : parts) {
        if (!first) joined += separator;
        joined += part;
        first = false;
    }
    return joined;
}

}  // namespace

int CPellomarWin32Impl::GetModuleLoaded(uint32_t* out) {
    return CToken::Instance()->GetModuleLoaded(out);
}

int CPellomarWin32Impl::GetUsbkeyState(uint32_t* count) {
    uint32_t n = 0;
    CToken::Instance()->GetUsbkeyState(n);
    if (count) *count = n;
    return 0;
}

int CPellomarWin32Impl::GetUsbkeySN(std::wstring& text) {
    text.clear();
    std::list<std::wstring> serials;
    CToken::Instance()->GetUsbkeySN(serials);
    if (serials.size() == 1) text = serials.front();
    return 0;
}

int CPellomarWin32Impl::GetUsbkeyCertList(std::wstring& text) {
    text.clear();
    std::list<std::wstring> entries;
    CToken::Instance()->GetUsbkeyCertList(entries);
    text = Join(entries, L"|");
    return 0;
}

int CPellomarWin32Impl::GetUsbkeyInfoBySN(const char* serial, int32_t* out) {
    const std::wstring sn = Arg(serial, CP_ACP);
    if (!LengthIn(sn, 1, kSerialMax)) return kErrLength;
    return CToken::Instance()->GetUsbkeyInfoBySN(sn, out);
}

int CPellomarWin32Impl::GetModuleStatus(uint32_t* out) {
    return CToken::Instance()->GetModuleStatus(out);
}

int CPellomarWin32Impl::KeyInit(const char* pin) {
    ResetLastPinResult();
    SecretText userPin(pin ? PinArg(pin) : std::wstring(defaultUserPin));
    return CToken::Instance()->KeyInit(userPin.get()) == 0 ? 1 : 0;
}

int CPellomarWin32Impl::ChangeUserPin(const char* oldPin, const char* newPin) {
    ResetLastPinResult();
    // No PIN given is a failed change; the key is not asked.
    if (!oldPin || !newPin) return 0;
    SecretText oldText(PinArg(oldPin)), newText(PinArg(newPin));
    return CToken::Instance()->ChangeUserPin(oldText.get(), newText.get()) == 0 ? 1 : 0;
}

int CPellomarWin32Impl::GetCertNameList(std::wstring& text) {
    text.clear();
    std::list<std::wstring> names;
    CToken::Instance()->GetCertNameList(names);
    text = Join(names, L",");
    return 0;
}

int CPellomarWin32Impl::VerifyUserPinByCertName(const char* certName, const char* pin) {
    const std::wstring name = Arg(certName, CP_UTF8);
    SecretText pinText(PinArg(pin));
    if (!LengthIn(pinText.get(), kPinMin, kPinMax)) return kErrLength;
    return CToken::Instance()->VerifyUserPinByCertName(pinText.get(), name);
}

int CPellomarWin32Impl::GetCertCount(uint32_t* out) {
    return CToken::Instance()->GetCertCount(out);
}

int CPellomarWin32Impl::GetCertEndDateBySN(const char* serial, std::wstring& text) {
    text.clear();
    const std::wstring sn = Arg(serial, CP_UTF8);
    CToken::Instance()->GetCertEndDateBySN(sn, text);
    return 0;
}

int CPellomarWin32Impl::GetCertDN(std::wstring& text, int kind) {
    text.clear();
    CToken::Instance()->GetCertDN(text, kind);
    return 0;
}

int CPellomarWin32Impl::GetCertEndDate(std::wstring& text, int kind) {
    text.clear();
    CToken::Instance()->GetCertEndDate(text, kind);
    return 0;
}

int CPellomarWin32Impl::GetCertBeginDate(std::wstring& text, int kind) {
    text.clear();
    CToken::Instance()->GetCertBeginDate(text, kind);
    return 0;
}

int CPellomarWin32Impl::ChangeUserPinByCertName(const char* certName, const char* oldPin,
                                                const char* newPin) {
    const std::wstring name = Arg(certName, CP_UTF8);
    SecretText oldText(PinArg(oldPin)), newText(PinArg(newPin));
    if (!LengthIn(oldText.get(), kPinMin, kPinMax) || !LengthIn(newText.get(), kPinMin, kPinMax))
        return kErrLength;
    return CToken::Instance()->ChangeUserPinByCertName(name, oldText.get(), newText.get());
}

int CPellomarWin32Impl::GetUsbkeyInfoByCertName(const char* certName, int32_t* out) {
    const std::wstring name = Arg(certName, CP_UTF8);
    return CToken::Instance()->GetUsbkeyInfoByCertName(name, out);
}

int CPellomarWin32Impl::LoginByCertName(const char* certName, const char* pin) {
    return VerifyUserPinByCertName(certName, pin);
}

int CPellomarWin32Impl::HasCert(const char* text, int32_t* out) {
    (void)Arg(text, CP_UTF8);  // converted as the interface says; it decides nothing
    const bool has = CToken::Instance()->HasCert();
    if (out) *out = has ? 0 : kErrNoCertOnKeys;
    return 0;
}

int CPellomarWin32Impl::GetCertSn(std::wstring& text, int kind) {
    text.clear();
    return CToken::Instance()->GetCertSn(text, kind);
}

int CPellomarWin32Impl::VeryfyUserPin(const char* pin) {
    ResetLastPinResult();
    if (!pin) return 0;  // no PIN given: nothing to verify
    SecretText pinText(PinArg(pin));
    return CToken::Instance()->VeryfyUserPin(pinText.get()) == 0 ? 1 : 0;
}

int CPellomarWin32Impl::GetPresentKey(uint32_t* count, PresentKey* key) {
    uint32_t n = 0;
    CK_TOKEN_INFO info;
    const bool one = CToken::Instance()->GetPresentKeyInfo(n, &info) == 0;
    if (count) *count = n;
    if (!one || !key) return 0;
    key->flags = static_cast<uint32_t>(info.flags);
    key->minPinLen = static_cast<uint32_t>(info.ulMinPinLen);
    key->maxPinLen = static_cast<uint32_t>(info.ulMaxPinLen);
    char serial[sizeof(info.serialNumber) + 1] = {};
    std::memcpy(serial, info.serialNumber, sizeof(info.serialNumber));
    key->serial = serial;  // up to the first NUL, blanks kept
    return 1;
}

uint32_t CPellomarWin32Impl::LastPinResult() { return ::LastPinResult(); }
