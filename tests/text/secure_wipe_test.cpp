// Wiping a text that may hold a PIN: every byte of it, for ANSI and UTF-16
// texts alike. clear() keeps the buffer, so what the wipe left is read there.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "text/secure_wipe.h"

namespace {

// The bytes of the text's first `bytes` bytes that are not zero.
template <class S>
size_t BytesLeft(const S& wiped, const void* buffer, size_t bytes) {
    EXPECT_TRUE(wiped.empty());
    EXPECT_EQ(static_cast<const void*>(wiped.data()), buffer) << "the buffer was not kept";
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    size_t left = 0;
    for (size_t i = 0; i < bytes; ++i) left += p[i] != 0;
    return left;
}

}  // namespace

TEST(SecureWipe, EveryByteOfAnAnsiAndAWideText) {
    // Sixteen characters: past the strings' own small buffers, on the heap.
    std::string ansi("1357924680135792");
    const void* ansiBuffer = ansi.data();
    const size_t ansiBytes = ansi.size() * sizeof(ansi[0]);
    SecureWipe(ansi);
    EXPECT_EQ(BytesLeft(ansi, ansiBuffer, ansiBytes), 0u);

    std::wstring wide(L"1357924680135792");
    const void* wideBuffer = wide.data();
    const size_t wideBytes = wide.size() * sizeof(wide[0]);
    SecureWipe(wide);
    EXPECT_EQ(BytesLeft(wide, wideBuffer, wideBytes), 0u) << "a UTF-16 PIN wiped only in part";
}
