#include "bridge/host/key_watch.h"

#include <process.h>

#include "plugin/key_change.h"

namespace bridge {

bool KeyWatch::Start(KeyState* now) {
    if (!m_wait) return false;
    uint32_t seen = 0;
    {
        ScopedLock lock(m_pluginLock);
        // The key first (it makes the token service when no call has yet),
        // then the count: a change between the two is seen by the thread.
        KeyState key;
        if (!ReadKeyState(m_plugin, &key)) return false;
        m_wait(0xFFFFFFFFu, 0, nullptr, &seen);  // the count now, no wait
        // The key as it is at that count: asked again after reading it.
        if (!ReadKeyState(m_plugin, now)) return false;
    }
    if (Running()) return true;
    m_seen = seen;
    m_told = *now;
    m_cancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_cancel) return false;
    // _beginthreadex, as the plug-in's own monitor: the C runtime set up for
    // the thread, and a handle to join.
    unsigned threadId = 0;
    m_thread.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Run, this, 0, &threadId)));
    return Running();
}

bool KeyWatch::Stop() {
    if (!Running()) return true;
    SetEvent(m_cancel.get());
    if (WaitForSingleObject(m_thread.get(), kStopTimeoutMs) != WAIT_OBJECT_0) return false;
    m_thread.reset();
    m_cancel.reset();
    return true;
}

unsigned __stdcall KeyWatch::Run(void* self) {
    static_cast<KeyWatch*>(self)->Loop();
    return 0;
}

void KeyWatch::Loop() {
    for (;;) {
        uint32_t now = 0;
        const long got = m_wait(m_seen, INFINITE, m_cancel.get(), &now);
        if (got != QRB_KEY_CHANGED) {
            // Cancelled, or a wait the plug-in cannot make: nothing to do
            // but wait for the end.
            if (got != QRB_KEY_CHANGE_CANCELLED) WaitForSingleObject(m_cancel.get(), INFINITE);
            return;
        }
        m_seen = now;
        KeyState key;
        bool read = false;
        {
            ScopedLock lock(m_pluginLock);
            if (WaitForSingleObject(m_cancel.get(), 0) == WAIT_OBJECT_0) return;
            read = ReadKeyState(m_plugin, &key);
        }
        if (!read || key == m_told) continue;
        m_told = key;
        if (!m_out.Send(KeyChangePush(key))) {
            WaitForSingleObject(m_cancel.get(), INFINITE);  // the browser's end is gone
            return;
        }
    }
}

}  // namespace bridge
