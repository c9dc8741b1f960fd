// PIN verification, PIN change and key initialisation against the virtual
// key, through the facade (the PIN texts as script hands them over).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "facade/pellomar_win32_impl.h"
#include "freed_blocks.h"
#include "token/token.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace vkeytest;

namespace {

// Each test of the fixture below starts from this key, and several checks draw on its numbers:
// three wrong PINs lock it, two certificates give the count of 2, firmware 2.7 comes back as
// record bytes 2 and 7, and the first and third memory figures, 65536 and 32768, are the ones key
// initialisation sends.
const char kKey[] =
    "token 0\nserial PIN-KEY\nlabel \"Old Label\"\npin 123456\npin-tries 3\nfirmware 2.7\n"
    "memory 65536 40000 32768 20000\n"
    "certificate sm2-sign.der id=11\ncertificate rsa2048.der id=21\n"
    "public-key id=21 modulus=rsa2048.modulus\n";

// Reads the PIN straight from the virtual key in slot 0, so a test can compare what the key holds
// with what a call answered.
std::string UserPin() {
    char pin[64] = {};
    VK_GetUserPin(0, pin, sizeof(pin));
    return pin;
}

class PinOperations : public ::testing::Test {
protected:
    // The key is described before Instance() so that enumeration finds it, and the call counts are
    // reset last so that calls made while loading do not show up in a test's counts.
    void SetUp() override {
        VK_Reset();
        Describe(kKey);
        t = CToken::Instance();
        VK_ResetCallCounts();
    }
    CToken* t = nullptr;
    CPellomarWin32Impl facade;
};

}  // namespace

TEST_F(PinOperations, NothingIsSentUnlessExactlyOneKeyIsPresent) {
    // Slot 1 joins the key from SetUp, making two. The token service gives 0x1003 for two keys and
    // for none, while the facade turns the same refusal into 0. The counts are never reset in
    // between, so the zeros at the end cover both situations.
    Describe(std::string(kKey) + "token 1\nserial SECOND\npin 123456\n");
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), 0x1003);
    EXPECT_EQ(t->ChangeUserPin(L"123456", L"654321"), 0x1003);
    EXPECT_EQ(t->KeyInit(L"123456"), 0x1003);
    EXPECT_EQ(facade.KeyInit(nullptr), 0);
    VK_RemoveToken(0);
    VK_RemoveToken(1);
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), 0x1003);
    EXPECT_EQ(VK_CallCount("C_Login"), 0u);
    EXPECT_EQ(VK_CallCount("C_SetPIN"), 0u);
    EXPECT_EQ(VK_CallCount("AUX_1"), 0u);
    EXPECT_EQ(VK_CallCount("C_OpenSession"), 0u);
}

TEST_F(PinOperations, VerifyRightPinTwiceAndAWrongOne) {
    // The facade answers 1 for success and 0 for failure; the token service answers 0 for success
    // and otherwise an error code. The tests call the service directly where the exact code
    // matters.
    EXPECT_EQ(facade.VeryfyUserPin("123456"), 1);
    EXPECT_EQ(VK_IsLoggedIn(0), 1) << "the login stays in force";
    EXPECT_EQ(facade.VeryfyUserPin("123456"), 1) << "the second logs out first";
    EXPECT_EQ(t->VeryfyUserPin(L"000000"), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(VK_IsLoggedIn(0), 0);
    EXPECT_EQ(UserPin(), "123456");
}

TEST_F(PinOperations, ALockedPinShowsAsTheModulesAnswer) {
    // These three failures use up pin-tries 3, so even the right PIN is refused next. The by-name
    // call reports the lock as 0x1004, the code it also gives for a wrong PIN.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(facade.VeryfyUserPin("000000"), 0);
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), static_cast<int>(CKR_PIN_LOCKED));
    EXPECT_EQ(facade.VerifyUserPinByCertName("Test User", "123456"), 0x1004);
}

TEST_F(PinOperations, AHundredVerificationsKeepOneSessionOpen) {
    // With room for only 16 sessions, leaking one per verification would make the loop fail long
    // before its hundredth round.
    ASSERT_EQ(VK_SetSessionLimit(16), 0);
    const unsigned long before = VK_OpenSessionCount();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(facade.VeryfyUserPin("123456"), 1) << "verification " << i;
    EXPECT_EQ(VK_OpenSessionCount(), before + 1);
    EXPECT_EQ(VK_IsLoggedIn(0), 1);
    EXPECT_EQ(facade.VeryfyUserPin("000000"), 0);
    // At most, not exactly: after a failure the kept session may stay open or be closed, but no
    // further one may be added.
    EXPECT_LE(VK_OpenSessionCount(), before + 1) << "a failed verification left its session";
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(facade.VerifyUserPinByCertName("Test User", "123456"), 0) << i;
    EXPECT_EQ(VK_OpenSessionCount(), before + 1);
}

TEST_F(PinOperations, ChangeUserPin) {
    EXPECT_EQ(facade.ChangeUserPin("000000", "654321"), 0);
    EXPECT_EQ(UserPin(), "123456") << "a wrong old PIN changes nothing";
    EXPECT_EQ(facade.ChangeUserPin("123456", "654321"), 1);
    EXPECT_EQ(UserPin(), "654321");
    EXPECT_EQ(VK_OpenSessionCount(), 0u) << "the change closes its session";
    EXPECT_EQ(facade.VeryfyUserPin("654321"), 1);
}

TEST_F(PinOperations, ByCertificateName) {
    const unsigned long before = VK_OpenSessionCount();
    // The old PIN is checked by a login first, so a wrong one ends the call before C_SetPIN is
    // reached.
    EXPECT_EQ(facade.ChangeUserPinByCertName("Test User", "000000", "654321"), 0x1004);
    EXPECT_EQ(VK_CallCount("C_SetPIN"), 0u);
    EXPECT_EQ(VK_OpenSessionCount(), before);
    // An unknown certificate name has two codes: 0x1003 when changing, 0x2008 when verifying.
    EXPECT_EQ(facade.ChangeUserPinByCertName("Nobody", "123456", "654321"), 0x1003);
    EXPECT_EQ(facade.VerifyUserPinByCertName("Nobody", "123456"), 0x2008);
    EXPECT_EQ(facade.ChangeUserPinByCertName("Test User", "123456", "65"), 0x1005);
    EXPECT_EQ(facade.ChangeUserPinByCertName("Test User", "123456", "654321"), 0);
    EXPECT_EQ(UserPin(), "654321");
    // One C_SetPIN call is made to fail after the login has succeeded, which gives 0x1007 instead
    // of 0x1004. The login that follows shows 654321 is still the PIN.
    ASSERT_EQ(VK_FailCalls("C_SetPIN", 0, 1, CKR_PIN_INVALID), 0);
    EXPECT_EQ(facade.ChangeUserPinByCertName("Test User", "654321", "111111"), 0x1007);
    EXPECT_EQ(facade.LoginByCertName("Test User", "654321"), 0);
    EXPECT_EQ(VK_IsLoggedIn(0), 1);
}

TEST_F(PinOperations, PinsAreSentAsTheirAnsiBytes) {
    // Six characters that the ANSI code page (1252 here) gives as one byte each.
    Describe("token 0\nserial ANSI\npin \"\\xE9\\xE9\\xE9\\xE9\\xE9\\xE9\"\n");
    // Here 0 is the service's success; the 0 expected from the facade just below is a failure.
    EXPECT_EQ(t->VeryfyUserPin(std::wstring(6, L'\xE9')), 0);
    // Script hands UTF-8 over, which the facade reads as ANSI: 12 bytes.
    EXPECT_EQ(facade.VeryfyUserPin("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), 0);
    EXPECT_EQ(facade.VeryfyUserPin("\xE9\xE9\xE9\xE9\xE9\xE9"), 1);
}

TEST_F(PinOperations, KeyInitSendsTheRecordTheModuleExpects) {
    uint32_t certs = 0;
    ASSERT_EQ(t->GetCertCount(&certs), 0);
    ASSERT_EQ(certs, 2u);
    // Logging in first leaves a session open, so the later check for zero sessions has something
    // to prove.
    ASSERT_EQ(facade.VeryfyUserPin("123456"), 1);
    EXPECT_EQ(facade.KeyInit(nullptr), 1);
    unsigned char raw[51];
    char label[33], text[64], pin[64];
    ASSERT_EQ(VK_LastKeyInitRecord(raw, label, text, pin, sizeof(text)), 0);
    EXPECT_EQ(raw[0], 2);
    EXPECT_EQ(raw[1], 7);
    // The name's 11 characters plus 21 spaces fill a 32-character label; the buffer's 33rd place
    // is for the terminator.
    EXPECT_EQ(std::string(label), "QRBank_UKey" + std::string(21, ' '));
    EXPECT_STREQ(text, "dunvel");
    EXPECT_STREQ(pin, "735904") << "no PIN from the page: the default user PIN";
    const unsigned char fixed[4] = {0, 6, 6, 0};
    EXPECT_EQ(std::memcmp(raw + 18, fixed, 4), 0);
    unsigned int publicMemory = 0, privateMemory = 0;
    std::memcpy(&publicMemory, raw + 22, 4);
    std::memcpy(&privateMemory, raw + 26, 4);
    EXPECT_EQ(publicMemory, 65536u);
    EXPECT_EQ(privateMemory, 32768u);
    for (int i = 30; i < 51; ++i) EXPECT_EQ(raw[i], 0) << "byte " << i;
    for (int i = 6; i < 10; ++i) EXPECT_EQ(raw[i], 0) << "byte " << i;
    EXPECT_EQ(UserPin(), "735904");
    EXPECT_EQ(VK_OpenSessionCount(), 0u) << "all sessions of the slot closed";
    // The key holds no certificates now.
    EXPECT_EQ(t->GetCertCount(&certs), 0x2016);
    // Starting from a non-empty string shows that the call clears its output when there are no
    // names.
    std::wstring names = L"stale";
    EXPECT_EQ(facade.GetCertNameList(names), 0);
    EXPECT_EQ(names, L"");
    EXPECT_EQ(facade.KeyInit("24681357"), 1);
    EXPECT_EQ(UserPin(), "24681357");
}

TEST_F(PinOperations, KeyInitRefusedByTheModule) {
    // After a successful initialisation GetCertCount answers 0x2016; after this refused one it
    // must still answer 0 with both certificates.
    ASSERT_EQ(VK_FailCalls("AUX_1", 0, 1, CKR_DEVICE_ERROR), 0);
    EXPECT_EQ(t->KeyInit(L"123456"), 0x1003);
    uint32_t certs = 0;
    EXPECT_EQ(t->GetCertCount(&certs), 0);
    EXPECT_EQ(certs, 2u) << "the record is left as it was";
}

TEST(PinCopies, AreWipedBeforeTheirMemoryGoesBack) {
    // Sixteen characters: too long for a string's own small buffer, so every
    // copy the facade (UTF-16) and the token service (ANSI bytes) make lives
    // in a heap block of its own, looked at when it is freed.
    const char* kKeyPin = "1357924680135792";
    const char* kNewPin = "2468013579246801";
    const char* kThirdPin = "9753108642097531";
    const char* kInitPin = "8642097531086420";
    VK_Reset();
    Describe(std::string("token 0\nserial WIPE\npin ") + kKeyPin + "\ncertificate sm2-sign.der\n");
    CPellomarWin32Impl facade;
    CToken::Instance();
    {
        // The watch sees what it is meant to: a copy freed without a wipe.
        WatchFreedBlocksFor({kKeyPin});
        { std::string unwiped(kKeyPin); }
        { std::wstring unwiped(kKeyPin, kKeyPin + 16); }
        StopWatchingFreedBlocks();
        ASSERT_EQ(FreedBlocksWithAnsi(), 1u);
        ASSERT_EQ(FreedBlocksWithUtf16(), 1u);
    }
    // The order matters, because each case needs the PIN left by the one before: 1357... is
    // changed to 2468..., verified, changed by name to 9753..., and finally replaced by KeyInit
    // with 8642...
    const struct {
        const char* what;
        std::function<int()> call;
        int answer;
    } cases[] = {
        {"VeryfyUserPin", [&] { return facade.VeryfyUserPin(kKeyPin); }, 1},
        {"ChangeUserPin", [&] { return facade.ChangeUserPin(kKeyPin, kNewPin); }, 1},
        {"VerifyUserPinByCertName", [&] { return facade.VerifyUserPinByCertName("Test User", kNewPin); }, 0},
        {"ChangeUserPinByCertName",
         [&] { return facade.ChangeUserPinByCertName("Test User", kNewPin, kThirdPin); }, 0},
        {"KeyInit", [&] { return facade.KeyInit(kInitPin); }, 1},
    };
    for (const auto& c : cases) {
        // All four PINs are watched in every case, so a leftover copy of an old PIN counts as well
        // as one of a new PIN. Watching stops before the checks, keeping their own allocations out
        // of the counts.
        WatchFreedBlocksFor({kKeyPin, kNewPin, kThirdPin, kInitPin});
        const int answer = c.call();
        StopWatchingFreedBlocks();
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(FreedBlocksWithAnsi(), 0u) << c.what << ": PIN bytes left in freed memory";
        EXPECT_EQ(FreedBlocksWithUtf16(), 0u) << c.what << ": a UTF-16 PIN left in freed memory";
    }
    EXPECT_EQ(UserPin(), kInitPin);
}

TEST(PinOperationsBeforeTheMonitor, AKeyCountedButNotYetRecorded) {
    VK_Reset();
    Describe("token 0\nserial LATE\npin 123456\n");
    // The fixture is not used here because the failure must be in place before Instance()
    // enumerates the key.
    ASSERT_EQ(VK_FailCalls("C_GetTokenInfo", 0, 1, CKR_DEVICE_ERROR), 0);
    CToken* t = CToken::Instance();  // enumeration makes no record
    // The key is present, so KeyInit gets past the count of keys and fails for want of a record,
    // with a different code from the 0x1003 of the other two calls.
    EXPECT_EQ(t->KeyInit(L"123456"), static_cast<int>(CKR_TOKEN_NOT_PRESENT));
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), 0x1003);
    EXPECT_EQ(t->ChangeUserPin(L"123456", L"654321"), 0x1003);
}
