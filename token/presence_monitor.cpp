// The presence monitor and what it does to the token table: keys inserted
// and removed, and the certificates read from each.
#include "token/presence_monitor.h"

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

bool Signalled(WaitableEvent* stop) { return stop && stop->IsSet(); }

// The token's certificates: CKR_OK, or the module's answer when the session
// or the search did not start.
CK_RV ReadTokenCertificates(CryptokiModule& module, CK_SLOT_ID slotId,
                            std::list<CertRecord>& certificates) {
    Session session(module, slotId);
    if (!session) return session.opened() != CKR_OK ? session.opened() : CKR_GENERAL_ERROR;
    return CertificateReader(session).ForEachCertificate(
        [&](CK_OBJECT_HANDLE, const std::vector<unsigned char>& der, const DecodedCert& cert) {
            certificates.push_back(MakeCertRecord(der, cert));
        });
}

}  // namespace

int OnTokenArrived(CryptokiModule& module, TokenTable& table, CK_SLOT_ID slotId,
                   WaitableEvent* stop) {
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

// What the thread owns: handed over at its start, deleted at its end. The
// signals are shared: a thread that did not stop in time still has them.
struct PresenceMonitor::Context {
    CryptokiModule& module;
    TokenTable& table;
    std::shared_ptr<WaitableEvent> stop;
    std::shared_ptr<WaitableEvent> done;
};

PresenceMonitor::PresenceMonitor(CryptokiModule& module, TokenTable& table)
    : m_module(module), m_table(table) {}

PresenceMonitor::~PresenceMonitor() { Stop(kStopTimeoutMs); }

bool PresenceMonitor::Start() {
    std::shared_ptr<WaitableEvent> stop(new WaitableEvent(true));
    std::shared_ptr<WaitableEvent> done(new WaitableEvent(true));
    if (!stop->valid() || !done->valid()) return false;
    m_table.MonitorRunning(true);
    std::unique_ptr<Context> context(new Context{m_module, m_table, stop, done});
    if (!m_thread.Start(&PresenceMonitor::ThreadBody, context.get())) {
        m_table.MonitorRunning(false);
        return false;
    }
    context.release();  // the thread's now
    m_stop = stop;
    m_done = done;
    return true;
}

bool PresenceMonitor::Stop(uint32_t timeoutMs) {
    if (!m_stop) return true;
    m_stop->Set();
    m_table.MonitorRunning(false);  // nobody waits for it any more
    // Not the thread's end: a signal it sets once it has left its last
    // module call. The thread keeps what it runs alive itself (on Windows a
    // reference to this library), so code it still runs cannot go under it.
    const bool left = m_done->Wait(timeoutMs) == WaitableEvent::kSet;
    // Then the thread's own end, so that nothing of it is left when this
    // returns (a program exiting right after would race the system ending
    // it); a thread still in the module goes on alone.
    if (left)
        m_thread.Join(timeoutMs);
    else
        m_thread.Detach();
    m_stop.reset();
    m_done.reset();
    return left;
}

void PresenceMonitor::ThreadBody(void* argument) {
    if (!argument) return;
    std::unique_ptr<Context> context(static_cast<Context*>(argument));
    Run(context->module, context->table, *context->stop);
    const std::shared_ptr<WaitableEvent> done = context->done;
    context.reset();
    done->Set();  // Stop may return from here on
}

void PresenceMonitor::Run(CryptokiModule& module, TokenTable& table, WaitableEvent& stop) {
    for (;;) {
        // Anything but a timeout (the stop signal, or a wait that failed)
        // ends the monitor instead of spinning.
        if (stop.Wait(kPollPeriodMs) != WaitableEvent::kTimedOut) {
            // Not told to stop (teardown tells the table itself): nobody
            // waits for this monitor any more.
            if (!stop.IsSet()) table.MonitorRunning(false);
            return;
        }
        const unsigned long poll = table.PollStarted();
        CK_SLOT_ID slot = 0;
        CK_ULONG kind = 0, third = 0;
        const CK_RV rv = module.CallAux(
            [&](AUX_FUNCTION_LIST* aux) { return aux->entry4(1, &slot, &kind, &third, nullptr); });
        // Told to stop while inside the call (Stop may have given up waiting
        // and teardown be emptying the table): touch nothing more.
        if (stop.IsSet()) return;
        if (rv == CKR_OK && kind == kAuxEventInserted)
            OnTokenArrived(module, table, slot, &stop);
        else if (rv == CKR_OK && kind == kAuxEventRemoved)
            OnTokenRemoved(module, table, slot);
        // Once the event is handled: a query waiting for an arrival learns
        // that the module had none left to report.
        table.PollDone(poll, rv != CKR_OK);
    }
}
