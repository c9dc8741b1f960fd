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

void KeyWatch::Loop() {
    for (;;) {
        uint32_t now = 0;
        const WatchPlatform::WaitResult got = m_platform.Wait(m_seen, &now);
        if (got != WatchPlatform::Changed) {
            // Cancelled, or a wait the plug-in cannot make: nothing to do
            // but wait for the end.
            if (got != WatchPlatform::Cancelled) m_platform.AwaitCancel();
            return;
        }
        m_seen = now;
        KeyState key;
        bool read = false;
        {
            ScopedLock lock(m_pluginLock);
            if (m_platform.CancelSet()) return;
            read = ReadKeyState(m_plugin, &key);
        }
        if (!read || key == m_told) continue;
        m_told = key;
        if (!m_out.Send(KeyChangePush(key))) {
            m_platform.AwaitCancel();  // the browser's end is gone
            return;
        }
    }
}

}  // namespace bridge
