// The presence monitor: a thread of its own that asks the module every
// 100 ms for one slot event (auxiliary entry 4, which does not wait) and
// keeps the token table. It needs only the module and the table.
#pragma once

#include <cstdint>
#include <memory>

#include "token/cryptoki_module.h"
#include "token/monitor_thread.h"
#include "token/token_table.h"
#include "token/waitable_event.h"

// An arrival, and the enumeration's step for each key present at load: the
// key's record (token information and certificates, read outside the table
// lock so that a slow key never holds up a script call) put into the table.
// 0, or 0x2002 when the token information cannot be read. A `stop` signal
// set by the time the record is read keeps it out.
int OnTokenArrived(CryptokiModule& module, TokenTable& table, CK_SLOT_ID slotId,
                   WaitableEvent* stop = nullptr);
// A removal: the slot's record erased and the login session kept on it
// forgotten.
int OnTokenRemoved(CryptokiModule& module, TokenTable& table, CK_SLOT_ID slotId);

class PresenceMonitor {
public:
    PresenceMonitor(CryptokiModule& module, TokenTable& table);
    ~PresenceMonitor();
    PresenceMonitor(const PresenceMonitor&) = delete;
    PresenceMonitor& operator=(const PresenceMonitor&) = delete;

    // Starts the thread; false when it could not be started.
    bool Start();
    // Tells the thread to stop and waits until it has left its last module
    // call and ended. False when it did not leave the module within
    // timeoutMs: the module must then stay loaded for the call in progress,
    // and the thread keeps its signals (they are shared with it).
    bool Stop(uint32_t timeoutMs);

    static const uint32_t kPollPeriodMs = 100;
    static const uint32_t kStopTimeoutMs = 3000;

private:
    struct Context;
    static void ThreadBody(void* context);
    static void Run(CryptokiModule& module, TokenTable& table, WaitableEvent& stop);

    CryptokiModule& m_module;
    TokenTable& m_table;
    std::shared_ptr<WaitableEvent> m_stop;  // this process's own stop signal (manual reset)
    std::shared_ptr<WaitableEvent> m_done;  // set by the thread once it has left the module
    MonitorThread m_thread;
};
