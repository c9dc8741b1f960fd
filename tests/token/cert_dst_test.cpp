// Dates in a time zone with daylight saving (TZ=EST5EDT, the rules of New
// York: UTC-5 in winter, UTC-4 in summer). Each date is in the offset in
// force on that date, whatever the season in which the test runs: the
// fixture seasons.der is valid from 2030-01-15 12:00 UTC (winter, 07:00
// local) to 2030-07-01 12:00 UTC (summer, 08:00 local).
#include <gtest/gtest.h>

#include "npapihost/page.h"
#include "token/cert_fields.h"
#include "token/token.h"
#include "vkey_fixture.h"

using namespace vkeytest;

namespace {

const char kSeasonsKey[] = "token 0\nserial SEASONS\ncertificate seasons.der\n";
const wchar_t kWinterLocal[] = L"20300115070000";
const wchar_t kSummerLocal[] = L"20300701080000";

FILETIME Utc(WORD year, WORD month, WORD day, WORD hour) {
    SYSTEMTIME st = {};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    FILETIME ft = {};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return ft;
}

void ExpectZone() {
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    ASSERT_EQ(zone.Bias, 300) << "run with TZ=EST5EDT";
    ASSERT_EQ(zone.DaylightBias, -60) << "a zone with daylight saving";
}

std::string Text(const wchar_t* digits) {
    return "string(14) \"" + std::string(digits, digits + 14) + "\"";
}

}  // namespace

TEST(CertDatesWithDaylightSaving, ScriptTextsInTheOffsetOfEachDate) {
    ExpectZone();
    EXPECT_EQ(FormatCertDate(Utc(2030, 1, 15, 12)), kWinterLocal);
    EXPECT_EQ(FormatCertDate(Utc(2030, 7, 1, 12)), kSummerLocal);
    // The epoch that a date before 1900 reads as is in winter too.
    EXPECT_EQ(FormatCertDate(Utc(1850, 6, 1, 0)), L"19691231190000");
}

TEST(CertDatesWithDaylightSaving, TheTokenTablesRecord) {
    ExpectZone();
    VK_Reset();
    Describe(kSeasonsKey);
    const std::list<TokenRecord> table = CToken::Instance()->Tokens();
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.front().certificates.size(), 1u);
    const CertRecord& cert = table.front().certificates.front();
    EXPECT_EQ(cert.notBefore, kWinterLocal);
    EXPECT_EQ(cert.notAfter, kSummerLocal);
    std::wstring dates;
    EXPECT_EQ(CToken::Instance()->GetCertEndDateBySN(L"SEASONS         ", dates), 0);
    EXPECT_EQ(dates, std::wstring(kSummerLocal) + L";");
    CToken::Shutdown(false);
}

TEST(CertDatesWithDaylightSaving, WhatScriptReceivesThroughThePlugin) {
    ExpectZone();
    VK_Reset();
    Describe(kSeasonsKey);
    npapihost::OpenPage page;
    ASSERT_TRUE(page.Open());
    EXPECT_EQ(page.Call("GetCertBeginDate"), Text(kWinterLocal));
    EXPECT_EQ(page.Call("GetCertEndDate"), Text(kSummerLocal));
    page.Close();
}
