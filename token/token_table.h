// The token table: one record per key present, with the certificates read
// from it when it appeared. The presence monitor changes it; the browser's
// thread reads it. Every change and every walk holds the table's own lock,
// and nothing holds it across a call into the module.
//
// An arrival files the record (serial number, label) before the key's
// certificates are read, and the table knows how far the monitor is: so a
// query for a key the module already counts waits, bounded, for the record
// or its certificates instead of answering as if there were no key.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "token/critical_section.h"
#include "token/token_records.h"
#include "token/waitable_event.h"

// Where a key sits: its slot and the key of the module that serves it.
struct TokenSlot {
    CK_SLOT_ID slotId;
    int moduleKey;
};

class TokenTable {
public:
    TokenTable();
    void Clear();
    // One record per slot of a module: an arrival for a listed slot
    // refreshes its record in place, any other is appended.
    void Add(TokenRecord record);
    // An arrival's first step: the record without certificates, marked as
    // being read. Answers the filing's number for FileCertificates.
    unsigned long FileArrival(TokenRecord record);
    // The arrival's second step: its certificates, taken only when the
    // record is still that filing.
    void FileCertificates(const TokenSlot& slot, unsigned long arrival,
                          std::list<CertRecord> certificates);
    void Remove(const TokenSlot& slot);
    // Lookups in table order; false when no record matches.
    bool First(TokenSlot* slot);
    bool FindBySerial(const std::wstring& serial, TokenSlot* slot);
    // The first record holding a certificate of that display name.
    bool FindByCertName(const std::wstring& name, TokenSlot* slot);
    // The slot's certificate list emptied (a key initialised); a reading of
    // its certificates still under way is not taken afterwards.
    void ClearCertificates(const TokenSlot& slot);
    std::list<TokenRecord> Snapshot();
    // `read` sees the records under the table's lock; it must not call the
    // module. Its answer is passed on.
    template <class Reader>
    auto Read(Reader read) -> decltype(read(std::list<TokenRecord>())) {
        ScopedLock lock(m_lock);
        return read(static_cast<const std::list<TokenRecord>&>(m_records));
    }

    // Waiting for the monitor, on the browser's thread; never with a lock
    // held, and never longer than timeoutMs. True when the slot's record is
    // there (after waiting for it to be filed, and for its certificates when
    // withCertificates). The wait ends early when no monitor runs, or when a
    // poll begun after the wait answered that the module has nothing to
    // report (the arrival was handled, or none is coming).
    bool AwaitRecord(const TokenSlot& slot, bool withCertificates, uint32_t timeoutMs);
    // Until no record's certificates are being read, on the same terms.
    void AwaitCertificates(uint32_t timeoutMs);

    static const unsigned long kPollsAwaited = 3;

    // The monitor's progress, told by the monitor itself.
    void MonitorRunning(bool running);
    // Before each poll of the module: the poll's number.
    unsigned long PollStarted();
    // After the poll and the handling of its event; quiet when the module
    // reported none.
    void PollDone(unsigned long poll, bool quiet);

    // Key changes, for a watcher on a thread of its own: the count of
    // records filed, refreshed and removed so far (also a Clear). A listener
    // is told of each change under the table's lock (it must only signal,
    // never call the module or the table); Listen registers it and answers
    // the count in one step, so no change between the two is missed.
    // Not told of the monitor's polls.
    class ChangeListener {
    public:
        virtual void Changed() = 0;

    protected:
        ~ChangeListener() = default;
    };
    unsigned long Changes();
    unsigned long Listen(ChangeListener* listener);
    // The count after the listener is gone.
    unsigned long Unlisten(ChangeListener* listener);

private:
    template <class Match>
    bool FindFirst(Match match, TokenSlot* slot);
    TokenRecord* FindSlotLocked(const TokenSlot& slot);
    void WakeWaitersLocked();
    // A record filed, refreshed or removed: the change count moves on and
    // every waiter of either kind is woken.
    void NoteChangeLocked();
    // Waits until `readyLocked` (called with the lock held) is true or the
    // monitor can bring nothing more; true when it was ready.
    bool Await(const std::function<bool()>& readyLocked, uint32_t timeoutMs);

    CriticalSection m_lock;
    std::list<TokenRecord> m_records;
    unsigned long m_arrivals;     // filings so far
    bool m_monitorRunning;
    unsigned long m_pollsStarted;
    unsigned long m_lastQuietPoll;  // number of the latest poll that found nothing
    std::vector<WaitableEvent*> m_waiters;  // one event per waiting thread, set on every change
    unsigned long m_changes;                // records filed, refreshed or removed
    std::vector<ChangeListener*> m_changeListeners;  // told by NoteChangeLocked only
};
