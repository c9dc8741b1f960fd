#include "token/monitor_thread.h"

#include <windows.h>
#include <process.h>

#include <memory>

namespace {

struct Launch {
    void (*body)(void*);
    void* argument;
    HMODULE self;  // this library, pinned while the thread runs its code
};

unsigned __stdcall ThreadStart(void* launchArgument) {
    if (!launchArgument) return 0;
    const Launch launch = *static_cast<Launch*>(launchArgument);
    delete static_cast<Launch*>(launchArgument);
    launch.body(launch.argument);
    if (launch.self) FreeLibraryAndExitThread(launch.self, 0);
    return 0;
}

}  // namespace

struct MonitorThread::State {
    HANDLE thread;
};

MonitorThread::MonitorThread() : m_state(new State{nullptr}) {}

MonitorThread::~MonitorThread() {
    Detach();
    delete m_state;
}

bool MonitorThread::Start(void (*body)(void*), void* argument) {
    std::unique_ptr<Launch> launch(new Launch{body, argument, nullptr});
    // The thread holds a reference to the library whose code it runs and
    // drops it as its very last act (FreeLibraryAndExitThread).
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadStart),
                       &launch->self);
    if (launch->self && launch->self == GetModuleHandleW(nullptr)) {
        // Linked into the program itself (a tool or a test): nothing to pin.
        FreeLibrary(launch->self);
        launch->self = nullptr;
    }
    const HMODULE self = launch->self;
    // _beginthreadex, not _beginthread: the handle is ours to wait on and
    // to close (_beginthread's is closed only by _endthread, which a thread
    // leaving through FreeLibraryAndExitThread never reaches).
    unsigned threadId = 0;
    const uintptr_t thread = _beginthreadex(nullptr, 0, &ThreadStart, launch.get(), 0, &threadId);
    if (thread == 0) {
        if (self) FreeLibrary(self);
        return false;
    }
    launch.release();  // the thread's now
    m_state->thread = reinterpret_cast<HANDLE>(thread);
    return true;
}

void MonitorThread::Join(uint32_t timeoutMs) {
    // Never under the loader lock with the thread running: in
    // DLL_PROCESS_DETACH either the process is ending (nothing is waited
    // for) or the thread, which holds a reference to this library, has
    // ended already.
    if (m_state->thread) WaitForSingleObject(m_state->thread, timeoutMs);
    Detach();
}

void MonitorThread::Detach() {
    if (m_state->thread) CloseHandle(m_state->thread);
    m_state->thread = nullptr;
}
