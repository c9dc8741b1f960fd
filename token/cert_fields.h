// The texts script receives for a certificate: serial number, subject and
// validity dates.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "token/token_records.h"

CertFields FormCertFields(const CERT_INFO* info);

// One of the four texts, formed alone (the subject text costs far more than
// decoding: only the one a caller asks for is formed).
enum class CertField { SerialHex, Subject, NotBefore, NotAfter };
std::wstring FormCertField(const CERT_INFO* info, CertField field);
// SM2-with-SM3 signature: the identifier begins with 1.2.156.10197.1.501.
bool IsSm2SignatureOid(const char* oid);
// Serial number bytes as the certificate services hold them (least
// significant first): most significant first, at most 128 hex digits.
std::wstring FormatCertSerial(const CRYPT_INTEGER_BLOB& serial);
// 14 digits of local time: the UTC time shifted by the offset in force now.
std::wstring FormatCertDate(const FILETIME& utc);
