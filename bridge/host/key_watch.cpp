#include "bridge/host/key_watch.h"

namespace bridge {

bool KeyWatch::Start(KeyState* now) {
    if (!m_platform.Available()) return false;
    uint32_t seen = 0;
    {
        ScopedLock lock(m_pluginLock);
        // The key first (it makes the token service when no call has yet),
        // then the count: a change between the two is seen by the thread.
        KeyState key;
        if (!ReadKeyState(m_plugin, &key)) return false;
        seen = m_platform.Count();
        // The key as it is at that count: asked again after reading it.
        if (!ReadKeyState(m_plugin, now)) return false;
    }
    if (Running()) return true;
    m_seen = seen;
    m_told = *now;
    return m_platform.StartThread(Run, this);
}

bool KeyWatch::Stop() { return m_platform.StopThread(kStopTimeoutMs); }

void KeyWatch::Run(void* self) { static_cast<KeyWatch*>(self)->Loop(); }

// The key is asked live, through the module, but the watch is woken only by
// the table. A key pulled out and put back between two polls of the
// presence monitor is no change to the table; read while it was out, it
// would stay told as gone. So every read after a change is looked at once
// more when no other change came within kSettleMs.
void KeyWatch::Loop() {
    uint32_t timeoutMs = WatchPlatform::kForever;
    for (;;) {
        uint32_t now = 0;
        const WatchPlatform::WaitResult got = m_platform.Wait(m_seen, timeoutMs, &now);
        if (got != WatchPlatform::Changed && got != WatchPlatform::TimedOut) {
            // Cancelled, or a wait the plug-in cannot make: nothing to do
            // but wait for the end.
            if (got != WatchPlatform::Cancelled) m_platform.AwaitCancel();
            return;
        }
        if (got == WatchPlatform::Changed) m_seen = now;
        KeyState key;
        bool read = false;
        {
            ScopedLock lock(m_pluginLock);
            if (m_platform.CancelSet()) return;
            read = ReadKeyState(m_plugin, &key);
        }
        // Looked at again after a change, and after a second look that
        // found one; not after a second look that found the key as told.
        const bool changed = read && !(key == m_told);
        timeoutMs = got == WatchPlatform::Changed || changed ? kSettleMs : WatchPlatform::kForever;
        if (!changed) continue;
        m_told = key;
        if (!m_out.Send(KeyChangePush(key))) {
            m_platform.AwaitCancel();  // the browser's end is gone
            return;
        }
    }
}

}  // namespace bridge
