// PIN verification, PIN change and key initialisation.
#include "token/token.h"

int CToken::KeyInit(const std::wstring&) { return kErrNoKey; }
int CToken::ChangeUserPin(const std::wstring&, const std::wstring&) { return kErrNoKey; }
int CToken::VeryfyUserPin(const std::wstring&) { return kErrNoKey; }
int CToken::ChangeUserPinByCertName(const std::wstring&, const std::wstring&,
                                    const std::wstring&) {
    return kErrNoKey;
}
int CToken::VerifyUserPinByCertName(const std::wstring&, const std::wstring&) {
    return kErrNoCertOfName;
}
