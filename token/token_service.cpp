// The token service's life: creation on first use, loading the module while
// none is usable, and teardown.
#include <atomic>
#include <cstdlib>
#include <vector>

#include "token/module_library.h"
#include "token/token.h"

namespace {
#if defined(_WIN32)
const wchar_t kSharedEventName[] = L"D4DB97A9-5C1A-4295-B34C-3E10CD752307_NP_PLUGIN_EVENT";
#endif
// Never deleted: see Shutdown. Atomic: ExistingTable reads it on another
// thread.
std::atomic<CToken*> s_instance(nullptr);
bool s_processExiting = false;

void ShutdownAtExit() { CToken::Shutdown(s_processExiting); }
}  // namespace

CToken* CToken::Instance() {
    CToken* service = s_instance.load();
    if (!service) {
        service = new CToken;
        s_instance.store(service);
        atexit(ShutdownAtExit);
    }
    if (!service->m_bLoaded) service->LoadSequence();
    return service;
}

void CToken::Shutdown(bool processExiting) {
    s_processExiting = s_processExiting || processExiting;
    // The object itself stays: a monitor that did not stop in time still
    // refers to it, and a later key operation loads the module again.
    if (CToken* service = s_instance.load()) service->Teardown(s_processExiting);
}

TokenTable* CToken::ExistingTable() {
    CToken* const service = s_instance.load();
    return service ? &service->m_table : nullptr;
}

CToken::CToken() : m_bLoaded(false), m_dwStatus(0) {}

CToken::~CToken() { Teardown(s_processExiting); }

void CToken::LoadSequence() {
    if (!m_module) {
        ModuleLibrary library = LoadVendorModule();
        if (!library) return;
        m_module.reset(new CryptokiModule(library));
        m_dwStatus |= kStatusModuleFileLoaded;
    }
    if (LoadFunctionLists() != 0) return;
    m_bLoaded = true;
    StartMonitor();
    EnumerateTokens();
}

int CToken::LoadFunctionLists() {
    // A module refused once (no auxiliary table, C_Initialize failing) is
    // asked again by the next key operation.
    return m_module && m_module->Initialize() ? 0 : kErrNoModuleUsable;
}

CryptokiModule* CToken::FindModule(int moduleKey) {
    return m_bLoaded && moduleKey == kModuleKey ? m_module.get() : nullptr;
}

int CToken::StartMonitor() {
#if defined(_WIN32)
    m_sharedMarker.reset(OpenEventW(EVENT_ALL_ACCESS, FALSE, kSharedEventName));
    if (!m_sharedMarker) m_sharedMarker.reset(CreateEventW(nullptr, FALSE, FALSE, kSharedEventName));
#endif
    m_monitor.reset(new PresenceMonitor(*m_module, m_table));
    if (!m_monitor->Start()) m_monitor.reset();
    return 0;
}

int CToken::EnumerateTokens() {
    m_table.Clear();
    CryptokiModule& module = *m_module;
    CK_ULONG n = 0;
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetSlotList(CK_TRUE, nullptr, &n); }) !=
            CKR_OK ||
        n == 0 || n > CryptokiModule::kMaxSlots)
        return 0;
    std::vector<CK_SLOT_ID> slots(n);
    CK_ULONG filled = n;
    if (module.Call([&](CK_FUNCTION_LIST* f) {
            return f->C_GetSlotList(CK_TRUE, slots.data(), &filled);
        }) != CKR_OK)
        return 0;
    // A module that reports fewer slots the second time gives only those.
    for (CK_ULONG i = 0; i < filled && i < n; ++i) OnTokenArrived(module, m_table, slots[i]);
    return 0;
}

void CToken::Teardown(bool processExiting) {
    // At process exit Windows has ended the monitor wherever it was, and the
    // module (loaded after this library) has been detached already: calling
    // it now could wait for a lock of a dead thread. Windows frees it all.
    if (processExiting) return;
    // In the order the members are declared in, last first (see there).
    if (m_monitor && !m_monitor->Stop(kMonitorStopTimeoutMs) && m_module) {
        // Left loaded and initialised for the call in progress, which still
        // refers to it.
        m_module->Abandon();
        m_module.release();
    }
    m_monitor.reset();
#if defined(_WIN32)
    m_sharedMarker.reset();
#endif
    m_module.reset();  // finalised if initialised here, and freed
    m_bLoaded = false;
    m_dwStatus = 0;
    m_certificates.clear();
    m_table.Clear();
}
