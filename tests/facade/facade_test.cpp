// The key-operation facade: argument conversion by code page, length checks
// in UTF-16 units, result mapping and list joining, against a recording
// token service.
#include <windows.h>

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "facade/pellomar_win32_impl.h"
#include "fake_token.h"
#include "token/pin_result.h"

namespace {

// Calls the facade with narrow strings and checks both what it returns and what reached the fake
// token service behind it. A test sets the fake's answer, list or count, makes the call, then
// reads the recorded texts and the number of calls. The fake's state is global and outlives a
// test, while the facade object is new for each one. Two result styles run through the tests: flag
// methods give 1 for success and 0 for failure, and code methods hand on the service's code, with
// 0x1005 for a bad length.
class Facade : public ::testing::Test {
protected:
    // Puts the shared record back to its defaults: no calls, and an answer of 0, which stands for
    // success.
    void SetUp() override { FakeToken() = FakeTokenState(); }
    int Calls() const { return FakeToken().calls; }
    CPellomarWin32Impl imp;
};

}  // namespace

TEST_F(Facade, PlatformIsAlwaysReadyWithoutTouchingTheKey) {
    uint32_t out = 0;
    EXPECT_EQ(imp.GetPlatformReady(&out), 1);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(Calls(), 0);
}

TEST_F(Facade, KeyInitWithoutPinUsesTheDefaultUserPin) {
    EXPECT_EQ(imp.KeyInit(nullptr), 1);
    EXPECT_EQ(FakeToken().texts, std::vector<std::wstring>{defaultUserPin});
    // Pins the value itself, since the line above would still pass if the constant changed.
    EXPECT_EQ(std::wstring(defaultUserPin), L"735904");
    // An empty text is a PIN like any other: passed on unchecked.
    EXPECT_EQ(imp.KeyInit(""), 1);
    // The record holds the texts of the latest operation alone, so one entry is expected after
    // several calls.
    EXPECT_EQ(FakeToken().texts, std::vector<std::wstring>{L""});
    EXPECT_EQ(imp.KeyInit("12"), 1);
    EXPECT_EQ(FakeToken().texts, std::vector<std::wstring>{L"12"});
}

TEST_F(Facade, FlagResultsHideTheCode) {
    // Any flag method turns this non-zero code into 0; the service's 0 becomes 1 below.
    FakeToken().answer = 0xA0;  // CKR_PIN_INCORRECT
    EXPECT_EQ(imp.VeryfyUserPin("000000"), 0);
    EXPECT_EQ(imp.ChangeUserPin("000000", "111111"), 0);
    EXPECT_EQ(imp.KeyInit("123456"), 0);
    FakeToken().answer = 0;
    EXPECT_EQ(imp.VeryfyUserPin("123456"), 1);
    EXPECT_EQ(imp.ChangeUserPin("123456", "111111"), 1);
    EXPECT_EQ(FakeToken().texts, (std::vector<std::wstring>{L"123456", L"111111"}));
}

TEST_F(Facade, EachPinOperationStartsWithNoKeyAnswer) {
    // A call that returns before the key is asked leaves no earlier answer
    // behind for the native host to take as this call's.
    const struct {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so the object is passed in
        // as an argument.
        int (*call)(CPellomarWin32Impl&);
    } calls[] = {
        {"VeryfyUserPin without PIN", [](CPellomarWin32Impl& k) { return k.VeryfyUserPin(nullptr); }},
        {"ChangeUserPin without new PIN",
         [](CPellomarWin32Impl& k) { return k.ChangeUserPin("123456", nullptr); }},
        {"ChangeUserPin without old PIN",
         [](CPellomarWin32Impl& k) { return k.ChangeUserPin(nullptr, "123456"); }},
        {"KeyInit", [](CPellomarWin32Impl& k) { return k.KeyInit("123456"); }},
    };
    for (const auto& c : calls) {
        // Plants a stale answer before each call; without it, a method that never clears the
        // result would pass.
        NoteLastPinResult(CKR_PIN_INCORRECT);
        c.call(imp);
        EXPECT_EQ(CPellomarWin32Impl::LastPinResult(), kNoPinResult) << c.what;
    }
}

TEST_F(Facade, CodeResultsPassThrough) {
    FakeToken().answer = 0x1004;
    EXPECT_EQ(imp.VerifyUserPinByCertName("Test User", "123456"), 0x1004);
    EXPECT_EQ(imp.LoginByCertName("Test User", "123456"), 0x1004);
    // Login has no operation of its own: it reaches the service as a PIN check.
    EXPECT_EQ(FakeToken().lastOp, "VerifyUserPinByCertName");
    // The service gets the PIN first and the name second, the reverse of the facade's arguments.
    EXPECT_EQ(FakeToken().texts, (std::vector<std::wstring>{L"123456", L"Test User"}));
    FakeToken().answer = 0x1007;
    EXPECT_EQ(imp.ChangeUserPinByCertName("Test User", "123456", "654321"), 0x1007);
    FakeToken().answer = 0x2009;
    std::wstring text;
    EXPECT_EQ(imp.GetCertSn(text, 1), 0x2009);
    EXPECT_EQ(imp.GetCertDN(text, 1), 0) << "GetCertDN always answers 0";
}

TEST_F(Facade, PinLengthChecksSendNothingToTheKey) {
    // Both edges from each side: 5 and 17 are refused, 6 and 16 accepted.
    const struct {
        std::string pin;
        bool inRange;
    } cases[] = {{"", false},
                 {"12345", false},
                 {"123456", true},
                 {std::string(16, '7'), true},
                 {std::string(17, '7'), false}};
    for (const auto& c : cases) {
        // Calls add up over the loop, so each case counts from here.
        const int before = Calls();
        const int results[] = {
            imp.VerifyUserPinByCertName("Test User", c.pin.c_str()),
            imp.LoginByCertName("Test User", c.pin.c_str()),
            imp.ChangeUserPinByCertName("Test User", c.pin.c_str(), "123456"),
            imp.ChangeUserPinByCertName("Test User", "123456", c.pin.c_str())};
        for (int r : results) EXPECT_EQ(r == 0x1005, !c.inRange) << "PIN " << c.pin;
        // Four facade calls make four service calls, or none. In the last one only the new PIN is
        // out of range, so both PINs are checked before anything is sent.
        EXPECT_EQ(Calls() - before, c.inRange ? 4 : 0) << "PIN " << c.pin;
    }
}

TEST_F(Facade, SerialLengthIsCheckedBeforeTheKey) {
    int32_t out = -1;
    EXPECT_EQ(imp.GetUsbkeyInfoBySN("", &out), 0x1005);
    EXPECT_EQ(imp.GetUsbkeyInfoBySN(std::string(17, 'S').c_str(), &out), 0x1005);
    EXPECT_EQ(Calls(), 0);
    // Sixteen is the longest serial accepted, and it arrives whole.
    EXPECT_EQ(imp.GetUsbkeyInfoBySN(std::string(16, 'S').c_str(), &out), 0);
    EXPECT_EQ(FakeToken().texts, std::vector<std::wstring>{std::wstring(16, L'S')});
}

TEST_F(Facade, NamesAreUtf8AndPinsAnsi) {
    // "é" as UTF-8 is two bytes; read as the name (UTF-8) it is one character.
    EXPECT_EQ(imp.VerifyUserPinByCertName("Jos\xC3\xA9", "123456"), 0);
    // Index 1 is the name, since the PIN is recorded first.
    EXPECT_EQ(FakeToken().texts[1], L"Jos\xE9");
    // A PIN is read in the ANSI code page (1252 here): each byte a character.
    EXPECT_EQ(imp.VeryfyUserPin("12345\xE9"), 1);
    // The byte E9 alone is not valid UTF-8, so a wrong code page would show here.
    EXPECT_EQ(FakeToken().texts[0], L"12345\xE9");
    std::wstring text;
    EXPECT_EQ(imp.GetCertEndDateBySN("S\xC3\xA9", text), 0);
    EXPECT_EQ(FakeToken().texts[0], L"S\xE9");
}

TEST_F(Facade, NullPinsFailInAnOrderlyWay) {
    EXPECT_EQ(imp.VeryfyUserPin(nullptr), 0);
    EXPECT_EQ(imp.ChangeUserPin(nullptr, "123456"), 0);
    EXPECT_EQ(imp.ChangeUserPin("123456", nullptr), 0);
    EXPECT_EQ(Calls(), 0);
    // With a null PIN, a code method reports a length error where the flag methods above give 0.
    EXPECT_EQ(imp.VerifyUserPinByCertName(nullptr, nullptr), 0x1005);
}

TEST_F(Facade, TextResultsStartEmptyAndListsAreJoined) {
    std::wstring text = L"stale";
    FakeToken().list = {L"A1,S1,S2", L"B2"};
    EXPECT_EQ(imp.GetUsbkeyCertList(text), 0);
    // Keys are joined with a bar because each entry already contains commas.
    EXPECT_EQ(text, L"A1,S1,S2|B2");
    FakeToken().list = {L"Alice", L"Bob", L""};
    EXPECT_EQ(imp.GetCertNameList(text), 0);
    // The empty third name is kept, which leaves the comma at the end.
    EXPECT_EQ(text, L"Alice,Bob,");
    FakeToken().list = {};
    EXPECT_EQ(imp.GetCertNameList(text), 0);
    EXPECT_EQ(text, L"");
    // One serial number is the answer; two or none give the empty text.
    FakeToken().list = {L"SN1"};
    EXPECT_EQ(imp.GetUsbkeySN(text), 0);
    EXPECT_EQ(text, L"SN1");
    FakeToken().list = {L"SN1", L"SN2"};
    EXPECT_EQ(imp.GetUsbkeySN(text), 0);
    EXPECT_EQ(text, L"");
}

TEST_F(Facade, CountsAndHasCert) {
    FakeToken().count = 2;
    // Starts at 99 so that a value left over from the caller would show in the result.
    uint32_t count = 99;
    EXPECT_EQ(imp.GetUsbkeyState(&count), 0);
    EXPECT_EQ(count, 2u) << "the count starts from 0";
    int32_t has = -1;
    EXPECT_EQ(imp.HasCert("ignored", &has), 0);
    // The return value says the call worked; the finding is in `has`, where 0 means a certificate
    // is there and 0x2023 that none is. The first argument changes nothing, not even as null.
    EXPECT_EQ(has, 0x2023);
    FakeToken().hasCert = true;
    EXPECT_EQ(imp.HasCert(nullptr, &has), 0);
    EXPECT_EQ(has, 0);
}
