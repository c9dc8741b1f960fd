// Questions about the present keys: counts, serial numbers, certificates,
// the module's state, and the lookups the PIN operations use.
#include <cstring>

#include "token/token.h"

int CToken::GetUsbkeyState(uint32_t& count) {
    // The count comes from the modules, not from the token table.
    for (const ModuleEntry& entry : m_modules) count += CountSlotsWithToken(entry.pFunctionList);
    return 0;
}

int CToken::GetUsbkeySN(std::list<std::wstring>& serials) {
    uint32_t count = 0;
    GetUsbkeyState(count);
    if (count != 1) return kErrNoKey;
    serials.clear();
    EnterCriticalSection(&m_tableLock);
    for (const TokenRecord& record : m_tokens) serials.push_back(record.serialNumber);
    LeaveCriticalSection(&m_tableLock);
    return 0;
}

int CToken::GetModuleLoaded(uint32_t* out) {
    if (!m_bLoaded) return 0;
    if (out) *out = 1;
    return 1;
}

int CToken::GetModuleStatus(uint32_t* out) {
    if (out) *out = m_dwStatus;
    return 0;
}

int CToken::GetUsbkeyCertList(std::list<std::wstring>& entries) {
    entries.clear();
    EnterCriticalSection(&m_tableLock);
    for (const TokenRecord& record : m_tokens) {
        std::wstring entry = record.serialNumber;
        for (const CertRecord& cert : record.certificates) entry += L"," + cert.subject;
        entries.push_back(entry);
    }
    LeaveCriticalSection(&m_tableLock);
    return 0;
}

int CToken::GetCertNameList(std::list<std::wstring>& names) {
    names.clear();
    EnterCriticalSection(&m_tableLock);
    for (const TokenRecord& record : m_tokens)
        for (const CertRecord& cert : record.certificates) names.push_back(cert.displayName);
    LeaveCriticalSection(&m_tableLock);
    return 0;
}

int CToken::GetCertCount(uint32_t* out) {
    uint32_t n = 0;
    EnterCriticalSection(&m_tableLock);
    for (const TokenRecord& record : m_tokens) n += static_cast<uint32_t>(record.certificates.size());
    LeaveCriticalSection(&m_tableLock);
    if (out) *out = n;
    return n ? 0 : kErrNoCert;
}

// Step 2 on of the auxiliary query: byte 3 of entry 3's record.
int CToken::TokenInfoByte(CK_SLOT_ID slot, int moduleKey, int32_t* out) {
    AUX_FUNCTION_LIST* aux = nullptr;
    if (FindAuxFunctionList(moduleKey, &aux) != 0 || !aux->entry3) return kErrNoKey;
    unsigned char record[8];
    std::memset(record, 0, sizeof(record));
    if (CallModule([&] { return aux->entry3(slot, record); }) != CKR_OK) return kErrNoKey;
    if (out) *out = record[3];
    return 0;
}

int CToken::GetUsbkeyInfoBySN(const std::wstring& serial, int32_t* out) {
    CK_SLOT_ID slot = 0;
    int moduleKey = 0;
    bool found = false;
    EnterCriticalSection(&m_tableLock);
    for (const TokenRecord& record : m_tokens)
        if (record.serialNumber == serial) {
            slot = record.slotId;
            moduleKey = record.moduleKey;
            found = true;
            break;
        }
    LeaveCriticalSection(&m_tableLock);
    return found ? TokenInfoByte(slot, moduleKey, out) : kErrNoKey;
}

int CToken::GetCertEndDateBySN(const std::wstring& serial, std::wstring& out) {
    int rv = kErrNoKey;
    EnterCriticalSection(&m_tableLock);
    for (const TokenRecord& record : m_tokens)
        if (record.serialNumber == serial) {
            for (const CertRecord& cert : record.certificates) out += cert.notAfter + L";";
            rv = 0;
            break;
        }
    LeaveCriticalSection(&m_tableLock);
    return rv;
}

int CToken::GetUsbkeyInfoByCertName(const std::wstring& certName, int32_t* out) {
    CK_SLOT_ID slot = 0;
    int moduleKey = 0;
    if (!FindRecordByCertName(certName, &slot, &moduleKey)) return kErrNoKey;
    return TokenInfoByte(slot, moduleKey, out);
}

bool CToken::FindRecordByCertName(const std::wstring& name, CK_SLOT_ID* slot, int* moduleKey) {
    bool found = false;
    EnterCriticalSection(&m_tableLock);
    for (const TokenRecord& record : m_tokens) {
        for (const CertRecord& cert : record.certificates)
            if (cert.displayName == name) found = true;
        if (found) {
            *slot = record.slotId;
            *moduleKey = record.moduleKey;
            break;
        }
    }
    LeaveCriticalSection(&m_tableLock);
    return found;
}

bool CToken::HasCert() {
    bool has = false;
    EnterCriticalSection(&m_tableLock);
    for (const TokenRecord& record : m_tokens)
        if (!record.certificates.empty()) {
            has = true;
            break;
        }
    LeaveCriticalSection(&m_tableLock);
    return has;
}

std::list<TokenRecord> CToken::Tokens() {
    EnterCriticalSection(&m_tableLock);
    std::list<TokenRecord> copy = m_tokens;
    LeaveCriticalSection(&m_tableLock);
    return copy;
}

int CToken::OpenFirstTokenSession(CK_FUNCTION_LIST** fl, CK_SESSION_HANDLE* session,
                                  TokenRecord* first) {
    *session = 0;
    EnterCriticalSection(&m_tableLock);
    const bool empty = m_tokens.empty();
    CK_SLOT_ID slot = empty ? 0 : m_tokens.front().slotId;
    const int moduleKey = empty ? 0 : m_tokens.front().moduleKey;
    if (!empty && first) {
        first->slotId = slot;
        first->moduleKey = moduleKey;
    }
    LeaveCriticalSection(&m_tableLock);
    if (empty || FindFunctionList(moduleKey, fl) != 0) return CKR_TOKEN_NOT_PRESENT;
    return static_cast<int>(CallModule([&] {
        return (*fl)->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                    session);
    }));
}

int CToken::OpenTokenSessionByCertName(const std::wstring& name, CK_FUNCTION_LIST** fl,
                                       CK_SESSION_HANDLE* session, TokenRecord* found) {
    *session = 0;
    CK_SLOT_ID slot = 0;
    int moduleKey = 0;
    if (!FindRecordByCertName(name, &slot, &moduleKey) || FindFunctionList(moduleKey, fl) != 0)
        return CKR_TOKEN_NOT_PRESENT;
    if (found) {
        found->slotId = slot;
        found->moduleKey = moduleKey;
    }
    return static_cast<int>(CallModule([&] {
        return (*fl)->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                    session);
    }));
}
