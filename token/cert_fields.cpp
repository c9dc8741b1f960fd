/*
 * Turns fields of a decoded certificate into text: the serial number into hex digits and the
 * validity times into 14-digit local dates. FormCertField forms a single text and FormCertFields
 * fills a struct with all four, both through the same formatters and SubjectText. Digits are
 * printed as narrow text and widened by ToWide. The info pointer is read unchecked, so it must not
 * be null.
 */
#include "token/cert_fields.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "text/text_convert.h"
#include "token/cert_record.h"

namespace {
const size_t kMaxSerialDigits = 128;

std::wstring Digits(int year, int month, int day, int hour, int minute, int second) {
    char text[128] = {};
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
    return ToWide(text, CP_ACP);
}
}  // namespace

bool IsSm2SignatureOid(const char* oid) {
    static const char kSm2WithSm3[] = "1.2.156.10197.1.501";
    // The length leaves out the terminator, which makes this a prefix test: 1.2.156.10197.1.501.1
    // matches too, and null gives false.
    return oid && std::strncmp(oid, kSm2WithSm3, sizeof(kSm2WithSm3) - 1) == 0;
}

std::wstring FormatCertSerial(const CRYPT_INTEGER_BLOB& serial) {
    std::string text;
    // The blob holds the least significant byte first, so the walk runs from its end: bytes 01 02
    // give "0201". Two digits a byte stop it after 64 bytes.
    for (DWORD i = serial.cbData; i > 0 && text.size() < kMaxSerialDigits; --i) {
        char byte[3];
        snprintf(byte, sizeof(byte), "%02x", serial.pbData[i - 1]);
        text += byte;
    }
    return ToWide(text, CP_ACP);
}

std::wstring FormatCertDate(const FILETIME& utc) {
    FILETIME localFile = {};
    SYSTEMTIME local = {};
    if (!FileTimeToLocalFileTime(&utc, &localFile) || !FileTimeToSystemTime(&localFile, &local))
        return std::wstring();
    __time64_t value = 0;
    // An earlier year leaves value at 0, which _localtime64_s below turns into the epoch in local
    // time.
    if (local.wYear >= 1900) {
        struct tm fields = {};
        // struct tm counts years from 1900 and months from 0: May 2024 goes in as 124 and 4.
        fields.tm_year = local.wYear - 1900;
        fields.tm_mon = local.wMonth - 1;
        fields.tm_mday = local.wDay;
        fields.tm_hour = local.wHour;
        fields.tm_min = local.wMinute;
        fields.tm_sec = local.wSecond;
        fields.tm_isdst = -1;  // the C runtime decides whether daylight saving applies
        value = _mktime64(&fields);
    }
    struct tm out = {};
    // Outside what the runtime represents (before 1970 UTC, after the year
    // 3000) the local calendar fields are used as they are.
    if (value == -1 || _localtime64_s(&out, &value) != 0)
        return Digits(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                      local.wSecond);
    return Digits(out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min,
                  out.tm_sec);
}

std::wstring FormCertField(const CERT_INFO* info, CertField field) {
    switch (field) {
        case CertField::SerialHex: return FormatCertSerial(info->SerialNumber);
        case CertField::Subject: return SubjectText(info);
        case CertField::NotBefore: return FormatCertDate(info->NotBefore);
        case CertField::NotAfter: return FormatCertDate(info->NotAfter);
    }
    // Reached only by a value outside the enumerators.
    return std::wstring();
}

CertFields FormCertFields(const CERT_INFO* info) {
    CertFields fields;
    fields.serialHex = FormatCertSerial(info->SerialNumber);
    fields.subject = SubjectText(info);
    fields.notBefore = FormatCertDate(info->NotBefore);
    fields.notAfter = FormatCertDate(info->NotAfter);
    return fields;
}
