// The token service against the virtual key: the token table built at load
// and kept by the presence monitor, and the queries over it. Runs with
// TZ=Asia/Shanghai (UTC+8, no daylight saving).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "token/cert_record.h"
#include "token/token.h"
#include "token/token_fields.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace vkeytest;

namespace {

// Checks the token table and the queries over it by scripting a virtual key and comparing what the
// service reports. The table and query tests reset the module and describe its slots before they
// call CToken::Instance(), because the table is first filled at load. Later insertions and
// removals reach the table through the monitor, so tests wait with WaitUntil or EventsHandled
// before they read it. KeyCount asks the module at once, while TableSize follows the monitor and
// can lag behind.
std::wstring Join(const std::list<std::wstring>& parts) {
    std::wstring joined;
    // The address test keeps an empty first item visible: {"", "B"} gives "|B", not "B", because
    // the second item still gets its separator although joined is empty.
    for (const std::wstring& p : parts) joined += (joined.empty() && &p == &parts.front() ? L"" : L"|") + p;
    return joined;
}

uint32_t KeyCount(CToken* t) {
    uint32_t n = 0;
    t->GetUsbkeyState(n);
    return n;
}

size_t TableSize(CToken* t) { return t->Tokens().size(); }

}  // namespace

// Both fields are fixed-width and blank-padded without a NUL. The label loses its trailing blanks
// but keeps inner ones; the serial keeps its padding, since lookups compare the full padded text.
TEST(TokenFields, LabelIsTrimmedAndSerialKeepsItsBlanks) {
    unsigned char label[32];
    memset(label, ' ', 32);
    EXPECT_EQ(TokenLabelText(label), L"");
    memcpy(label, "ABC", 3);
    EXPECT_EQ(TokenLabelText(label), L"ABC");
    memcpy(label, "A B", 3);
    EXPECT_EQ(TokenLabelText(label), L"A B");
    unsigned char serial[16];
    memset(serial, ' ', 16);
    memcpy(serial, "SN0001", 6);
    EXPECT_EQ(TokenSerialText(serial), L"SN0001          ");
    // A NUL ends the serial early: six characters and two blanks remain.
    serial[8] = 0;
    EXPECT_EQ(TokenSerialText(serial), L"SN0001  ");
    memset(serial, 'X', 16);  // no blank and no NUL: all sixteen bytes
    EXPECT_EQ(TokenSerialText(serial), std::wstring(16, L'X'));
}

// The description names slot 2 before slot 0 and leaves slot 1 empty, yet the table must run by
// slot number: 0, then 2.
TEST(TokenTable, KeysPresentAtLoadInSlotOrderWithTheirCertificates) {
    VK_Reset();
    Describe("slots 3\n"
             "token 2\nserial B2\n"
             "token 0\nserial A1\nlabel \"                                \"\n"
             "certificate sm2-sign.der\ncertificate bad.der\ncertificate sm2-enc.der\n");
    CToken* t = CToken::Instance();
    std::list<TokenRecord> table = t->Tokens();
    ASSERT_EQ(table.size(), 2u);
    const TokenRecord& a = table.front();
    EXPECT_EQ(a.slotId, 0u);
    EXPECT_EQ(a.moduleKey, 3);
    EXPECT_EQ(a.serialNumber, L"A1              ");
    EXPECT_EQ(a.label, L"");
    ASSERT_EQ(a.certificates.size(), 2u) << "the undecodable certificate is left out";
    const CertRecord& sign = a.certificates.front();
    EXPECT_EQ(sign.serialHex, L"01a2");
    EXPECT_EQ(sign.displayName, L"Test User");
    // Midnight UTC on 1 January 2026, written in local time eight hours ahead.
    EXPECT_EQ(sign.notBefore, L"20260101080000");
    EXPECT_EQ(sign.notAfter, L"20301231235959") << "2030-12-31 15:59:59 UTC at UTC+8";
    // The leading 00 byte stays in the text; DER puts it before 8f so the number reads as
    // positive.
    EXPECT_EQ(a.certificates.back().serialHex, L"008f12");
    EXPECT_EQ(table.back().slotId, 2u);
    EXPECT_TRUE(table.back().certificates.empty());
    std::list<std::wstring> list;
    t->GetUsbkeyCertList(list);
    ASSERT_EQ(list.size(), 2u);
    // Both certificates are for "Test User" (a spaced subject: the platform's
    // own text, see TestUserSubjects); the exact text is checked below with
    // a subject without blanks.
    bool listed = false;
    for (const std::wstring& subject : TestUserSubjects())
        listed = listed || list.front() == L"A1              ," + subject + L"," + subject;
    EXPECT_TRUE(listed) << std::string(list.front().begin(), list.front().end());
    EXPECT_EQ(list.back(), L"B2              ");
}

TEST(TokenTable, CertificateListNamesEachKeyAndTheSubjectsOnIt) {
    VK_Reset();
    Describe("token 0\nserial A1\ncertificate nospace.der\n"
             "token 1\nserial B2\ncertificate nospace.der\n"
             "token 2\nserial C3\n");
    std::list<std::wstring> list;
    CToken::Instance()->GetUsbkeyCertList(list);
    // Commas also occur inside a subject. A key without certificates, such as C3, is listed as its
    // bare serial with no comma.
    EXPECT_EQ(Join(list), L"A1              ,CN=TestUser, O=TestOrg, C=CN"
                          L"|B2              ,CN=TestUser, O=TestOrg, C=CN|C3              ");
}

TEST(TokenTable, InsertionAndRemovalReportedByTheModule) {
    VK_Reset();
    Describe("token 0\nserial K1\npresent no\ncertificate rsa2048.der\n");
    CToken* t = CToken::Instance();
    EXPECT_EQ(TableSize(t), 0u);
    ASSERT_EQ(VK_InsertToken(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return TableSize(t) == 1; })) << "insertion not seen";
    EXPECT_EQ(t->Tokens().front().certificates.size(), 1u);
    ASSERT_EQ(VK_RemoveToken(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return TableSize(t) == 0; })) << "removal not seen";
}

TEST(TokenTable, QueriesOfTheCertificatesWaitForAKeyStillBeingRead) {
    VK_Reset();
    Describe("token 0\nserial SLOW\npresent no\ncertificate sm2-sign.der\ncertificate sm2-enc.der\n");
    CToken* t = CToken::Instance();
    ASSERT_EQ(KeyCount(t), 0u);
    // Every object search of the key takes 300 ms: the module counts the key
    // long before the monitor has its certificates.
    ASSERT_EQ(VK_SetLatency("C_FindObjects", 300), 0);
    ASSERT_EQ(VK_InsertToken(0), 0);
    ASSERT_EQ(KeyCount(t), 1u);
    uint32_t n = 0;
    EXPECT_EQ(t->GetCertCount(&n), 0);
    EXPECT_EQ(n, 2u);
    std::list<std::wstring> names;
    t->GetCertNameList(names);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(t->HasCert());
    ASSERT_EQ(t->Tokens().size(), 1u);
    EXPECT_EQ(t->Tokens().front().certificates.size(), 2u);
    VK_SetLatency("C_FindObjects", 0);
}

TEST(TokenTable, AKeyInitialisedWhileItsCertificatesAreReadKeepsNone) {
    VK_Reset();
    Describe("token 0\nserial SLOW\npin 123456\npresent no\n"
             "certificate sm2-sign.der\ncertificate sm2-enc.der\n");
    CToken* t = CToken::Instance();
    ASSERT_EQ(KeyCount(t), 0u);
    ASSERT_EQ(VK_SetLatency("C_FindObjects", 300), 0);
    ASSERT_EQ(VK_InsertToken(0), 0);
    ASSERT_EQ(KeyCount(t), 1u);
    EXPECT_EQ(t->KeyInit(L"135790"), 0) << "the key counted is initialised, not refused";
    VK_SetLatency("C_FindObjects", 0);
    VK_QueueEvent(0, 7);
    ASSERT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }));
    uint32_t n = 9;
    EXPECT_EQ(t->GetCertCount(&n), 0x2016);
    EXPECT_EQ(n, 0u) << "certificates read before the initialisation came back";
    ASSERT_EQ(t->Tokens().size(), 1u);
    EXPECT_EQ(t->Tokens().front().serialNumber, L"SLOW            ");
}

// Waits until the monitor has handled every event queued so far: an event
// of no kind queued behind them is taken only after they are done.
bool EventsHandled() {
    // Kind 7 is neither an arrival (1) nor a removal (2), so handling it changes no record.
    VK_QueueEvent(0, 7);
    return WaitUntil([] { return VK_PendingEvents() == 0; });
}

TEST(TokenTable, AnArrivalForAListedSlotRefreshesItsRecord) {
    VK_Reset();
    Describe("slots 2\ntoken 0\nserial K1\ncertificate sm2-sign.der\n");
    CToken* t = CToken::Instance();
    ASSERT_EQ(TableSize(t), 1u);
    // Another token took the slot without a removal being reported.
    char error[128] = {};
    // The slot now holds K2 without certificates while the table still holds K1 with one, until
    // the arrival queued next is handled.
    ASSERT_EQ(VK_Describe("token 0\nserial K2\n", FixtureDir().c_str(), 0, error, sizeof(error)), 0);
    ASSERT_EQ(VK_QueueEvent(0, 1), 0);
    // The table has one record before and after, so waiting for a size of 1 would pass too early;
    // an empty queue shows the arrival was taken.
    ASSERT_TRUE(EventsHandled());
    ASSERT_EQ(TableSize(t), 1u) << "a second record for one slot";
    EXPECT_EQ(t->Tokens().front().serialNumber, L"K2              ");
    EXPECT_TRUE(t->Tokens().front().certificates.empty());
    ASSERT_EQ(VK_QueueEvent(1, 2), 0);  // a removal for a slot with no record
    ASSERT_EQ(VK_QueueEvent(0, 7), 0);  // an event of another kind
    ASSERT_TRUE(EventsHandled());
    EXPECT_EQ(TableSize(t), 1u);
    ASSERT_EQ(VK_QueueEvent(0, 2), 0);
    ASSERT_TRUE(EventsHandled());
    EXPECT_EQ(TableSize(t), 0u);
}

// Nine objects, four empty and two undecodable, placed first, last and between the good ones.
// Stopping at a bad object would lose the certificates after it; the three good ones must come out
// in their order on the token.
TEST(TokenTable, EmptyAndUndecodableObjectsAreLeftOutAndTheWalkGoesOn) {
    VK_Reset();
    Describe("token 0\nserial K1\npresent no\n"
             "certificate hex:\ncertificate sm2-sign.der\ncertificate hex:\ncertificate bad.der\n"
             "certificate rsa2048.der\ncertificate bad.der\ncertificate hex:\n"
             "certificate sm2-enc.der\ncertificate hex:\n");
    CToken* t = CToken::Instance();
    ASSERT_EQ(VK_InsertToken(0), 0);  // read by the monitor
    ASSERT_TRUE(WaitUntil([&] { return TableSize(t) == 1; }));
    const std::list<TokenRecord> table = t->Tokens();
    std::wstring serials;
    for (const CertRecord& cert : table.front().certificates) serials += cert.serialHex + L" ";
    EXPECT_EQ(serials, L"01a2 2048 008f12 ");
    uint32_t count = 0;
    EXPECT_EQ(t->GetCertCount(&count), 0);
    EXPECT_EQ(count, 3u);
    std::list<std::wstring> names;
    t->GetCertNameList(names);
    EXPECT_EQ(Join(names), L"Test User|Test User|Test User");
}

TEST(TokenTable, TokenWhoseInfoFailsIsNotListed) {
    VK_Reset();
    Describe("token 0\nserial K1\npresent no\n");
    CToken* t = CToken::Instance();
    // The numbers are calls to let through, then calls to fail: here the first call fails and
    // later ones work.
    ASSERT_EQ(VK_FailCalls("C_GetTokenInfo", 0, 1, CKR_DEVICE_ERROR), 0);
    ASSERT_EQ(VK_InsertToken(0), 0);
    // First wait until the failing call was made, then give the monitor time for further polls;
    // without the wait an empty table would prove nothing.
    ASSERT_TRUE(WaitUntil([] { return VK_CallCount("C_GetTokenInfo") >= 1; }));
    Sleep(250);
    EXPECT_EQ(TableSize(t), 0u);
    EXPECT_EQ(KeyCount(t), 1u) << "the count comes from the module, not the table";
}

TEST(TokenQueries, NoKey) {
    VK_Reset();
    Describe("slots 1\n");
    CToken* t = CToken::Instance();
    uint32_t out = 1;
    EXPECT_EQ(t->GetModuleLoaded(&out), 1);
    EXPECT_EQ(t->GetModuleStatus(&out), 0);
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(KeyCount(t), 0u);
    // A stale entry tells two behaviours apart: GetUsbkeySN leaves the list as it is on failure,
    // while the list queries below clear it.
    std::list<std::wstring> list = {L"stale"};
    EXPECT_EQ(t->GetUsbkeySN(list), 0x1003);
    EXPECT_EQ(list.size(), 1u) << "untouched when not exactly one key";
    t->GetUsbkeyCertList(list);
    EXPECT_TRUE(list.empty());
    t->GetCertNameList(list);
    EXPECT_TRUE(list.empty());
    uint32_t count = 9;
    // Having no certificate gives its own result, 0x2016, and the count is still written: 9
    // becomes 0.
    EXPECT_EQ(t->GetCertCount(&count), 0x2016);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(t->HasCert());
    int32_t info = -1;
    EXPECT_EQ(t->GetUsbkeyInfoBySN(L"A", &info), 0x1003);
    std::wstring dates;
    EXPECT_EQ(t->GetCertEndDateBySN(L"A", dates), 0x1003);
    EXPECT_EQ(dates, L"");
}

TEST(TokenQueries, OneKeyAndTwoKeys) {
    VK_Reset();
    Describe("token 0\nserial SN0001\ninfo3 42\ncertificate sm2-sign.der\ncertificate sm2-enc.der\n"
             "token 1\nserial 0123456789ABCDEF\ninfo3 7\npresent no\ncertificate sm2-sign.der\n");
    CToken* t = CToken::Instance();
    EXPECT_EQ(KeyCount(t), 1u);
    std::list<std::wstring> list;
    EXPECT_EQ(t->GetUsbkeySN(list), 0);
    EXPECT_EQ(Join(list), L"SN0001          ");
    int32_t info = -1;
    EXPECT_EQ(t->GetUsbkeyInfoBySN(L"SN0001", &info), 0x1003) << "blanks are part of the serial";
    EXPECT_EQ(t->GetUsbkeyInfoBySN(L"SN0001          ", &info), 0);
    EXPECT_EQ(info, 42);
    std::wstring dates;
    EXPECT_EQ(t->GetCertEndDateBySN(L"SN0001          ", dates), 0);
    // One end date per certificate in token order, with a semicolon after each, the last included.
    EXPECT_EQ(dates, L"20301231235959;20311231235959;");
    uint32_t count = 0;
    EXPECT_EQ(t->GetCertCount(&count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(t->HasCert());
    ASSERT_EQ(VK_InsertToken(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return TableSize(t) == 2; }));
    EXPECT_EQ(KeyCount(t), 2u);
    EXPECT_EQ(t->GetUsbkeySN(list), 0x1003);
    // 16 characters without padding match exactly.
    EXPECT_EQ(t->GetUsbkeyInfoBySN(L"0123456789ABCDEF", &info), 0);
    EXPECT_EQ(info, 7);
    // Both keys hold "Test User": the first in table order answers.
    EXPECT_EQ(t->GetUsbkeyInfoByCertName(L"Test User", &info), 0);
    EXPECT_EQ(info, 42);
    EXPECT_EQ(t->GetUsbkeyInfoByCertName(L"test user", &info), 0x1003);
    t->GetCertNameList(list);
    // Duplicates stay: two names from the first key and one from the second.
    EXPECT_EQ(Join(list), L"Test User|Test User|Test User");
}

TEST(TokenQueries, FailingModuleCallsCountAsNoKey) {
    VK_Reset();
    Describe("token 0\nserial SN0001\n");
    CToken* t = CToken::Instance();
    // Counting takes two C_GetSlotList calls. Letting one pass and failing one hits the second;
    // the fault is then used up, so the next count is 1 again.
    ASSERT_EQ(VK_FailCalls("C_GetSlotList", 1, 1, CKR_DEVICE_ERROR), 0);
    EXPECT_EQ(KeyCount(t), 0u) << "second slot-list call failed";
    EXPECT_EQ(KeyCount(t), 1u);
    ASSERT_EQ(VK_FailCalls("AUX_3", 0, 1, CKR_DEVICE_ERROR), 0);
    int32_t info = -1;
    EXPECT_EQ(t->GetUsbkeyInfoBySN(L"SN0001          ", &info), 0x1003);
    // On failure the caller's number is left as it was.
    EXPECT_EQ(info, -1);
}

TEST(TokenConcurrency, InsertionsAndRemovalsWhileTheBrowserQueries) {
    VK_Reset();
    Describe("token 0\nserial S0\ncertificate sm2-sign.der\ncertificate rsa2048.der\n"
             "token 1\nserial S1\npresent no\ncertificate sm2-enc.der\n");
    VK_SetStrict(1);
    CToken* t = CToken::Instance();
    std::atomic<bool> stop(false);
    std::thread churn([&] {
        for (int i = 0; !stop; ++i) {
            // Four steps repeat as i % 4 runs from 0 to 3: insert 0, remove 0, insert 1, remove 1.
            const unsigned long slot = i % 4 < 2 ? 0 : 1;
            if (i % 2)
                VK_RemoveToken(slot);
            else
                VK_InsertToken(slot);
            // A step every 40 ms outruns a monitor that takes one event per 100 ms, so about 50
            // steps in two seconds can leave a backlog. That is why the drain below may take up to
            // 15 seconds.
            Sleep(40);
        }
    });
    const ULONGLONG end = GetTickCount64() + 2000;
    int calls = 0;
    while (GetTickCount64() < end) {
        std::list<std::wstring> list;
        std::wstring text;
        uint32_t n = 0;
        int32_t info;
        t->GetUsbkeyState(n);
        t->GetUsbkeySN(list);
        t->GetUsbkeyCertList(list);
        t->GetCertNameList(list);
        t->GetCertCount(&n);
        t->GetUsbkeyInfoBySN(L"S0              ", &info);
        t->GetCertEndDateBySN(L"S1              ", text);
        t->GetUsbkeyInfoByCertName(L"Test User", &info);
        t->HasCert();
        ++calls;
    }
    // Set before the join: the thread's loop ends on this flag, so joining first would wait
    // forever.
    stop = true;
    churn.join();
    // More than 50 rounds in 2000 ms means an average below 40 ms, so the queries were not held up
    // for long.
    EXPECT_GT(calls, 50);
    // Settle: both keys in, then every queued event handled (one event
    // per 100 ms poll).
    VK_InsertToken(0);
    VK_InsertToken(1);
    ASSERT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }, 15000));
    // An empty queue means the last event was taken, not that its record is finished; the pause
    // covers that read.
    Sleep(250);
    EXPECT_EQ(KeyCount(t), 2u);
    EXPECT_EQ(TableSize(t), 2u) << "the table does not match the slots";
    for (const TokenRecord& r : t->Tokens())
        EXPECT_EQ(r.certificates.size(), r.slotId == 0 ? 2u : 1u) << "slot " << r.slotId;
    EXPECT_EQ(VK_OverlapCount(), 0u) << "two calls were inside the module at once";
}
