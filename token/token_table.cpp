#include "token/token_table.h"

#include "token/owned_handle.h"

namespace {
bool Same(const TokenRecord& record, const TokenSlot& slot) {
    return record.slotId == slot.slotId && record.moduleKey == slot.moduleKey;
}
}  // namespace

TokenTable::TokenTable()
    : m_arrivals(0), m_monitorRunning(false), m_pollsStarted(0), m_lastQuietPoll(0), m_changes(0) {}

void TokenTable::Clear() {
    ScopedLock lock(m_lock);
    m_records.clear();
    NoteChangeLocked();
}

void TokenTable::Add(TokenRecord record) {
    const TokenSlot slot = {record.slotId, record.moduleKey};
    ScopedLock lock(m_lock);
    record.arrival = ++m_arrivals;
    NoteChangeLocked();
    if (TokenRecord* listed = FindSlotLocked(slot)) {
        *listed = std::move(record);
        return;
    }
    m_records.push_back(std::move(record));
}

unsigned long TokenTable::FileArrival(TokenRecord record) {
    record.certificates.clear();
    record.certificatesRead = false;
    Add(std::move(record));
    ScopedLock lock(m_lock);
    return m_arrivals;
}

void TokenTable::FileCertificates(const TokenSlot& slot, unsigned long arrival,
                                  std::list<CertRecord> certificates) {
    ScopedLock lock(m_lock);
    TokenRecord* record = FindSlotLocked(slot);
    if (!record || record->arrival != arrival) return;
    record->certificates = std::move(certificates);
    record->certificatesRead = true;
    WakeWaitersLocked();
}

void TokenTable::Remove(const TokenSlot& slot) {
    ScopedLock lock(m_lock);
    m_records.remove_if([&](const TokenRecord& record) { return Same(record, slot); });
    NoteChangeLocked();
}

TokenRecord* TokenTable::FindSlotLocked(const TokenSlot& slot) {
    for (TokenRecord& record : m_records)
        if (Same(record, slot)) return &record;
    return nullptr;
}

template <class Match>
bool TokenTable::FindFirst(Match match, TokenSlot* slot) {
    ScopedLock lock(m_lock);
    for (const TokenRecord& record : m_records)
        if (match(record)) {
            *slot = TokenSlot{record.slotId, record.moduleKey};
            return true;
        }
    return false;
}

bool TokenTable::First(TokenSlot* slot) {
    return FindFirst([](const TokenRecord&) { return true; }, slot);
}

bool TokenTable::FindBySerial(const std::wstring& serial, TokenSlot* slot) {
    return FindFirst([&](const TokenRecord& r) { return r.serialNumber == serial; }, slot);
}

bool TokenTable::FindByCertName(const std::wstring& name, TokenSlot* slot) {
    return FindFirst(
        [&](const TokenRecord& r) {
            for (const CertRecord& cert : r.certificates)
                if (cert.displayName == name) return true;
            return false;
        },
        slot);
}

void TokenTable::ClearCertificates(const TokenSlot& slot) {
    ScopedLock lock(m_lock);
    TokenRecord* record = FindSlotLocked(slot);
    if (!record) return;
    record->certificates.clear();
    record->certificatesRead = true;
    record->arrival = ++m_arrivals;  // a reading under way is for the key before
    WakeWaitersLocked();
}

std::list<TokenRecord> TokenTable::Snapshot() {
    ScopedLock lock(m_lock);
    return m_records;
}

bool TokenTable::AwaitRecord(const TokenSlot& slot, bool withCertificates, DWORD timeoutMs) {
    Await(
        [&] {
            const TokenRecord* record = FindSlotLocked(slot);
            return record && (!withCertificates || record->certificatesRead);
        },
        timeoutMs);
    ScopedLock lock(m_lock);
    return FindSlotLocked(slot) != nullptr;
}

void TokenTable::AwaitCertificates(DWORD timeoutMs) {
    Await(
        [&] {
            for (const TokenRecord& record : m_records)
                if (!record.certificatesRead) return false;
            return true;
        },
        timeoutMs);
}

void TokenTable::MonitorRunning(bool running) {
    ScopedLock lock(m_lock);
    m_monitorRunning = running;
    WakeWaitersLocked();
}

unsigned long TokenTable::PollStarted() {
    ScopedLock lock(m_lock);
    return ++m_pollsStarted;
}

void TokenTable::PollDone(unsigned long poll, bool quiet) {
    if (!quiet) return;
    ScopedLock lock(m_lock);
    m_lastQuietPoll = poll;
    WakeWaitersLocked();
}

void TokenTable::WakeWaitersLocked() {
    for (HANDLE waiter : m_waiters) SetEvent(waiter);
}

void TokenTable::NoteChangeLocked() {
    ++m_changes;
    for (HANDLE waiter : m_changeWaiters) SetEvent(waiter);
    WakeWaitersLocked();
}

void TokenTable::Unregister(std::vector<HANDLE>& waiters, HANDLE wake) {
    for (auto it = waiters.begin(); it != waiters.end(); ++it)
        if (*it == wake) {
            waiters.erase(it);
            return;
        }
}

unsigned long TokenTable::Changes() {
    ScopedLock lock(m_lock);
    return m_changes;
}

TokenTable::ChangeWait TokenTable::AwaitChange(unsigned long seen, DWORD timeoutMs, HANDLE cancel,
                                               unsigned long* now) {
    // As Await: an event of this wait's own, registered under the lock in
    // the same step as the look at the count, so no change is missed.
    OwnedHandle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    {
        ScopedLock lock(m_lock);
        *now = m_changes;
        if (m_changes != seen) return ChangeSeen;
        if (!wake) return ChangeWaitFailed;
        m_changeWaiters.push_back(wake.get());
    }
    const HANDLE handles[2] = {wake.get(), cancel};
    const DWORD got = WaitForMultipleObjects(cancel ? 2 : 1, handles, FALSE, timeoutMs);
    // A cancel wins over a change that came with it.
    const bool cancelled = cancel && (got == WAIT_OBJECT_0 + 1 || WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0);
    ScopedLock lock(m_lock);
    Unregister(m_changeWaiters, wake.get());
    *now = m_changes;
    if (cancelled) return ChangeWaitCancelled;
    if (m_changes != seen) return ChangeSeen;
    return got == WAIT_TIMEOUT ? ChangeWaitTimedOut : ChangeWaitFailed;
}

bool TokenTable::Await(const std::function<bool()>& readyLocked, DWORD timeoutMs) {
    // An event of this wait's own, set by every change: no wake-up is lost
    // between a look at the table and the wait, whoever else waits too.
    OwnedHandle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const DWORD start = GetTickCount();
    unsigned long firstPoll = 0;
    bool registered = false;
    for (;;) {
        DWORD remaining = 0;
        {
            ScopedLock lock(m_lock);
            if (!registered) firstPoll = m_pollsStarted;
            const bool ready = readyLocked();
            // Nothing more is coming: no monitor, a poll begun after this
            // wait found the module with nothing to report, or the monitor
            // handled kPollsAwaited events since and none was this one (it
            // lags behind a backlog of events).
            const bool settled = !m_monitorRunning || m_lastQuietPoll > firstPoll ||
                                 m_pollsStarted > firstPoll + kPollsAwaited || !wake;
            const DWORD waited = GetTickCount() - start;
            if (ready || settled || waited >= timeoutMs) {
                if (registered)
                    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it)
                        if (*it == wake.get()) {
                            m_waiters.erase(it);
                            break;
                        }
                return ready;
            }
            if (!registered) {
                m_waiters.push_back(wake.get());
                registered = true;
            }
            remaining = timeoutMs - waited;
        }
        WaitForSingleObject(wake.get(), remaining);
    }
}
