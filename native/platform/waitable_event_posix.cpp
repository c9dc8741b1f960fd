// Events over a mutex and a condition variable, on the monotonic clock.
#include "token/waitable_event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct WaitableEvent::State {
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
    bool manualReset = false;
};

// An allocation that fails leaves m_state null rather than throwing; valid() tells the caller, and
// the other methods test for it first.
WaitableEvent::WaitableEvent(bool manualReset) : m_state(new (std::nothrow) State) {
    if (m_state) m_state->manualReset = manualReset;
}

WaitableEvent::~WaitableEvent() { delete m_state; }

bool WaitableEvent::valid() const { return m_state != nullptr; }

void WaitableEvent::Set() {
    if (!m_state) return;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->set = true;
    }
    // Notified after the lock is released, so a woken waiter need not block on it. All waiters
    // wake, but without manualReset the first to take the lock clears the flag and the rest go on
    // waiting.
    m_state->changed.notify_all();
}

WaitableEvent::WaitResult WaitableEvent::Wait(uint32_t timeoutMs) {
    if (!m_state) return kFailed;
    std::unique_lock<std::mutex> hold(m_state->lock);
    // steady_clock: a change of the wall clock neither ends nor stretches it.
    const bool set = m_state->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                               [&] { return m_state->set; });
    if (!set) return kTimedOut;
    // Still under the lock, so one Set lets one waiter through.
    if (!m_state->manualReset) m_state->set = false;
    return kSet;
}

bool WaitableEvent::IsSet() {
    if (!m_state) return false;
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->set;
}

// Wraps about every 49.7 days; unsigned subtraction of two readings stays right across one wrap.
uint32_t TickMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
