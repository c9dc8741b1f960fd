/*
 * Turns a certificate's ASN.1 time into broken-down local time, then into 14 digits.
 */
#include "native/platform/local_date.h"

#include <cstdio>

#include "text/text_convert.h"

bool LocalTimeOf(const ASN1_TIME* utc, struct tm* local) {
    struct tm fields = {};
    if (!utc || ASN1_TIME_to_tm(utc, &fields) != 1) return false;
    // timegm reads the fields as UTC; mktime would apply the local zone here and again below.
    const time_t seconds = timegm(&fields);
    return localtime_r(&seconds, local) != nullptr;
}

// tm_year counts from 1900 and tm_mon from 0: 124, 0, 5 at midnight gives 20240105000000.
std::wstring DateDigits(const struct tm& t) {
    char text[128] = {};
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    return ToWide(text, CP_ACP);
}

std::wstring FormatCertDate(const ASN1_TIME* utc) {
    struct tm local = {};
    if (!LocalTimeOf(utc, &local)) return std::wstring();
    // A date before 1900 reads as the start of the epoch, 1970-01-01
    // 00:00:00 UTC, in local time.
    if (local.tm_year < 0) {
        // The test is on the local year; at UTC+8 the result is 19700101080000.
        const time_t epoch = 0;
        if (!localtime_r(&epoch, &local)) return std::wstring();
    }
    return DateDigits(local);
}
