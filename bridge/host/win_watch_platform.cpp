/*
 * Runs one thread that blocks in the plug-in's wait function, and ends it through an event.
 * StartThread makes a new event, then the thread; Wait hands that event to the plug-in; StopThread
 * sets it, joins, and only then lets go of both handles. A held thread handle is what counts as
 * running.
 */
#include "bridge/host/win_watch_platform.h"

#include <process.h>

#include "plugin/key_change.h"

namespace bridge {

uint32_t WinWatchPlatform::Count() {
    uint32_t now = 0;
    m_wait(0xFFFFFFFFu, 0, nullptr, &now);  // the count now, no wait
    return now;
}

WatchPlatform::WaitResult WinWatchPlatform::Wait(uint32_t seen, uint32_t timeoutMs, uint32_t* now) {
    switch (m_wait(seen, timeoutMs, m_cancel.get(), now)) {
        case QRB_KEY_CHANGED: return Changed;
        case QRB_KEY_CHANGE_CANCELLED: return Cancelled;
        case QRB_KEY_CHANGE_TIMEOUT: return TimedOut;
        default: return Failed;
    }
}

// Looking does not clear a manual-reset event, so later waits still see the cancel.
bool WinWatchPlatform::CancelSet() { return WaitForSingleObject(m_cancel.get(), 0) == WAIT_OBJECT_0; }

void WinWatchPlatform::AwaitCancel() { WaitForSingleObject(m_cancel.get(), INFINITE); }

bool WinWatchPlatform::StartThread(void (*body)(void*), void* argument) {
    if (Running()) return false;
    // Stored before the thread exists, because Run reads both on it.
    m_body = body;
    m_argument = argument;
    m_cancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_cancel) return false;
    // _beginthreadex, as the plug-in's own monitor: the C runtime set up for
    // the thread, and a handle to join.
    unsigned threadId = 0;
    m_thread.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Run, this, 0, &threadId)));
    return Running();
}

bool WinWatchPlatform::StopThread(uint32_t timeoutMs) {
    if (!Running()) return true;
    SetEvent(m_cancel.get());
    // On a timeout both handles stay: the thread may still be waiting on the event, and StopThread
    // can be called again.
    if (WaitForSingleObject(m_thread.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    m_thread.reset();
    m_cancel.reset();
    return true;
}

unsigned __stdcall WinWatchPlatform::Run(void* self) {
    WinWatchPlatform* const platform = static_cast<WinWatchPlatform*>(self);
    platform->m_body(platform->m_argument);
    return 0;
}

}  // namespace bridge
