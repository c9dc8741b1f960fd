// Certificate dates in the machine's local time, on Linux: the C library's
// zone rules for that date (localtime_r on a 64-bit time_t).
#pragma once

#include <openssl/asn1.h>

#include <ctime>
#include <string>

// The UTC time of an ASN.1 time, in local time; false when it does not
// convert.
bool LocalTimeOf(const ASN1_TIME* utc, struct tm* local);
// "%04d%02d%02d%02d%02d%02d" of the fields.
std::wstring DateDigits(const struct tm& t);
// The date texts of GetCertBeginDate and GetCertEndDate: 14 digits of local
// time on that date; a date before 1900 gives the epoch's local time.
std::wstring FormatCertDate(const ASN1_TIME* utc);
