// Questions about the present keys: counts, serial numbers, certificates
// and the module's state.
#include <cstring>
#include <vector>

#include "token/token.h"

int CToken::GetUsbkeyState(uint32_t& count) {
    // The count comes from the module, not from the token table.
    if (m_bLoaded) count += CountSlotsWithToken(*m_module);
    return 0;
}

uint32_t CToken::CountSlotsWithToken(CryptokiModule& module, CK_SLOT_ID* first) {
    CK_ULONG n = 0;
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetSlotList(CK_TRUE, nullptr, &n); }) !=
            CKR_OK ||
        n == 0 || n > CryptokiModule::kMaxSlots)
        return 0;
    // The count is asked on every key operation: no allocation for the
    // usual handful of slots.
    CK_SLOT_ID few[16];
    std::vector<CK_SLOT_ID> many(n > 16 ? n : 0);
    CK_SLOT_ID* slots = n > 16 ? many.data() : few;
    CK_ULONG filled = n;
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetSlotList(CK_TRUE, slots, &filled); }) !=
        CKR_OK)
        return 0;
    // The second answer counts: a key pulled out between the two calls is
    // not there any more.
    const CK_ULONG counted = filled < n ? filled : n;
    if (first && counted) *first = slots[0];
    return static_cast<uint32_t>(counted);
}

int CToken::GetUsbkeySN(std::list<std::wstring>& serials) {
    // Counted through the module, read from the table: a key inserted a
    // moment ago is counted before the monitor has filed its record, so the
    // record is waited for (the serial number comes before the
    // certificates). Only the counted key's: a record the monitor has not
    // yet erased is not a second key.
    TokenSlot key;
    const int counted = CountedKey(&key, false);
    if (counted == kErrNoKey) return kErrNoKey;
    serials.clear();
    if (counted != 0) return 0;  // counted, but no record came
    m_table.Read([&](const std::list<TokenRecord>& records) {
        for (const TokenRecord& record : records)
            if (record.slotId == key.slotId && record.moduleKey == key.moduleKey)
                serials.push_back(record.serialNumber);
    });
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
    SettleArrivals();
    m_table.Read([&](const std::list<TokenRecord>& records) {
        for (const TokenRecord& record : records) {
            std::wstring entry = record.serialNumber;
            for (const CertRecord& cert : record.certificates) entry += L"," + cert.subject;
            entries.push_back(entry);
        }
    });
    return 0;
}

int CToken::GetCertNameList(std::list<std::wstring>& names) {
    names.clear();
    SettleArrivals();
    m_table.Read([&](const std::list<TokenRecord>& records) {
        for (const TokenRecord& record : records)
            for (const CertRecord& cert : record.certificates) names.push_back(cert.displayName);
    });
    return 0;
}

int CToken::GetCertCount(uint32_t* out) {
    SettleArrivals();
    const uint32_t n = m_table.Read([](const std::list<TokenRecord>& records) {
        uint32_t sum = 0;
        for (const TokenRecord& record : records)
            sum += static_cast<uint32_t>(record.certificates.size());
        return sum;
    });
    if (out) *out = n;
    return n ? 0 : kErrNoCert;
}

// Step 2 on of the auxiliary query: byte 3 of entry 3's record.
int CToken::TokenInfoByte(const TokenSlot& key, int32_t* out) {
    CryptokiModule* module = FindModule(key.moduleKey);
    if (!module) return kErrNoKey;
    unsigned char record[8];
    std::memset(record, 0, sizeof(record));
    if (module->CallAux([&](AUX_FUNCTION_LIST* aux) {
            return aux->entry3 ? aux->entry3(key.slotId, record) : CKR_FUNCTION_NOT_SUPPORTED;
        }) != CKR_OK)
        return kErrNoKey;
    if (out) *out = record[3];
    return 0;
}

int CToken::GetUsbkeyInfoBySN(const std::wstring& serial, int32_t* out) {
    SettleArrivals();
    TokenSlot key;
    return m_table.FindBySerial(serial, &key) ? TokenInfoByte(key, out) : kErrNoKey;
}

int CToken::GetCertEndDateBySN(const std::wstring& serial, std::wstring& out) {
    SettleArrivals();
    return m_table.Read([&](const std::list<TokenRecord>& records) {
        for (const TokenRecord& record : records)
            if (record.serialNumber == serial) {
                for (const CertRecord& cert : record.certificates) out += cert.notAfter + L";";
                return 0;
            }
        return static_cast<int>(kErrNoKey);
    });
}

int CToken::GetUsbkeyInfoByCertName(const std::wstring& certName, int32_t* out) {
    SettleArrivals();
    TokenSlot key;
    return m_table.FindByCertName(certName, &key) ? TokenInfoByte(key, out) : kErrNoKey;
}

bool CToken::HasCert() {
    SettleArrivals();
    return m_table.Read([](const std::list<TokenRecord>& records) {
        for (const TokenRecord& record : records)
            if (!record.certificates.empty()) return true;
        return false;
    });
}

std::list<TokenRecord> CToken::Tokens() {
    SettleArrivals();
    return m_table.Snapshot();
}

