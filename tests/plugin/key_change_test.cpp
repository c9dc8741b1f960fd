// The native host's wait for key changes (QRB_WaitKeyChange), through the
// built DLL loaded as the host loads it: the wait on a thread of its own,
// the key inserted and removed on the virtual key while it waits, what the
// key now is asked through the script methods on the page's thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "npapihost/page.h"
#include "plugin/key_change.h"
#include "token/owned_handle.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace npapihost;
using namespace vkeytest;

namespace {

typedef long(__stdcall* WaitKeyChangeFunc)(uint32_t, uint32_t, void*, uint32_t*);

// One QRB_WaitKeyChange on a thread of its own; Finish joins it (bounded).
class Waiter {
public:
    Waiter(WaitKeyChangeFunc wait, uint32_t seen, uint32_t timeoutMs, HANDLE cancel)
        : m_wait(wait), m_seen(seen), m_timeoutMs(timeoutMs), m_cancel(cancel) {
        m_started.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
        WaitForSingleObject(m_started.get(), 10000);
    }
    ~Waiter() { Finish(); }
    // True once the wait has answered, within timeoutMs.
    bool Finish(DWORD timeoutMs = 20000) {
        return m_thread && WaitForSingleObject(m_thread.get(), timeoutMs) == WAIT_OBJECT_0;
    }
    bool Answered() { return m_thread && WaitForSingleObject(m_thread.get(), 0) == WAIT_OBJECT_0; }
    long answer = -1;
    uint32_t now = 0xDEADBEEF;

private:
    static DWORD WINAPI Run(void* self) {
        Waiter* w = static_cast<Waiter*>(self);
        SetEvent(w->m_started.get());
        w->answer = w->m_wait(w->m_seen, w->m_timeoutMs, w->m_cancel, &w->now);
        return 0;
    }
    WaitKeyChangeFunc m_wait;
    uint32_t m_seen, m_timeoutMs;
    HANDLE m_cancel;
    OwnedHandle m_started, m_thread;
};

class KeyChange : public ::testing::Test {
protected:
    void Open(const std::string& description) {
        VK_Reset();
        Describe(description);
        ASSERT_TRUE(page.Open());
        wait = reinterpret_cast<WaitKeyChangeFunc>(
            reinterpret_cast<void*>(GetProcAddress(page.library.Module(), "QRB_WaitKeyChange")));
        ASSERT_NE(wait, nullptr);
        cancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    // The count now, read without waiting.
    uint32_t Count() {
        uint32_t now = 0;
        EXPECT_EQ(wait(0xFFFFFFFFu, 0, nullptr, &now), QRB_KEY_CHANGED);
        uint32_t again = 0;
        EXPECT_EQ(wait(now, 0, nullptr, &again), QRB_KEY_CHANGE_TIMEOUT);
        EXPECT_EQ(again, now);
        return now;
    }

    // The count once the monitor has handled what the module reported: no
    // event pending, and the count holding still over a few of its polls
    // (the module counts a key gone before the monitor files the removal).
    uint32_t SettledCount() {
        EXPECT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }));
        uint32_t seen = Count();
        for (int i = 0; i < 50; ++i) {
            uint32_t now = 0;
            if (wait(seen, 300, nullptr, &now) == QRB_KEY_CHANGE_TIMEOUT) break;
            seen = now;
        }
        return seen;
    }

    OpenPage page;
    WaitKeyChangeFunc wait = nullptr;
    OwnedHandle cancel;
};

const char kOneKey[] = "token 0\nserial KEY-A\npin 123456\n";
// A key as slow as real ones: its object search takes 300 ms.
const char kSlowKey[] = "latency C_FindObjects 300\ntoken 0\nserial KEY-S\npin 123456\ncertificate sm2-sign.der\n";

}  // namespace

TEST_F(KeyChange, ExportedByNameAtOrdinalFiveAndRefusesANullCount) {
    Open(kOneKey);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(page.library.Module(), MAKEINTRESOURCEA(5))),
              reinterpret_cast<void*>(wait));
    EXPECT_EQ(wait(0, 0, nullptr, nullptr), QRB_KEY_CHANGE_BAD_ARGS);
}

// Each removal and insertion, made while a wait blocks on another thread,
// ends that wait with a new count; the script methods then tell the key as
// it now is.
TEST_F(KeyChange, EachRemovalAndInsertionEndsAWaitOnAnotherThread) {
    Open(kOneKey);
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3");
    const struct {
        const char* what;
        int (*act)();
        const char* state;
        const char* serial;
    } steps[] = {
        {"removed", [] { return VK_RemoveToken(0); }, "int 2", "string(0) \"\""},
        {"inserted", [] { return VK_InsertToken(0); }, "int 3", "string(16) \"KEY-A           \""},
        {"removed again", [] { return VK_RemoveToken(0); }, "int 2", "string(0) \"\""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const uint32_t seen = SettledCount();
        Waiter waiter(wait, seen, 20000, cancel.get());
        ASSERT_EQ(step.act(), 0);
        ASSERT_TRUE(waiter.Finish());
        EXPECT_EQ(waiter.answer, QRB_KEY_CHANGED);
        EXPECT_NE(waiter.now, seen);
        EXPECT_EQ(page.Call("GetUsbkeyState"), step.state);
        EXPECT_EQ(page.Call("GetUsbkeySN"), step.serial);
    }
}

// A slow key: the wait ends once the key is filed, and its serial number is
// there for GetUsbkeySN while its certificates are still being read.
TEST_F(KeyChange, ASlowKeysArrivalEndsTheWaitWithTheKeyAnsweredFor) {
    Open(kSlowKey);
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3");
    ASSERT_EQ(VK_RemoveToken(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeyState") == "int 2"; }));
    const uint32_t seen = SettledCount();
    Waiter waiter(wait, seen, 20000, cancel.get());
    ASSERT_EQ(VK_InsertToken(0), 0);
    ASSERT_TRUE(waiter.Finish());
    EXPECT_EQ(waiter.answer, QRB_KEY_CHANGED);
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 3");
    EXPECT_EQ(page.Call("GetUsbkeySN"), "string(16) \"KEY-S           \"");
}

// Nothing changes: the wait runs to its timeout however often the monitor
// polls the module meanwhile, and answers the count it was given.
TEST_F(KeyChange, NoChangeRunsToTheTimeoutWithTheSameCount) {
    Open(kOneKey);
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3");
    const uint32_t seen = Count();
    Waiter waiter(wait, seen, 400, nullptr);
    ASSERT_TRUE(waiter.Finish());
    EXPECT_EQ(waiter.answer, QRB_KEY_CHANGE_TIMEOUT);
    EXPECT_EQ(waiter.now, seen);
    // Script calls meanwhile are no change either.
    Waiter second(wait, seen, 400, nullptr);
    EXPECT_EQ(page.Call("GetUsbkeySN"), "string(16) \"KEY-A           \"");
    ASSERT_TRUE(second.Finish());
    EXPECT_EQ(second.answer, QRB_KEY_CHANGE_TIMEOUT);
}

// The host's shutdown: a wait without a limit ends when its cancel event is
// set, also when a change comes at the same time, and a cancel set before
// the wait ends it at once.
TEST_F(KeyChange, TheCancelEventEndsAWaitWithoutALimit) {
    Open(kOneKey);
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3");
    const uint32_t seen = Count();
    Waiter waiter(wait, seen, INFINITE, cancel.get());
    EXPECT_FALSE(waiter.Finish(300)) << "answered with nothing changed and no cancel";
    SetEvent(cancel.get());
    ASSERT_TRUE(waiter.Finish());
    EXPECT_EQ(waiter.answer, QRB_KEY_CHANGE_CANCELLED);
    EXPECT_EQ(waiter.now, seen);

    Waiter already(wait, seen, INFINITE, cancel.get());
    ASSERT_TRUE(already.Finish());
    EXPECT_EQ(already.answer, QRB_KEY_CHANGE_CANCELLED);
    // A count that already differs is answered before the cancel is looked at.
    uint32_t now = 0;
    EXPECT_EQ(wait(seen + 1, INFINITE, cancel.get(), &now), QRB_KEY_CHANGED);
    EXPECT_EQ(now, seen);
}
