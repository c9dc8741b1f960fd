/*
 * Checks the conversions between UTF-16 text and code-page bytes in both directions, then the
 * 32-byte field filled from UTF-16 text. The conversions end their result at the first NUL. The
 * field counts UTF-8 bytes, not characters: shorter text is padded with blanks, longer text is
 * refused whole.
 */
#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "text/text_convert.h"

TEST(ToMultiByte, EmptyTextGivesEmptyString) { EXPECT_EQ(ToMultiByte(L"", CP_UTF8), ""); }

TEST(ToMultiByte, StopsAtEmbeddedNul) {
    // The length of 5 puts the NUL and the characters after it into the string; built from the
    // literal alone, it would end at AB.
    const std::wstring text(L"AB\0CD", 5);
    EXPECT_EQ(ToMultiByte(text, CP_UTF8), "AB");
    EXPECT_EQ(ToMultiByte(text, CP_ACP), "AB");
}

TEST(ToMultiByte, SurrogatePairBecomesFourUtf8Bytes) {
    const std::wstring text = L"\xD83D\xDE00";  // U+1F600
    EXPECT_EQ(ToMultiByte(text, CP_UTF8), "\xF0\x9F\x98\x80");
}

TEST(ToWide, EmptyStringGivesEmptyText) { EXPECT_EQ(ToWide("", CP_ACP), L""); }

TEST(ToWide, ConvertsWholeInputButEndsAtFirstNul) {
    const std::string bytes("\x41\x42\x00\x43\x44", 5);
    EXPECT_EQ(ToWide(bytes, CP_ACP), L"AB");
}

TEST(ToWide, Utf8RoundTrip) {
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9";  // 中文 café
    const std::wstring wide = ToWide(utf8, CP_UTF8);
    EXPECT_EQ(wide, L"\x4E2D\x6587 caf\xE9");
    EXPECT_EQ(ToMultiByte(wide, CP_UTF8), utf8);
}

class PaddedField : public ::testing::Test {
protected:
    // The field takes 32 bytes and the 33rd is a guard: with x everywhere beforehand, a write past
    // the end or into a refused field shows.
    void SetUp() override { std::memset(field, 'x', sizeof(field)); }
    char field[33];
};

TEST_F(PaddedField, EmptyTextGivesThirtyTwoBlanks) {
    EXPECT_TRUE(ToPaddedUtf8Field(field, L""));
    EXPECT_EQ(std::string(field, 32), std::string(32, ' '));
    EXPECT_EQ(field[32], 'x');  // no terminator is written
}

TEST_F(PaddedField, ShortTextIsBlankPadded) {
    EXPECT_TRUE(ToPaddedUtf8Field(field, L"QRBank_UKey"));
    EXPECT_EQ(std::string(field, 32), "QRBank_UKey" + std::string(21, ' '));
}

TEST_F(PaddedField, ThirtyTwoUtf8BytesFillTheField) {
    // 10 three-byte characters + 2 ASCII = 32 bytes
    const std::wstring text = std::wstring(10, L'\x4E2D') + L"ab";
    EXPECT_TRUE(ToPaddedUtf8Field(field, text.c_str()));
    EXPECT_EQ(std::string(field, 32), ToMultiByte(text, CP_UTF8));
    EXPECT_EQ(field[32], 'x');
}

TEST_F(PaddedField, ThirtyThreeBytesAreRefusedAndFieldUntouched) {
    // 10 * 3 + 3 = 33 bytes, one too many; the text is not cut to fit.
    const std::wstring text = std::wstring(10, L'\x4E2D') + L"abc";
    EXPECT_FALSE(ToPaddedUtf8Field(field, text.c_str()));
    EXPECT_EQ(std::string(field, 33), std::string(33, 'x'));
}
