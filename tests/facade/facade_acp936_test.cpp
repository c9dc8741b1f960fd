// Length checks count UTF-16 units, not ANSI bytes: with the GBK code page a
// Chinese character is two bytes but one unit.
#include <windows.h>

#include <gtest/gtest.h>

#include "facade/pellomar_win32_impl.h"
#include "fake_token.h"

namespace {
std::string Gbk(int characters) {
    std::string s;
    for (int i = 0; i < characters; ++i) s += "\xD6\xD0";  // U+4E2D in GBK
    return s;
}
}  // namespace

TEST(FacadeDoubleByteCodePage, PinLengthsCountCharacters) {
    ASSERT_EQ(GetACP(), 936u) << "run with LC_ALL=zh_CN.UTF-8";
    CPellomarWin32Impl imp;
    // Six characters (12 bytes) and nine (18 bytes) are in range; 17 are not.
    EXPECT_NE(imp.VerifyUserPinByCertName("Test User", Gbk(6).c_str()), 0x1005);
    EXPECT_EQ(FakeToken().texts[0], std::wstring(6, L'\x4E2D'));
    EXPECT_NE(imp.VerifyUserPinByCertName("Test User", Gbk(9).c_str()), 0x1005);
    EXPECT_EQ(imp.VerifyUserPinByCertName("Test User", Gbk(17).c_str()), 0x1005);
    EXPECT_EQ(imp.VerifyUserPinByCertName("Test User", Gbk(5).c_str()), 0x1005);
    int32_t out;
    EXPECT_NE(imp.GetUsbkeyInfoBySN(Gbk(16).c_str(), &out), 0x1005);
}
