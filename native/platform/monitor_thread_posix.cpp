// The presence monitor's thread as a std::thread. The token service is
// linked into the program (the native host), so no library has to be kept
// mapped for it.
#include "token/monitor_thread.h"

#include <new>
#include <system_error>
#include <thread>

struct MonitorThread::State {
    std::thread thread;
};

MonitorThread::MonitorThread() : m_state(new State) {}

MonitorThread::~MonitorThread() {
    Detach();
    delete m_state;
}

bool MonitorThread::Start(void (*body)(void*), void* argument) {
    try {
        m_state->thread = std::thread(body, argument);
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void MonitorThread::Join(uint32_t) {
    // Asked only once the thread has said it is leaving: what is left of it
    // is the return from its body.
    if (m_state->thread.joinable()) m_state->thread.join();
}

void MonitorThread::Detach() {
    if (m_state->thread.joinable()) m_state->thread.detach();
}
