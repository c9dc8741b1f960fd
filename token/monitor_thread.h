// The presence monitor's thread: part of the platform seam. On Windows
// (token/monitor_thread_win.cpp) the thread holds a reference to the
// library whose code it runs and drops it as its very last act, so the
// plug-in cannot be unmapped under it; elsewhere a std::thread
// (native/platform/monitor_thread_posix.cpp).
#pragma once

#include <cstdint>

class MonitorThread {
public:
    MonitorThread();
    // A thread still running is let go (Detach).
    ~MonitorThread();
    MonitorThread(const MonitorThread&) = delete;
    MonitorThread& operator=(const MonitorThread&) = delete;

    // Runs body(argument) on a new thread; false when it could not start
    // (body is not called then, and the argument stays the caller's).
    bool Start(void (*body)(void*), void* argument);
    // The thread's end, once it has told its owner it is leaving: waited
    // for, at most timeoutMs.
    void Join(uint32_t timeoutMs);
    // A thread that did not leave in time goes on alone.
    void Detach();

private:
    struct State;
    State* m_state;
};
