/*
 * Keeps the key records in a list and holds the table's lock for the whole of each method, so a
 * reader never meets a half-made change. The lookups share one search that copies out the slot and
 * module key instead of a pointer, so the answer stays usable after the lock is released, though
 * the key may be gone by then.
 */
#include "token/token_table.h"

namespace {
bool Same(const TokenRecord& record, const TokenSlot& slot) {
    // The serial number plays no part: another key in the same slot takes over the old record.
    return record.slotId == slot.slotId && record.moduleKey == slot.moduleKey;
}
}  // namespace

void TokenTable::Clear() {
    ScopedLock lock(m_lock);
    m_records.clear();
}

void TokenTable::Add(TokenRecord record) {
    const TokenSlot slot = {record.slotId, record.moduleKey};
    ScopedLock lock(m_lock);
    for (TokenRecord& listed : m_records)
        if (Same(listed, slot)) {
            // Assigning in place keeps the record's position, on which First() and the other
            // lookups depend.
            listed = std::move(record);
            return;
        }
    m_records.push_back(std::move(record));
}

void TokenTable::Remove(const TokenSlot& slot) {
    ScopedLock lock(m_lock);
    m_records.remove_if([&](const TokenRecord& record) { return Same(record, slot); });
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

void TokenTable::ClearFirstCertificates() {
    ScopedLock lock(m_lock);
    if (!m_records.empty()) m_records.front().certificates.clear();
}

std::list<TokenRecord> TokenTable::Snapshot() {
    ScopedLock lock(m_lock);
    return m_records;
}
