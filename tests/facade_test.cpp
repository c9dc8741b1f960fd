// Argument conversion and length checks of the key-operation facade. The
// lengths count UTF-16 units of the converted text, not bytes.
#include <gtest/gtest.h>

#include "facade/pellomar_win32_impl.h"

namespace {

std::string Repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// U+00E9 in UTF-8: two bytes per character.
const std::string kEAcuteUtf8 = "\xC3\xA9";

}  // namespace

// The return value 1 means success here, whereas the by-name and serial operations return 0 or an
// error code.
TEST(Facade, PlatformIsAlwaysReady) {
    CPellomarWin32Impl imp;
    uint32_t out = 0;
    EXPECT_EQ(imp.GetPlatformReady(&out), 1);
    EXPECT_EQ(out, 1u);
}

TEST(Facade, PinLengthChecksOfTheByNameOperations) {
    CPellomarWin32Impl imp;
    // The limits are 6 and 16, both included, so the cases sit on each limit and one step outside
    // it, with the empty PIN as the extreme.
    const struct {
        std::string pin;
        bool inRange;
    } cases[] = {{"12345", false},
                 {"123456", true},
                 {std::string(16, '7'), true},
                 {std::string(17, '7'), false},
                 {"", false}};
    for (const auto& c : cases) {
        // Names the PIN in any failure below, since the same eight expectations serve all five
        // cases.
        SCOPED_TRACE(c.pin);
        const int byName = imp.VerifyUserPinByCertName("Test User", c.pin.c_str());
        const int login = imp.LoginByCertName("Test User", c.pin.c_str());
        const int change = imp.ChangeUserPinByCertName("Test User", c.pin.c_str(), "123456");
        // The new PIN is checked as well as the old one, so each takes a turn as the varied
        // argument while the other stays valid.
        const int changeNew = imp.ChangeUserPinByCertName("Test User", "123456", c.pin.c_str());
        // In range, the test demands only that the length check did not object. The final code
        // depends on the token behind the facade and is left open.
        if (c.inRange) {
            EXPECT_NE(byName, 0x1005);
            EXPECT_NE(login, 0x1005);
            EXPECT_NE(change, 0x1005);
            EXPECT_NE(changeNew, 0x1005);
        } else {
            EXPECT_EQ(byName, 0x1005);
            EXPECT_EQ(login, 0x1005);
            EXPECT_EQ(change, 0x1005);
            EXPECT_EQ(changeNew, 0x1005);
        }
    }
}

TEST(Facade, SerialLengthIsCheckedBeforeTheKey) {
    CPellomarWin32Impl imp;
    int32_t out = -1;
    EXPECT_EQ(imp.GetUsbkeyInfoBySN("", &out), 0x1005);
    EXPECT_EQ(imp.GetUsbkeyInfoBySN(nullptr, &out), 0x1005);
    EXPECT_EQ(imp.GetUsbkeyInfoBySN(std::string(17, 'S').c_str(), &out), 0x1005);
    // Sixteen characters pass the length check, so the call gets as far as the token and returns
    // 0x1003 instead of 0x1005.
    EXPECT_EQ(imp.GetUsbkeyInfoBySN(std::string(16, 'S').c_str(), &out), 0x1003);
    // None of the four failed calls may write to the out parameter; it still holds its starting
    // value.
    EXPECT_EQ(out, -1);
}

TEST(Facade, NullPinsFailInAnOrderlyWay) {
    CPellomarWin32Impl imp;
    EXPECT_EQ(imp.VeryfyUserPin(nullptr), 0);
    EXPECT_EQ(imp.ChangeUserPin(nullptr, "123456"), 0);
    EXPECT_EQ(imp.ChangeUserPin("123456", nullptr), 0);
    // With both arguments null the answer is the length error, the same as for an empty PIN.
    EXPECT_EQ(imp.VerifyUserPinByCertName(nullptr, nullptr), 0x1005);
}

TEST(Facade, NoKeyResults) {
    CPellomarWin32Impl imp;
    std::wstring text = L"stale";
    // The return value is 0 even though there is no certificate to describe, so a caller learns of
    // the failure only from the emptied text.
    EXPECT_EQ(imp.GetCertDN(text, -1), 0);
    EXPECT_EQ(text, L"");
    text = L"stale";
    // Unlike GetCertDN, this passes the code on, but it empties the stale text in the same way.
    EXPECT_EQ(imp.GetCertSn(text, -1), 0x1003);
    EXPECT_EQ(text, L"");
    uint32_t count = 99;
    EXPECT_EQ(imp.GetUsbkeyState(&count), 0);
    // Having no key is a valid count of 0 and not an error, and the caller's 99 must be
    // overwritten.
    EXPECT_EQ(count, 0u);
    int32_t has = -1;
    EXPECT_EQ(imp.HasCert("x", &has), 0);
    EXPECT_EQ(has, 0x2023);
}

// Under the UTF-8 reading a PIN of nine two-byte characters is nine units
// (in range) though it has eighteen bytes.
TEST(Facade, Utf8NameAndPinLengthsCountUnits) {
    CPellomarWin32Impl imp;
    const std::string name = Repeat(kEAcuteUtf8, 3);
    EXPECT_NE(imp.VerifyUserPinByCertName(name.c_str(), "123456"), 0x1005);
}
