/*
 * Forms the serial number and date texts of a certificate with the Windows time zone functions. A
 * validity time passes through LocalTimeOnThatDate into calendar fields and then through
 * DateDigits into 14 digits; FormatCertDate puts the epoch in between for early years.
 * FormCertField runs only the formatter its field asks for.
 */
#include "token/cert_fields.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "text/text_convert.h"
#include "token/cert_record.h"

namespace {
const size_t kMaxSerialDigits = 128;
const unsigned long long kEpochFileTime = 116444736000000000ULL;  // 1970-01-01 00:00:00 UTC

std::wstring Digits(int year, int month, int day, int hour, int minute, int second) {
    char text[128] = {};
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
    return ToWide(text, CP_ACP);  // ASCII digits: the same in every ANSI code page
}
}  // namespace

std::wstring FormatCertSerial(const CRYPT_INTEGER_BLOB& serial) {
    // The 64 most significant bytes, most significant first.
    std::vector<unsigned char> mostFirst;
    // Counting i down to 1 and reading at i - 1 keeps the unsigned index from wrapping, and an
    // empty serial gives an empty text.
    for (DWORD i = serial.cbData; i > 0 && mostFirst.size() < kMaxSerialDigits / 2; --i)
        mostFirst.push_back(serial.pbData[i - 1]);
    return ToHexLower(mostFirst.data(), mostFirst.size());
}

bool LocalTimeOnThatDate(const FILETIME& utc, SYSTEMTIME* local) {
    SYSTEMTIME st = {};
    // The null zone means the machine's own time zone. When either step fails the result is false
    // and the caller must not use local.
    return FileTimeToSystemTime(&utc, &st) && SystemTimeToTzSpecificLocalTime(nullptr, &st, local);
}

std::wstring DateDigits(const SYSTEMTIME& t) {
    return Digits(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

std::wstring FormatCertDate(const FILETIME& utc) {
    SYSTEMTIME local = {};
    if (!LocalTimeOnThatDate(utc, &local)) return std::wstring();
    // A date before 1900 reads as the start of the epoch, 1970-01-01
    // 00:00:00 UTC, in local time.
    if (local.wYear < 1900) {
        // The union splits the 64-bit tick count into the two halves of a FILETIME. On a machine
        // at UTC+8 the text becomes 19700101080000.
        ULARGE_INTEGER epoch;
        epoch.QuadPart = kEpochFileTime;
        const FILETIME epochTime = {epoch.LowPart, epoch.HighPart};
        if (!LocalTimeOnThatDate(epochTime, &local)) return std::wstring();
    }
    return DateDigits(local);
}

std::wstring FormCertField(const CERT_INFO* info, CertField field) {
    switch (field) {
        case CertField::SerialHex: return FormatCertSerial(info->SerialNumber);
        case CertField::Subject: return SubjectText(info);
        case CertField::NotBefore: return FormatCertDate(info->NotBefore);
        case CertField::NotAfter: return FormatCertDate(info->NotAfter);
    }
    return std::wstring();
}

