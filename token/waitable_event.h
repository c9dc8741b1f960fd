// An event a thread waits on, always with a bound: the presence monitor's
// stop signal and its "left the module" signal, and the token table's
// wake-ups. Part of the platform seam: Windows events
// (token/waitable_event_win.cpp), a mutex and condition variable elsewhere
// (native/platform/waitable_event_posix.cpp).
#pragma once

#include <cstdint>

class WaitableEvent {
public:
    // manualReset: stays set once set (a stop signal); else a wait that
    // sees it set resets it (a wake-up).
    explicit WaitableEvent(bool manualReset);
    ~WaitableEvent();
    WaitableEvent(const WaitableEvent&) = delete;
    WaitableEvent& operator=(const WaitableEvent&) = delete;

    // False when the system could not make it; such an event is never set
    // and every wait on it fails at once.
    bool valid() const;
    void Set();
    enum WaitResult { kSet, kTimedOut, kFailed };
    WaitResult Wait(uint32_t timeoutMs);
    // Set, without waiting (and without resetting a manual-reset event).
    bool IsSet();

private:
    struct State;
    State* m_state;
};

// Milliseconds of a monotonic clock, wrapping at 2^32 (differences of two
// readings are elapsed time).
uint32_t TickMs();
