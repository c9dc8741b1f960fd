// The Linux side of the platform seam where the token service leans on it:
// the monitor's signals, its thread, the text conversions of the key's
// fields and PINs.
#include <atomic>

#include <gtest/gtest.h>

#include "text/text_convert.h"
#include "token/monitor_thread.h"
#include "token/waitable_event.h"

TEST(WaitableEvent, ManualStaysSetAutoResetsWaitsAreBounded) {
    WaitableEvent stop(true), wake(false);
    ASSERT_TRUE(stop.valid() && wake.valid());
    const uint32_t start = TickMs();
    EXPECT_EQ(wake.Wait(50), WaitableEvent::kTimedOut);
    EXPECT_GE(TickMs() - start, 50u);
    stop.Set();
    wake.Set();
    EXPECT_EQ(stop.Wait(0), WaitableEvent::kSet);
    EXPECT_EQ(stop.Wait(0), WaitableEvent::kSet) << "a stop signal stays set";
    EXPECT_TRUE(stop.IsSet());
    EXPECT_EQ(wake.Wait(0), WaitableEvent::kSet);
    EXPECT_EQ(wake.Wait(0), WaitableEvent::kTimedOut) << "a wake-up is taken once";
}

TEST(MonitorThread, RunsTheBodyAndIsJoined) {
    std::atomic<int> ran(0);
    WaitableEvent done(true);
    struct Arg {
        std::atomic<int>* ran;
        WaitableEvent* done;
    } arg{&ran, &done};
    MonitorThread thread;
    ASSERT_TRUE(thread.Start(
        [](void* a) {
            Arg* arg = static_cast<Arg*>(a);
            ++*arg->ran;
            arg->done->Set();
        },
        &arg));
    ASSERT_EQ(done.Wait(5000), WaitableEvent::kSet);
    thread.Join(5000);
    EXPECT_EQ(ran.load(), 1);
}

TEST(TextConvert, Utf8BothWaysEndingAtNul) {
    EXPECT_EQ(ToWide("SN\xE5\xBC\xA0 1", CP_ACP), L"SN\x5F20 1");
    EXPECT_EQ(ToMultiByte(L"\x5F20\x4E09", CP_ACP), "\xE5\xBC\xA0\xE4\xB8\x89");
    EXPECT_EQ(ToWide(std::string("ab\0cd", 5), CP_ACP), L"ab");
    EXPECT_EQ(ToWide("a\xFF" "b\xE5\xBC", CP_ACP), L"a\xFFFD" L"b\xFFFD\xFFFD") << "bytes that are not UTF-8";
    EXPECT_EQ(ToWide("\xC0\x80", CP_ACP), L"\xFFFD\xFFFD") << "an overlong NUL is no NUL";
    EXPECT_EQ(ToMultiByte(L"\x1F600", CP_UTF8), "\xF0\x9F\x98\x80");
    char field[32];
    EXPECT_TRUE(ToPaddedUtf8Field(field, L"QRBank_UKey"));
    EXPECT_EQ(std::string(field, 32), "QRBank_UKey" + std::string(21, ' '));
    EXPECT_FALSE(ToPaddedUtf8Field(field, std::wstring(11, L'\x5F20').c_str())) << "33 bytes";
}
