#include "token/token_table.h"

namespace {
bool Same(const TokenRecord& record, const TokenSlot& slot) {
    // The serial number plays no part: another key in the same slot takes over the old record.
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
    // On a miss *slot keeps what the caller had in it.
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

bool TokenTable::AwaitRecord(const TokenSlot& slot, bool withCertificates, uint32_t timeoutMs) {
    Await(
        [&] {
            const TokenRecord* record = FindSlotLocked(slot);
            return record && (!withCertificates || record->certificatesRead);
        },
        timeoutMs);
    ScopedLock lock(m_lock);
    return FindSlotLocked(slot) != nullptr;
}

void TokenTable::AwaitCertificates(uint32_t timeoutMs) {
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
    for (WaitableEvent* waiter : m_waiters) waiter->Set();
}

void TokenTable::NoteChangeLocked() {
    ++m_changes;
    for (ChangeListener* listener : m_changeListeners) listener->Changed();
    WakeWaitersLocked();
}

unsigned long TokenTable::Changes() {
    ScopedLock lock(m_lock);
    return m_changes;
}

unsigned long TokenTable::Listen(ChangeListener* listener) {
    ScopedLock lock(m_lock);
    m_changeListeners.push_back(listener);
    return m_changes;
}

unsigned long TokenTable::Unlisten(ChangeListener* listener) {
    ScopedLock lock(m_lock);
    for (auto it = m_changeListeners.begin(); it != m_changeListeners.end(); ++it)
        if (*it == listener) {
            m_changeListeners.erase(it);
            break;
        }
    return m_changes;
}

bool TokenTable::Await(const std::function<bool()>& readyLocked, uint32_t timeoutMs) {
    // An event of this wait's own, set by every change: no wake-up is lost
    // between a look at the table and the wait, whoever else waits too.
    WaitableEvent wake(false);
    const uint32_t start = TickMs();
    unsigned long firstPoll = 0;
    bool registered = false;
    for (;;) {
        uint32_t remaining = 0;
        {
            ScopedLock lock(m_lock);
            if (!registered) firstPoll = m_pollsStarted;
            const bool ready = readyLocked();
            // Nothing more is coming: no monitor, a poll begun after this
            // wait found the module with nothing to report, or the monitor
            // handled kPollsAwaited events since and none was this one (it
            // lags behind a backlog of events).
            const bool settled = !m_monitorRunning || m_lastQuietPoll > firstPoll ||
                                 m_pollsStarted > firstPoll + kPollsAwaited || !wake.valid();
            const uint32_t waited = TickMs() - start;
            if (ready || settled || waited >= timeoutMs) {
                if (registered)
                    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it)
                        if (*it == &wake) {
                            m_waiters.erase(it);
                            break;
                        }
                return ready;
            }
            if (!registered) {
                m_waiters.push_back(&wake);
                registered = true;
            }
            remaining = timeoutMs - waited;
        }
        wake.Wait(remaining);
    }
}
