// End to end through the DLL boundary only: the browser-like host loads the
// plug-in, which loads the virtual key by its bare name. One group per
// script method; every test ends with the browser's memory all given back.
// Runs with TZ=CST-8 (UTC+8, no daylight saving).
#include <gtest/gtest.h>

#include <memory>

#include "npapihost/page.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace npapihost;
using namespace vkeytest;

namespace {

// Key 0 is in the slot from the start. Key 1 begins absent and holds no certificates, so a test
// that needs two keys must insert it. Each RSA certificate shares its id with a public-key line,
// which is how its modulus is found.
const char kKeys[] =
    "token 0\nserial E2E-KEY-0001\npin 123456\n"
    "certificate sm2-sign.der id=11\ncertificate sm2-enc.der id=12\n"
    "certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa2048.modulus\n"
    "certificate rsa1024.der id=22\npublic-key id=22 modulus=rsa1024.modulus\n"
    "token 1\nserial E2E-KEY-0002\npin 111111\npresent no\n";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The key is reset and described before the plug-in opens, so a PIN changed or
        // certificates wiped by an earlier test cannot carry over.
        VK_Reset();
        Describe(kKeys);
        ASSERT_TRUE(opened.Open());
        page = opened.object;
    }
    void TearDown() override {
        // The page closes before anything is counted; what an open page still holds would
        // otherwise show up as live.
        opened.Close();
        const AllocStats s = Browser::Get().Stats();
        EXPECT_EQ(s.live, 0u) << "browser memory not given back";
        EXPECT_EQ(s.badFrees, 0u) << "double or foreign free";
        EXPECT_EQ(Browser::Get().BadReleases(), 0u);
        EXPECT_EQ(Browser::Get().LiveObjects(), 0u);
        // The streamed message is evaluated only when the expectation fails, so index 0 is never
        // read from an empty list.
        EXPECT_TRUE(Browser::Get().TrapCalls().empty()) << "called " << Browser::Get().TrapCalls()[0];
    }
    std::string Call(const char* method, const std::vector<NPVariant>& args = {}) {
        return npapihost::Call(page, method, args);
    }
    // Inserting is not enough: the monitor updates the token table later, so this waits until no
    // event is pending. A failed ASSERT here returns from this helper only, and the calling test
    // carries on.
    void SecondKeyIn() {
        ASSERT_EQ(VK_InsertToken(1), 0);
        ASSERT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }));
    }
    OpenPage opened;
    NPObject* page = nullptr;
    const std::string pin = "123456";
};

// Builds the described form of a string result, length first: "01a2" becomes string(4) "01a2".
std::string Text(const std::string& s) {
    return "string(" + std::to_string(s.size()) + ") \"" + s + "\"";
}

}  // namespace

TEST_F(EndToEnd, GetUsbkeyState) {
    EXPECT_EQ(Call("GetUsbkeyState"), "int 3");
    SecondKeyIn();
    EXPECT_EQ(Call("GetUsbkeyState"), "int 4");
    // No wait follows the removals, because the state comes from the module's slot list at the
    // time of the call, not from the monitor's table.
    VK_RemoveToken(0);
    VK_RemoveToken(1);
    EXPECT_EQ(Call("GetUsbkeyState"), "int 2");
    EXPECT_EQ(Call("GetUsbkeyState", {NullValue()}), "script error");
}

TEST_F(EndToEnd, GetUsbkeySN) {
    // The raw result is needed to check length and terminator, so the test must release it itself
    // or TearDown counts it as live.
    CallResult r = Invoke(page, "GetUsbkeySN");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.type, NPVariantType_String);
    // The serial has 12 characters and is padded with 4 blanks to 16. The next check also needs a
    // NUL after the counted bytes.
    EXPECT_EQ(r.value.value.stringValue.UTF8Length, 16u);
    EXPECT_STREQ(r.value.value.stringValue.UTF8Characters, "E2E-KEY-0001    ");
    r.Release();
    SecondKeyIn();
    EXPECT_EQ(Call("GetUsbkeySN"), Text(""));
    EXPECT_EQ(Call("GetUsbkeySN", {StringValue(pin)}), "script error");
}

TEST_F(EndToEnd, CertificateTexts) {
    EXPECT_EQ(Call("GetCertSn"), Text("01a2"));
    EXPECT_EQ(Call("GetCertSnNew", {StringValue("SM2Sign")}), Text("01a2"));
    EXPECT_EQ(Call("GetCertSnNew", {StringValue("SM2Enc")}), Text("008f12"));
    EXPECT_EQ(Call("GetCertSnNew", {StringValue("RSA2048")}), Text("2048"));
    EXPECT_EQ(Call("GetCertSnNew", {StringValue("RSA1024")}), Text("1024"));
    // Null asks for no particular kind and gets the SM2 signing certificate, as GetCertSn does;
    // leaving the argument out is an error.
    EXPECT_EQ(Call("GetCertSnNew", {NullValue()}), Text("01a2"));
    EXPECT_EQ(Call("GetCertSnNew"), "script error");
    EXPECT_EQ(Call("GetCertSnNew", {IntValue(1)}), "script error");
    const std::string dn = Call("GetCertDN", {IntValue(1), IntValue(2), IntValue(3)});
    EXPECT_EQ(dn.compare(0, 14, "string(32) \"CN"), 0) << dn;  // Wine quotes the spaced CN
    // The SM2 signing certificate answers for no particular kind: valid from
    // 2026-01-01 00:00:00 UTC to 2030-12-31 15:59:59 UTC, here at UTC+8.
    EXPECT_EQ(Call("GetCertBeginDate"), Text("20260101080000"));
    // 15:59:59 plus eight hours is 23:59:59 on the same day; another time zone would break both
    // date checks.
    EXPECT_EQ(Call("GetCertEndDate"), Text("20301231235959"));
    SecondKeyIn();
    for (const char* method : {"GetCertDN", "GetCertSn", "GetCertBeginDate", "GetCertEndDate"})
        EXPECT_EQ(Call(method), Text("")) << method << " with two keys";
}

TEST_F(EndToEnd, VeryfyUserPin) {
    EXPECT_EQ(Call("VeryfyUserPin", {StringValue(pin)}), "bool true");
    // The repeat meets the login left by the first call, which has to be logged out before a new
    // login can succeed.
    EXPECT_EQ(Call("VeryfyUserPin", {StringValue(pin)}), "bool true");
    EXPECT_EQ(Call("VeryfyUserPin", {StringValue("000000")}), "bool false");
    EXPECT_EQ(Call("VeryfyUserPin", {NullValue()}), "bool false");
    EXPECT_EQ(Call("VeryfyUserPin"), "script error");
    EXPECT_EQ(Call("VeryfyUserPin", {IntValue(123456)}), "script error");
    // One session may stay open, kept by the verification; repeated and refused calls must not add
    // more.
    EXPECT_LE(VK_OpenSessionCount(), 1u);
}

TEST_F(EndToEnd, ChangeUserPin) {
    EXPECT_EQ(Call("ChangeUserPin", {StringValue("000000"), StringValue("654321")}), "bool false");
    // Succeeding with the old PIN also shows that the refused change above left it in place.
    EXPECT_EQ(Call("ChangeUserPin", {StringValue(pin), StringValue("654321")}), "bool true");
    char stored[32];
    VK_GetUserPin(0, stored, sizeof(stored));
    EXPECT_STREQ(stored, "654321");
    EXPECT_EQ(Call("VeryfyUserPin", {StringValue("654321")}), "bool true");
    EXPECT_EQ(Call("ChangeUserPin", {StringValue(pin)}), "script error");
    EXPECT_EQ(Call("ChangeUserPin", {StringValue(pin), BoolValue(true)}), "script error");
}

TEST_F(EndToEnd, KeyInit) {
    EXPECT_EQ(Call("KeyInit", {IntValue(735904)}), "script error");
    EXPECT_EQ(Call("KeyInit"), "script error");
    // Null selects the PIN 735904, as the stored value shows, while the same digits passed as an
    // integer are refused.
    EXPECT_EQ(Call("KeyInit", {NullValue()}), "int 1");
    char stored[32];
    VK_GetUserPin(0, stored, sizeof(stored));
    EXPECT_STREQ(stored, "735904");
    EXPECT_EQ(Call("GetCertSn"), Text("")) << "the key holds no certificates now";
    EXPECT_EQ(Call("KeyInit", {StringValue("24681357")}), "int 1");
    EXPECT_EQ(Call("VeryfyUserPin", {StringValue("24681357")}), "bool true");
    SecondKeyIn();
    EXPECT_EQ(Call("KeyInit", {NullValue()}), "int 0") << "two keys: nothing is sent";
}

TEST_F(EndToEnd, UninstWithoutTheMiddleware) {
    EXPECT_EQ(Call("Uninst"), "int 0");
    // A null still counts as an argument, so a method that takes none refuses it.
    EXPECT_EQ(Call("Uninst", {NullValue()}), "script error");
}

TEST_F(EndToEnd, GetCtrlVersion) {
    CallResult r = Invoke(page, "GetCtrlVersion", {BoolValue(true)});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.value.stringValue.UTF8Length, 7u);
    EXPECT_EQ(r.Describe(), Text("1,0,0,1"));
    r.Release();
}

TEST_F(EndToEnd, ObjectAfterDestroyAndTwoInstances) {
    // This local is destroyed when the test body ends, before TearDown counts live objects.
    EmbeddedObject other(opened.library);
    ASSERT_EQ(other.New(), NPERR_NO_ERROR);
    ASSERT_NE(other.Object(), nullptr);
    EXPECT_NE(other.Object(), page);
    NPObject* kept = page;
    Browser::Get().RetainObject(kept);  // the page script still holds the object
    opened.embed->Destroy();
    EXPECT_EQ(npapihost::Call(kept, "GetUsbkeyState"), "int 3") << "used after NPP_Destroy";
    EXPECT_EQ(npapihost::Call(other.Object(), "VeryfyUserPin", {StringValue(pin)}), "bool true");
    // Balances the retain made before Destroy; without it TearDown would find a live object.
    Browser::Get().ReleaseObject(kept);
}
