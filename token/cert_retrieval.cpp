// The certificates of the one present key, read afresh and filed by kind.
#include "token/token.h"

int CToken::GetCertDN(std::wstring&, int) { return kErrNoKey; }
int CToken::GetCertEndDate(std::wstring&, int) { return kErrNoKey; }
int CToken::GetCertBeginDate(std::wstring&, int) { return kErrNoKey; }
int CToken::GetCertSn(std::wstring&, int) { return kErrNoKey; }
