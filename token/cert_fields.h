// The texts script receives for a certificate: serial number, subject and
// validity dates.
#pragma once

#include <string>

#include "token/decoded_cert.h"

// The texts script receives, one at a time: serial number (GetCertSn,
// GetCertSnNew), subject (GetCertDN), start and end of validity
// (GetCertBeginDate, GetCertEndDate). Each is formed alone: the subject
// text costs far more than decoding, so only the one asked for is formed.
enum class CertField { SerialHex, Subject, NotBefore, NotAfter };
std::wstring FormCertField(const CertInfo* info, CertField field);
// SM2-with-SM3 signature: the identifier begins with 1.2.156.10197.1.501.
bool IsSm2SignatureOid(const char* oid);
#if defined(_WIN32)
// Serial number bytes as the certificate services hold them (least
// significant first): most significant first, at most 128 hex digits.
std::wstring FormatCertSerial(const CRYPT_INTEGER_BLOB& serial);
// The UTC time in the host's local time, by the offset in force on that
// date (daylight saving of that date's season, whenever it is asked).
bool LocalTimeOnThatDate(const FILETIME& utc, SYSTEMTIME* local);
// "%04d%02d%02d%02d%02d%02d" of year, month, day, hour, minute, second.
std::wstring DateDigits(const SYSTEMTIME& t);
// The date texts of GetCertBeginDate and GetCertEndDate: 14 digits of local
// time on that date; a date before 1900 gives the epoch's local time.
std::wstring FormatCertDate(const FILETIME& utc);
#endif
