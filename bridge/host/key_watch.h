// The host's watch of the key while some page listens: a thread of its own
// blocks in the platform's wait for key changes (watch_platform.h: no
// polling, no CPU while the key stays as it is) and, on each change, asks
// the key's state and serial number through the script methods under the
// plug-in lock (and once more kSettleMs later, unless another change came
// first), and pushes them when they differ from what was last told.
// Ended by its cancel signal, never by a flag; joined before the plug-in is
// unloaded or its module finalised. The same on Windows and Linux: only the
// wait and the thread are the platform's.
#pragma once

#include <cstdint>

#include "bridge/host/answer.h"
#include "bridge/host/frame_writer.h"
#include "bridge/host/key_state.h"
#include "bridge/host/watch_platform.h"
#include "token/critical_section.h"

namespace bridge {

class KeyWatch {
public:
    KeyWatch(PluginPort& plugin, CriticalSection& pluginLock, FrameWriter& out, WatchPlatform& platform)
        : m_plugin(plugin), m_pluginLock(pluginLock), m_out(out), m_platform(platform) {}
    ~KeyWatch() { Stop(); }
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    bool Available() const { return m_platform.Available(); }
    // On the plug-in thread, without the plug-in lock. The key as it is now
    // into *now; the watch runs from here on (already running: it goes on).
    // False when the key cannot be told or the thread cannot start.
    bool Start(KeyState* now);
    // Ends the watch and joins its thread: true once it has left the
    // plug-in (also when none ran), false when it did not within
    // kStopTimeoutMs (the plug-in must then stay loaded).
    bool Stop();
    bool Running() const { return m_platform.Running(); }

    static const uint32_t kStopTimeoutMs = 10000;
    // How long after a change the key is looked at once more: several
    // polls of the presence monitor.
    static const uint32_t kSettleMs = 500;

private:
    static void Run(void* self);
    void Loop();

    PluginPort& m_plugin;
    CriticalSection& m_pluginLock;
    FrameWriter& m_out;
    WatchPlatform& m_platform;
    // The watch thread's own from Start on.
    uint32_t m_seen = 0;
    KeyState m_told;
};

}  // namespace bridge
