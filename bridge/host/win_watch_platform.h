// The key watch's platform part on Windows: the plug-in DLL's
// QRB_WaitKeyChange (plugin/key_change.h), a manual-reset event as the
// cancel signal, and a thread of _beginthreadex.
#pragma once

#include <windows.h>

#include <cstdint>

#include "bridge/host/watch_platform.h"
#include "token/owned_handle.h"

namespace bridge {

class WinWatchPlatform : public WatchPlatform {
public:
    typedef long(__stdcall* WaitFunc)(uint32_t seen, uint32_t timeoutMs, void* cancel, uint32_t* now);

    // `wait`: the plug-in's QRB_WaitKeyChange, or null (a DLL without it).
    explicit WinWatchPlatform(WaitFunc wait) : m_wait(wait) {}
    // A thread still running (its stop timed out) keeps its event: both
    // handles are let go unclosed.
    ~WinWatchPlatform() override {
        if (StopThread(0)) return;
        m_thread.release();
        m_cancel.release();
    }
    WinWatchPlatform(const WinWatchPlatform&) = delete;
    WinWatchPlatform& operator=(const WinWatchPlatform&) = delete;

    bool Available() const override { return m_wait != nullptr; }
    uint32_t Count() override;
    WaitResult Wait(uint32_t seen, uint32_t timeoutMs, uint32_t* now) override;
    bool CancelSet() override;
    void AwaitCancel() override;
    bool StartThread(void (*body)(void*), void* argument) override;
    bool StopThread(uint32_t timeoutMs) override;
    bool Running() const override { return m_thread.get() != nullptr; }

private:
    static unsigned __stdcall Run(void* self);

    const WaitFunc m_wait;
    OwnedHandle m_cancel;  // manual reset: set once by StopThread
    OwnedHandle m_thread;
    void (*m_body)(void*) = nullptr;
    void* m_argument = nullptr;
};

}  // namespace bridge
