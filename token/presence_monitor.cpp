// The presence monitor and what it does to the token table: keys inserted
// and removed, and the certificates read from each.
#include "token/presence_monitor.h"

#include <process.h>

#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "token/cert_record.h"
#include "token/certificate_reader.h"
#include "token/session.h"
#include "token/token_codes.h"
#include "token/token_fields.h"

namespace {

bool Signalled(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// The token's certificates: CKR_OK, or the module's answer when the session
// or the search did not start.
CK_RV ReadTokenCertificates(CryptokiModule& module, CK_SLOT_ID slotId,
                            std::list<CertRecord>& certificates) {
    Session session(module, slotId);
    if (!session) return session.opened() != CKR_OK ? session.opened() : CKR_GENERAL_ERROR;
    return CertificateReader(session).ForEachCertificate(
        [&](CK_OBJECT_HANDLE, const std::vector<unsigned char>& der, const DecodedCert& cert) {
            certificates.push_back(MakeCertRecord(der, *cert));
        });
}

}  // namespace

int OnTokenArrived(CryptokiModule& module, TokenTable& table, CK_SLOT_ID slotId, HANDLE stop) {
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetTokenInfo(slotId, &info); }) != CKR_OK)
        return kErrNoTokenModule;
    TokenRecord record;
    record.slotId = slotId;
    record.moduleKey = kModuleKey;
    record.serialNumber = TokenSerialText(info.serialNumber);
    record.label = TokenLabelText(info.label);
    if (Signalled(stop)) return 0;
    // The record first, its certificates after: a key is slow to list its
    // objects, and a page asking for the serial number or the PIN meanwhile
    // is answered for the key it counts. One record per slot: many modules
    // report the keys present at start as arrivals, and the first poll may
    // overlap the enumeration, so an arrival for a listed slot refreshes its
    // record in place.
    const unsigned long arrival = table.FileArrival(record);
    // A token whose certificates cannot be read is listed with those read.
    std::list<CertRecord> certificates;
    ReadTokenCertificates(module, slotId, certificates);
    if (Signalled(stop)) return 0;
    table.FileCertificates(TokenSlot{slotId, kModuleKey}, arrival, std::move(certificates));
    return 0;
}

int OnTokenRemoved(CryptokiModule& module, TokenTable& table, CK_SLOT_ID slotId) {
    table.Remove(TokenSlot{slotId, kModuleKey});
    module.ForgetLoginSession(slotId);
    return 0;
}

// What the thread owns: handed over at its start, deleted at its end.
struct PresenceMonitor::Context {
    CryptokiModule& module;
    TokenTable& table;
    HANDLE stop;
    HANDLE done;
    HMODULE self;  // this library, pinned while the thread runs its code
};

PresenceMonitor::PresenceMonitor(CryptokiModule& module, TokenTable& table)
    : m_module(module), m_table(table) {}

PresenceMonitor::~PresenceMonitor() { Stop(kStopTimeoutMs); }

bool PresenceMonitor::Start() {
    m_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_stop || !m_done) return false;
    m_table.MonitorRunning(true);
    std::unique_ptr<Context> context(
        new Context{m_module, m_table, m_stop.get(), m_done.get(), nullptr});
    // The thread holds a reference to the library whose code it runs and
    // drops it as its very last act (FreeLibraryAndExitThread).
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&PresenceMonitor::MonitorThread), &context->self);
    if (context->self && context->self == GetModuleHandleW(nullptr)) {
        // Linked into the program itself (a tool or a test): nothing to pin.
        FreeLibrary(context->self);
        context->self = nullptr;
    }
    const HMODULE self = context->self;
    // _beginthreadex, not _beginthread: the handle is ours to wait on and
    // to close (_beginthread's is closed only by _endthread, which a thread
    // leaving through FreeLibraryAndExitThread never reaches).
    unsigned threadId = 0;
    const uintptr_t thread =
        _beginthreadex(nullptr, 0, &PresenceMonitor::MonitorThread, context.get(), 0, &threadId);
    if (thread == 0) {
        m_table.MonitorRunning(false);
        if (self) FreeLibrary(self);
        m_stop.reset();
        m_done.reset();
        return false;
    }
    context.release();  // the thread's now
    m_thread.reset(reinterpret_cast<HANDLE>(thread));
    return true;
}

bool PresenceMonitor::Stop(DWORD timeoutMs) {
    if (!m_stop) return true;
    SetEvent(m_stop.get());
    m_table.MonitorRunning(false);  // nobody waits for it any more
    // Not the thread's handle: an event it sets once it has left its last
    // module call. The thread holds its own reference to this library, so
    // code it still runs cannot be unmapped under it.
    if (WaitForSingleObject(m_done.get(), timeoutMs) != WAIT_OBJECT_0) {
        m_stop.release();  // the thread still waits on them
        m_done.release();
        m_thread.reset();
        return false;
    }
    // Then the thread's own end, so that nothing of it is left when this
    // returns (a program exiting right after would race Windows ending it).
    // Never under the loader lock with the thread running: in
    // DLL_PROCESS_DETACH either the process is ending (nothing is waited
    // for) or the thread, which holds a reference to this library, has
    // ended already.
    if (m_thread) WaitForSingleObject(m_thread.get(), timeoutMs);
    m_thread.reset();
    m_stop.reset();
    m_done.reset();
    return true;
}

unsigned __stdcall PresenceMonitor::MonitorThread(void* argument) {
    if (!argument) return 0;
    std::unique_ptr<Context> context(static_cast<Context*>(argument));
    Run(*context);
    const HMODULE self = context->self;
    const HANDLE done = context->done;
    context.reset();
    SetEvent(done);  // Stop may close the handle from here on
    if (self) FreeLibraryAndExitThread(self, 0);
    return 0;
}

void PresenceMonitor::Run(const Context& context) {
    for (;;) {
        // Anything but a timeout (the stop signal, or a wait that failed
        // because the handle is gone) ends the monitor instead of spinning.
        if (WaitForSingleObject(context.stop, kPollPeriodMs) != WAIT_TIMEOUT) {
            // Not told to stop (teardown tells the table itself): nobody
            // waits for this monitor any more.
            if (!Signalled(context.stop)) context.table.MonitorRunning(false);
            return;
        }
        const unsigned long poll = context.table.PollStarted();
        CK_SLOT_ID slot = 0;
        CK_ULONG kind = 0, third = 0;
        const CK_RV rv = context.module.CallAux(
            [&](AUX_FUNCTION_LIST* aux) { return aux->entry4(1, &slot, &kind, &third, nullptr); });
        // Told to stop while inside the call (Stop may have given up waiting
        // and teardown be emptying the table): touch nothing more.
        if (Signalled(context.stop)) return;
        if (rv == CKR_OK && kind == kAuxEventInserted)
            OnTokenArrived(context.module, context.table, slot, context.stop);
        else if (rv == CKR_OK && kind == kAuxEventRemoved)
            OnTokenRemoved(context.module, context.table, slot);
        // Once the event is handled: a query waiting for an arrival learns
        // that the module had none left to report.
        context.table.PollDone(poll, rv != CKR_OK);
    }
}
