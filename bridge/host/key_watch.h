// The host's watch of the key while some page listens: a thread of its own
// blocks in the plug-in's QRB_WaitKeyChange (no polling, no CPU while the
// key stays as it is) and, on each change, asks the key's state and serial
// number through the script methods under the plug-in lock, and pushes them
// when they differ from what was last told. Ended by its cancel event,
// never by a flag; joined before the plug-in is unloaded.
#pragma once

#include <windows.h>

#include <cstdint>

#include "bridge/host/answer.h"
#include "bridge/host/frame_writer.h"
#include "bridge/host/key_state.h"
#include "token/critical_section.h"
#include "token/owned_handle.h"

namespace bridge {

class KeyWatch {
public:
    typedef long(__stdcall* WaitFunc)(uint32_t seen, uint32_t timeoutMs, void* cancel, uint32_t* now);

    // `wait`: the plug-in's QRB_WaitKeyChange, or null (a DLL without it).
    KeyWatch(PluginPort& plugin, CriticalSection& pluginLock, FrameWriter& out, WaitFunc wait)
        : m_plugin(plugin), m_pluginLock(pluginLock), m_out(out), m_wait(wait) {}
    ~KeyWatch() { Stop(); }
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    bool Available() const { return m_wait != nullptr; }
    // On the plug-in thread, without the plug-in lock. The key as it is now
    // into *now; the watch runs from here on (already running: it goes on).
    // False when the key cannot be told or the thread cannot start.
    bool Start(KeyState* now);
    // Ends the watch and joins its thread: true once it has left the
    // plug-in (also when none ran), false when it did not within
    // kStopTimeoutMs (the plug-in must then stay loaded).
    bool Stop();
    bool Running() const { return m_thread.get() != nullptr; }

    static const DWORD kStopTimeoutMs = 10000;

private:
    static unsigned __stdcall Run(void* self);
    void Loop();

    PluginPort& m_plugin;
    CriticalSection& m_pluginLock;
    FrameWriter& m_out;
    const WaitFunc m_wait;
    OwnedHandle m_cancel;  // manual reset: set once by Stop
    OwnedHandle m_thread;
    // The watch thread's own from Start on.
    uint32_t m_seen = 0;
    KeyState m_told;
};

}  // namespace bridge
