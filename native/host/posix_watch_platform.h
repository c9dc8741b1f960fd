// The key watch's platform part on Linux (bridge/host/watch_platform.h):
// the token service is compiled into the host, so the wait listens on its
// token table's change notices itself (TokenTable::Listen, as the Windows
// DLL's QRB_WaitKeyChange does), on waitable events; the thread is the
// token service's own kind (token/monitor_thread.h). The cancel signal is a
// manual-reset event; setting it also sets the wait's wake-up event, so the
// blocked wait sees it at once.
#pragma once

#include <cstdint>
#include <memory>

#include "bridge/host/watch_platform.h"
#include "token/monitor_thread.h"
#include "token/waitable_event.h"

namespace bridge {

class PosixWatchPlatform : public WatchPlatform {
public:
    PosixWatchPlatform() = default;
    // A thread still running (its stop timed out) is let go with its events.
    ~PosixWatchPlatform() override;
    PosixWatchPlatform(const PosixWatchPlatform&) = delete;
    PosixWatchPlatform& operator=(const PosixWatchPlatform&) = delete;

    bool Available() const override { return true; }
    uint32_t Count() override;
    WaitResult Wait(uint32_t seen, uint32_t timeoutMs, uint32_t* now) override;
    bool CancelSet() override;
    void AwaitCancel() override;
    bool StartThread(void (*body)(void*), void* argument) override;
    bool StopThread(uint32_t timeoutMs) override;
    bool Running() const override { return m_thread != nullptr; }

private:
    // One thread's signals, made afresh for each.
    struct Signals {
        WaitableEvent cancel{true};  // set once, by StopThread
        WaitableEvent wake{false};   // each table change, and the cancel
        WaitableEvent left{true};    // the thread's last act
        bool valid() { return cancel.valid() && wake.valid() && left.valid(); }
    };
    static void Run(void* self);

    std::unique_ptr<Signals> m_signals;
    std::unique_ptr<MonitorThread> m_thread;
    void (*m_body)(void*) = nullptr;
    void* m_argument = nullptr;
};

}  // namespace bridge
