// The token's own flags (CK_TOKEN_INFO.flags) of a present key, for the
// support desk's diagnosis: a locked user PIN, or a low count of tries
// left, which the script methods cannot tell from a wrong PIN.
#include "token/token.h"

#include <cstring>

int CToken::GetTokenFlags(const std::wstring& serial, CK_FLAGS* flags) {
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
    CK_FUNCTION_LIST* fl = nullptr;
    if (!found || FindFunctionList(moduleKey, &fl) != 0) return kErrNoKey;
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (CallModule([&] { return fl->C_GetTokenInfo(slot, &info); }) != CKR_OK) return kErrNoKey;
    if (flags) *flags = info.flags;
    return 0;
}
