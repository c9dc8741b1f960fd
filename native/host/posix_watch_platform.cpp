#include "native/host/posix_watch_platform.h"

#include <new>

#include "token/token.h"

namespace bridge {
namespace {

// The table's change notices as the wait's wake-up (told under the table's
// lock: it only signals).
class WakeOnChange : public TokenTable::ChangeListener {
public:
    explicit WakeOnChange(WaitableEvent& wake) : m_wake(wake) {}
    void Changed() override { m_wake.Set(); }

private:
    WaitableEvent& m_wake;
};

// Listening for the length of one wait; the table forgets the listener on
// every way out.
class Listening {
public:
    Listening(TokenTable& table, WakeOnChange& listener)
        : m_table(table), m_listener(listener), m_count(table.Listen(&listener)) {}
    ~Listening() { m_table.Unlisten(&m_listener); }
    uint32_t count() const { return static_cast<uint32_t>(m_count); }

private:
    TokenTable& m_table;
    WakeOnChange& m_listener;
    unsigned long m_count;
};

}  // namespace

PosixWatchPlatform::~PosixWatchPlatform() {
    if (StopThread(0)) return;
    // Still inside the wait or a key call: the thread keeps what it uses.
    m_thread.release()->Detach();
    (void)m_signals.release();
}

uint32_t PosixWatchPlatform::Count() {
    TokenTable* const table = CToken::ExistingTable();
    return table ? static_cast<uint32_t>(table->Changes()) : 0;
}

WatchPlatform::WaitResult PosixWatchPlatform::Wait(uint32_t seen, uint32_t timeoutMs, uint32_t* now) {
    *now = 0;
    TokenTable* const table = CToken::ExistingTable();
    if (!table) return Failed;
    WakeOnChange listener(m_signals->wake);
    Listening listening(*table, listener);
    *now = listening.count();
    for (;;) {
        // A cancel wins over a change that came with it.
        if (m_signals->cancel.IsSet()) return Cancelled;
        if (*now != seen) return Changed;
        const WaitableEvent::WaitResult woke = m_signals->wake.Wait(timeoutMs);
        if (woke == WaitableEvent::kFailed) return Failed;
        if (woke == WaitableEvent::kTimedOut) return TimedOut;
        *now = static_cast<uint32_t>(table->Changes());
    }
}

bool PosixWatchPlatform::CancelSet() { return m_signals->cancel.IsSet(); }

void PosixWatchPlatform::AwaitCancel() {
    while (m_signals->cancel.Wait(kForever) == WaitableEvent::kTimedOut) {
    }
}

bool PosixWatchPlatform::StartThread(void (*body)(void*), void* argument) {
    if (Running()) return false;
    std::unique_ptr<Signals> signals(new (std::nothrow) Signals);
    std::unique_ptr<MonitorThread> thread(new (std::nothrow) MonitorThread);
    if (!signals || !signals->valid() || !thread) return false;
    m_signals = std::move(signals);
    m_body = body;
    m_argument = argument;
    if (!thread->Start(Run, this)) return false;
    m_thread = std::move(thread);
    return true;
}

bool PosixWatchPlatform::StopThread(uint32_t timeoutMs) {
    if (!Running()) return true;
    m_signals->cancel.Set();
    m_signals->wake.Set();
    if (m_signals->left.Wait(timeoutMs) != WaitableEvent::kSet) return false;
    m_thread->Join(timeoutMs);
    m_thread.reset();
    m_signals.reset();
    return true;
}

void PosixWatchPlatform::Run(void* self) {
    PosixWatchPlatform* const platform = static_cast<PosixWatchPlatform*>(self);
    platform->m_body(platform->m_argument);
    platform->m_signals->left.Set();
}

}  // namespace bridge
