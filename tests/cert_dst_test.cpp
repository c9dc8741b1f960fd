// Dates in a time zone with daylight saving (TZ=EST5EDT, the rules of New York): the texts
// script receives shift by the offset in force when they are formed, the
// token table's by the offset in force at the certificate's date.
#include <gtest/gtest.h>

#include "token/cert_fields.h"

TEST(CertDatesWithDaylightSaving, ShiftedByTheOffsetInForceNow) {
    TIME_ZONE_INFORMATION zone;
    const DWORD state = GetTimeZoneInformation(&zone);
    ASSERT_EQ(zone.Bias, 300) << "run with TZ=EST5EDT";
    const LONG offsetNowMinutes =
        -(zone.Bias + (state == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias));
    SYSTEMTIME summer = {};
    summer.wYear = 2030;
    summer.wMonth = 7;
    summer.wDay = 1;
    summer.wHour = 12;
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&summer, &ft));
    const int hour = 12 + offsetNowMinutes / 60;  // 07 in winter, 08 in summer
    wchar_t expected[16];
    swprintf(expected, 16, L"20300701%02d0000", hour);
    EXPECT_EQ(FormatCertDate(ft), expected);
    // The table's rule: the summer offset of that date.
    SYSTEMTIME local = {};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &summer, &local));
    EXPECT_EQ(local.wHour, 8);
}
