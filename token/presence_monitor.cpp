// The presence monitor and the token table: keys present at load, keys
// inserted and removed later, and the certificates read from each.
#include <process.h>

#include <cstring>
#include <vector>

#include "text/text_convert.h"
#include "token/cert_record.h"
#include "token/certificate_reader.h"
#include "token/session.h"
#include "token/token_fields.h"
#include "token/token.h"

namespace {

const wchar_t kSharedEventName[] = L"D4DB97A9-5C1A-4295-B34C-3E10CD752307_NP_PLUGIN_EVENT";
const DWORD kPollPeriodMs = 100;
// A larger answer is taken as a module fault, not as memory to allocate.
const CK_ULONG kMaxSlots = 4096;

bool Signalled(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

}  // namespace

struct CToken::MonitorContext {
    CToken* service;
    CryptokiModule* module;
    HANDLE stop;
    HANDLE done;
    HMODULE self;
    HANDLE* threadOut;  // where the monitor leaves a handle to itself
};

int CToken::StartMonitor() {
    // Peers in other processes expect the shared event to exist; this
    // process's monitor is stopped by an event of its own, so ending it never
    // takes the signal from another process's monitor.
    m_hStopEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, kSharedEventName);
    if (!m_hStopEvent) m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, kSharedEventName);

    MonitorContext* context =
        new MonitorContext{this, m_module.get(), nullptr, nullptr, nullptr, &m_hMonitorThread};
    context->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    context->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The monitor holds a reference to the library whose code it runs and
    // drops it as its very last act (FreeLibraryAndExitThread).
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&CToken::MonitorThread), &context->self);
    if (context->self && context->self == GetModuleHandleW(nullptr)) {
        // Linked into the program itself (a tool or a test): nothing to pin.
        FreeLibrary(context->self);
        context->self = nullptr;
    }
    if (context->stop && context->done &&
        _beginthread(&CToken::MonitorThread, 0, context) != static_cast<uintptr_t>(-1)) {
        m_hMonitorStop = context->stop;
        m_hMonitorDone = context->done;
        m_monitorRunning = true;
        return 0;
    }
    if (context->self) FreeLibrary(context->self);
    if (context->stop) CloseHandle(context->stop);
    if (context->done) CloseHandle(context->done);
    delete context;
    return 0;
}

void __cdecl CToken::MonitorThread(void* argument) {
    if (!argument) return;
    MonitorContext* context = static_cast<MonitorContext*>(argument);
    // Read by teardown only after `done` is set, which comes later.
    *context->threadOut = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    context->service->RunMonitor(*context);
    HMODULE self = context->self;
    HANDLE done = context->done;
    delete context;
    SetEvent(done);  // teardown may close the handle from here on
    if (self) FreeLibraryAndExitThread(self, 0);
}

void CToken::RunMonitor(const MonitorContext& context) {
    CryptokiModule& module = *context.module;
    for (;;) {
        // Anything but a timeout (the stop signal, or a wait that failed
        // because the handle is gone) ends the monitor instead of spinning.
        if (WaitForSingleObject(context.stop, kPollPeriodMs) != WAIT_TIMEOUT) return;
        CK_SLOT_ID slot = 0;
        CK_ULONG kind = 0, third = 0;
        const CK_RV rv = module.CallAux(
            [&](AUX_FUNCTION_LIST* aux) { return aux->entry4(1, &slot, &kind, &third, nullptr); });
        // Told to stop while inside the call (teardown may have given up
        // waiting and be emptying the tables): touch nothing more.
        if (Signalled(context.stop)) return;
        if (rv != CKR_OK) continue;
        if (kind == kAuxEventInserted)
            OnTokenArrived(module, slot, context.stop);
        else if (kind == kAuxEventRemoved)
            OnTokenRemoved(module, slot);
    }
}

uint32_t CToken::CountSlotsWithToken(CryptokiModule& module) {
    CK_ULONG n = 0;
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetSlotList(CK_TRUE, nullptr, &n); }) !=
            CKR_OK ||
        n == 0 || n > kMaxSlots)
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
    return static_cast<uint32_t>(filled < n ? filled : n);
}

int CToken::EnumerateTokens() {
    m_table.Clear();
    CryptokiModule& module = *m_module;
    CK_ULONG n = 0;
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetSlotList(CK_TRUE, nullptr, &n); }) !=
            CKR_OK ||
        n == 0 || n > kMaxSlots)
        return 0;
    std::vector<CK_SLOT_ID> slots(n);
    CK_ULONG filled = n;
    if (module.Call([&](CK_FUNCTION_LIST* f) {
            return f->C_GetSlotList(CK_TRUE, slots.data(), &filled);
        }) != CKR_OK)
        return 0;
    // A module that reports fewer slots the second time gives only those.
    for (CK_ULONG i = 0; i < filled && i < n; ++i) OnTokenArrived(module, slots[i]);
    return 0;
}

int CToken::OnTokenArrived(CryptokiModule& module, CK_SLOT_ID slotId, HANDLE stop) {
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetTokenInfo(slotId, &info); }) != CKR_OK)
        return kErrNoTokenModule;
    TokenRecord record;
    record.slotId = slotId;
    record.moduleKey = kModuleKey;
    record.serialNumber = TokenSerialText(info.serialNumber);
    record.label = TokenLabelText(info.label);
    // Read outside the table lock: a slow key never holds up a script call.
    ReadTokenCertificates(module, record);
    if (Signalled(stop)) return 0;
    // One record per slot of a module. Many modules report the keys present
    // at start as arrivals, and the first poll may overlap the enumeration:
    // an arrival for a listed slot refreshes its record in place.
    m_table.Put(std::move(record));
    return 0;
}

int CToken::OnTokenRemoved(CryptokiModule& module, CK_SLOT_ID slotId) {
    m_table.Remove(TokenSlot{slotId, kModuleKey});
    module.ForgetLoginSession(slotId);
    return 0;
}

int CToken::ReadTokenCertificates(CryptokiModule& module, TokenRecord& record) {
    Session session(module, record.slotId);
    if (!session)
        return session.opened() != CKR_OK ? static_cast<int>(session.opened())
                                          : static_cast<int>(CKR_GENERAL_ERROR);
    return static_cast<int>(CertificateReader(session).ForEachCertificate(
        [&](CK_OBJECT_HANDLE, const std::vector<unsigned char>& der, const DecodedCert& cert) {
            record.certificates.push_back(MakeCertRecord(der, *cert));
        }));
}
