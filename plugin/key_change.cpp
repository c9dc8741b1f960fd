// QRB_WaitKeyChange: the native host's wait for key changes, on the token
// table's change notices. No key operation and no module call: it only
// waits, so it may run beside the plug-in thread's calls.
#include "plugin/key_change.h"

#include <windows.h>

#include "token/owned_handle.h"
#include "token/token.h"

namespace {

// This wait's own event, set by the table (under its lock) on each change.
class ChangeEvent : public TokenTable::ChangeListener {
public:
    ChangeEvent() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    HANDLE get() const { return m_event.get(); }
    void Changed() override { SetEvent(m_event.get()); }

private:
    OwnedHandle m_event;
};

// Listening for the length of one wait; the table forgets the listener on
// every way out.
class Listening {
public:
    Listening(TokenTable* table, ChangeEvent* event) : m_table(table), m_event(event) {
        m_count = table->Listen(event);
    }
    ~Listening() { m_table->Unlisten(m_event); }
    unsigned long count() const { return m_count; }
    unsigned long Stop() { return m_count = m_table->Unlisten(m_event); }

private:
    TokenTable* m_table;
    ChangeEvent* m_event;
    unsigned long m_count;
};

bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

long Wait(TokenTable* table, uint32_t seen, uint32_t timeoutMs, HANDLE cancel, uint32_t* now) {
    ChangeEvent wake;
    if (!wake.get()) {
        *now = static_cast<uint32_t>(table->Changes());
        return QRB_KEY_CHANGE_FAILED;
    }
    Listening listening(table, &wake);
    *now = static_cast<uint32_t>(listening.count());
    if (*now != seen) return QRB_KEY_CHANGED;
    const HANDLE handles[2] = {wake.get(), cancel};
    const DWORD got = WaitForMultipleObjects(cancel ? 2 : 1, handles, FALSE, timeoutMs);
    // A cancel wins over a change that came with it.
    const bool cancelled = got == WAIT_OBJECT_0 + 1 || IsSet(cancel);
    *now = static_cast<uint32_t>(listening.Stop());
    if (cancelled) return QRB_KEY_CHANGE_CANCELLED;
    if (*now != seen) return QRB_KEY_CHANGED;
    return got == WAIT_TIMEOUT ? QRB_KEY_CHANGE_TIMEOUT : QRB_KEY_CHANGE_FAILED;
}

}  // namespace

extern "C" long __stdcall QRB_WaitKeyChange(uint32_t seen, uint32_t timeoutMs, void* cancel, uint32_t* now) {
    if (!now) return QRB_KEY_CHANGE_BAD_ARGS;
    *now = 0;
    TokenTable* const table = CToken::ExistingTable();
    if (!table) return QRB_KEY_CHANGE_NO_SERVICE;
    return Wait(table, seen, timeoutMs, static_cast<HANDLE>(cancel), now);
}
