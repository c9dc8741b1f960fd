// The token table: one record per key present, with the certificates read
// from it when it appeared. The presence monitor changes it; the browser's
// thread reads it. Every change and every walk holds the table's own lock,
// and nothing holds it across a call into the module.
#pragma once

#include <list>
#include <string>

#include "token/critical_section.h"
#include "token/token_records.h"

// Where a key sits: its slot and the key of the module that serves it.
struct TokenSlot {
    CK_SLOT_ID slotId;
    int moduleKey;
};

class TokenTable {
public:
    void Clear();
    // One record per slot of a module: an arrival for a listed slot
    // refreshes its record in place, any other is appended.
    void Add(TokenRecord record);
    void Remove(const TokenSlot& slot);
    // Lookups in table order; false when no record matches.
    bool First(TokenSlot* slot);
    bool FindBySerial(const std::wstring& serial, TokenSlot* slot);
    // The first record holding a certificate of that display name.
    bool FindByCertName(const std::wstring& name, TokenSlot* slot);
    // The first record's certificate list emptied (a key initialised).
    void ClearFirstCertificates();
    std::list<TokenRecord> Snapshot();
    // `read` sees the records under the table's lock; it must not call the
    // module. Its answer is passed on.
    template <class Reader>
    auto Read(Reader read) -> decltype(read(std::list<TokenRecord>())) {
        ScopedLock lock(m_lock);
        return read(static_cast<const std::list<TokenRecord>&>(m_records));
    }

private:
    template <class Match>
    bool FindFirst(Match match, TokenSlot* slot);

    CriticalSection m_lock;
    std::list<TokenRecord> m_records;
};
