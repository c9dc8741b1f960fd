#include "token/waitable_event.h"

#include <windows.h>

struct WaitableEvent::State {
    HANDLE handle;
};

WaitableEvent::WaitableEvent(bool manualReset)
    : m_state(new State{CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)}) {}

WaitableEvent::~WaitableEvent() {
    if (m_state->handle) CloseHandle(m_state->handle);
    delete m_state;
}

bool WaitableEvent::valid() const { return m_state->handle != nullptr; }

void WaitableEvent::Set() {
    if (m_state->handle) SetEvent(m_state->handle);
}

WaitableEvent::WaitResult WaitableEvent::Wait(uint32_t timeoutMs) {
    if (!m_state->handle) return kFailed;
    switch (WaitForSingleObject(m_state->handle, timeoutMs)) {
        case WAIT_OBJECT_0: return kSet;
        case WAIT_TIMEOUT: return kTimedOut;
        default: return kFailed;
    }
}

bool WaitableEvent::IsSet() {
    // A manual-reset event stays set; the only caller of IsSet asks the
    // stop signal, which is one.
    return m_state->handle && WaitForSingleObject(m_state->handle, 0) == WAIT_OBJECT_0;
}

uint32_t TickMs() { return GetTickCount(); }
