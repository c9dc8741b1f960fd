// QRB_WaitKeyChange: the native host's wait for key changes, on the token
// table's own change events. No key operation and no module call: it only
// waits, so it may run beside the plug-in thread's calls.
#include "plugin/key_change.h"

#include <windows.h>

#include "token/token.h"

extern "C" long __stdcall QRB_WaitKeyChange(uint32_t seen, uint32_t timeoutMs, void* cancel, uint32_t* now) {
    if (!now) return QRB_KEY_CHANGE_BAD_ARGS;
    *now = 0;
    TokenTable* const table = CToken::ExistingTable();
    if (!table) return QRB_KEY_CHANGE_NO_SERVICE;
    unsigned long count = 0;
    const TokenTable::ChangeWait got = table->AwaitChange(seen, timeoutMs, static_cast<HANDLE>(cancel), &count);
    *now = static_cast<uint32_t>(count);
    switch (got) {
        case TokenTable::ChangeSeen: return QRB_KEY_CHANGED;
        case TokenTable::ChangeWaitTimedOut: return QRB_KEY_CHANGE_TIMEOUT;
        case TokenTable::ChangeWaitCancelled: return QRB_KEY_CHANGE_CANCELLED;
        case TokenTable::ChangeWaitFailed: break;
    }
    return QRB_KEY_CHANGE_FAILED;
}
