// One loaded Cryptoki module: the library, its standard and auxiliary
// function tables, whether this process initialised it, and the lock every
// call into it goes through (as libp11 does: every module call through one
// place).
#pragma once

#include "token/critical_section.h"
#include "token/cryptoki.h"
#include "token/module_library.h"

class CryptokiModule {
public:
    // Takes over one reference to the library.
    explicit CryptokiModule(ModuleLibrary library);
    // Finalises the module if this process initialised it (never one that
    // another component of the process initialised) and frees the library;
    // an abandoned module is left as it is.
    ~CryptokiModule() {
        if (m_abandoned) return;
        if (m_initializedHere) Call([](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); });
        ReleaseLibrary(m_library);
    }
    CryptokiModule(const CryptokiModule&) = delete;
    CryptokiModule& operator=(const CryptokiModule&) = delete;

    // Resolves both tables and calls C_Initialize(NULL); true when the module
    // is usable (also when it was initialised already). A refused module may
    // be asked again.
    bool Initialize();
    bool usable() const { return m_functions != nullptr; }

    // One call into the module under its lock. C_Initialize(NULL) told the
    // module that calls never overlap, and no callback of it is registered
    // (sessions are opened without notify), so nothing re-enters from inside
    // a call. `call` gets the table.
    template <class F>
    CK_RV Call(F call) {
        ScopedLock lock(m_lock);
        return call(m_functions);
    }
    template <class F>
    CK_RV CallAux(F call) {
        ScopedLock lock(m_lock);
        return call(m_aux);
    }

    // A call into the module did not return in time: it stays loaded and
    // initialised for that call.
    void Abandon() { m_abandoned = true; }

    // The session the last successful verification keeps open: the login
    // belongs to the application and lasts while any of its sessions is
    // open. Kept and closed on the browser's thread; the monitor forgets it
    // when it sees its key go (the handle is dead then and may be given out
    // again). All under the module lock.
    void KeepLoginSession(CK_SLOT_ID slot, CK_SESSION_HANDLE session);
    void ForgetLoginSession(CK_SLOT_ID slot);
    // C_CloseAllSessions on the slot, which ends the kept login too.
    CK_RV CloseAllSessions(CK_SLOT_ID slot);

    // A larger slot count is taken as a module fault, not as memory to
    // allocate.
    static const CK_ULONG kMaxSlots = 4096;

private:
    ModuleLibrary m_library;
    CK_FUNCTION_LIST* m_functions;  // null until initialised
    AUX_FUNCTION_LIST* m_aux;
    bool m_initializedHere;
    bool m_abandoned;
    CriticalSection m_lock;
    CK_SESSION_HANDLE m_loginSession;  // 0: none kept
    CK_SLOT_ID m_loginSlot;
};
