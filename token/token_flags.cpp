// The token's own flags (CK_TOKEN_INFO.flags) of a present key, for the
// support desk's diagnosis and the native host's report: a locked user PIN,
// or a low count of tries left, which the script methods cannot tell from a
// wrong PIN.
#include "token/token.h"

#include <cstring>

int CToken::GetTokenFlags(const std::wstring& serial, CK_FLAGS* flags) {
    SettleArrivals();
    TokenSlot key;
    if (!m_table.FindBySerial(serial, &key)) return kErrNoKey;
    CryptokiModule* module = FindModule(key.moduleKey);
    if (!module) return kErrNoKey;
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (module->Call([&](CK_FUNCTION_LIST* f) { return f->C_GetTokenInfo(key.slotId, &info); }) != CKR_OK)
        return kErrNoKey;
    if (flags) *flags = info.flags;
    return 0;
}

int CToken::GetPresentKeyInfo(uint32_t& count, CK_TOKEN_INFO* info) {
    count = 0;
    if (!m_bLoaded) return kErrNoKey;
    // The information of the slot just counted, from the module itself: it
    // agrees with the count whatever the monitor has recorded so far.
    CK_SLOT_ID slot = 0;
    count = CountSlotsWithToken(*m_module, &slot);
    if (count != 1 || !info) return kErrNoKey;
    std::memset(info, 0, sizeof(*info));
    if (m_module->Call([&](CK_FUNCTION_LIST* f) { return f->C_GetTokenInfo(slot, info); }) != CKR_OK)
        return kErrNoKey;
    return 0;
}
