// The token service's life: creation on first use, loading the module while
// none is usable, and teardown.
#include <cstdlib>

#include "host/locations.h"
#include "token/library_search.h"
#include "token/token.h"

namespace {
CToken* s_instance = nullptr;  // never deleted: see Shutdown
bool s_processExiting = false;

void ShutdownAtExit() { CToken::Shutdown(s_processExiting); }
}  // namespace

CToken* CToken::Instance() {
    if (!s_instance) {
        s_instance = new CToken;
        atexit(ShutdownAtExit);
    }
    if (!s_instance->m_bLoaded) s_instance->LoadSequence();
    return s_instance;
}

void CToken::Shutdown(bool processExiting) {
    s_processExiting = s_processExiting || processExiting;
    // The object itself stays: a monitor that did not stop in time still
    // refers to it, and a later key operation loads the module again.
    if (s_instance) s_instance->Teardown(s_processExiting);
}

CToken::CToken()
    : m_pFunctionList(nullptr),
      m_pAuxFunctionList(nullptr),
      m_bLoaded(false),
      m_dwStatus(0),
      m_hStopEvent(nullptr),
      m_hMonitorStop(nullptr),
      m_hMonitorDone(nullptr),
      m_hMonitorThread(nullptr),
      m_monitorRunning(false),
      m_moduleAbandoned(false),
      m_verifySession(0),
      m_verifyFunctions(nullptr),
      m_verifySlot(0),
      m_verifyModuleKey(0) {
    InitializeCriticalSection(&m_tableLock);
    InitializeCriticalSection(&m_moduleLock);
}

CToken::~CToken() {
    Teardown(s_processExiting);
    DeleteCriticalSection(&m_tableLock);
    DeleteCriticalSection(&m_moduleLock);
}

void CToken::LoadSequence() {
    LoadModuleFile();
    LoadFunctionLists();
    if (m_bLoaded) {
        StartMonitor();
        EnumerateTokens();
    }
}

void CToken::LoadModuleFile() {
    // The application's folder, the system directory (where a middleware
    // installs its Cryptoki module) and the middleware's own installation
    // folder, read again on every try: never the current directory or PATH.
    wchar_t installDir[kLocationUnits] = {};
    GetInstallDir(installDir);
    HMODULE module = LoadLibraryFromFolders(QRB_CRYPTOKI_MODULE, ProcessLibraryFolders(installDir));
    if (!module) return;
    // Every retry loads again; keep one reference per library.
    if (!m_libraries.insert(std::make_pair(module, 3)).second) FreeLibrary(module);
    m_dwStatus |= 4;
}

int CToken::LoadFunctionLists() {
    if (m_bLoaded) return 0;
    if (m_libraries.empty()) return kErrNoModuleUsable;
    for (const auto& library : m_libraries) {
        auto getList = reinterpret_cast<C_GetFunctionListFunc>(
            reinterpret_cast<void*>(GetProcAddress(library.first, "C_GetFunctionList")));
        auto getAux = reinterpret_cast<E_GetAuxFunctionListFunc>(
            reinterpret_cast<void*>(GetProcAddress(library.first, "E_GetAuxFunctionList")));
        if (!getList || !getAux) continue;
        CK_FUNCTION_LIST* list = nullptr;
        AUX_FUNCTION_LIST* aux = nullptr;
        if (CallModule([&] { return getList(&list); }) != CKR_OK || !list) continue;
        if (CallModule([&] { return getAux(&aux); }) != CKR_OK || !aux) continue;
        if (!list->C_Initialize || !aux->entry4) continue;
        const CK_RV rv = CallModule([&] { return list->C_Initialize(nullptr); });
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) continue;
        EnterCriticalSection(&m_tableLock);
        m_pFunctionList = list;
        m_pAuxFunctionList = aux;
        LeaveCriticalSection(&m_tableLock);
        m_modules.push_back(ModuleEntry{list, aux, library.second, rv == CKR_OK});
    }
    if (m_modules.empty()) return kErrNoModuleUsable;
    m_bLoaded = true;
    return 0;
}

// The first module entry with the key gives its table (a member pointer of
// ModuleEntry), which also becomes the service's current one.
template <class Table>
int CToken::FindTable(int moduleKey, Table* ModuleEntry::*member, Table** current, Table** list) {
    EnterCriticalSection(&m_tableLock);
    int rv = kErrNoTokenModule;
    for (const ModuleEntry& entry : m_modules)
        if (entry.moduleKey == moduleKey) {
            *current = entry.*member;
            *list = entry.*member;
            rv = 0;
            break;
        }
    LeaveCriticalSection(&m_tableLock);
    return rv;
}

int CToken::FindFunctionList(int moduleKey, CK_FUNCTION_LIST** list) {
    return FindTable(moduleKey, &ModuleEntry::pFunctionList, &m_pFunctionList, list);
}

int CToken::FindAuxFunctionList(int moduleKey, AUX_FUNCTION_LIST** list) {
    return FindTable(moduleKey, &ModuleEntry::pAuxFunctionList, &m_pAuxFunctionList, list);
}

void CToken::Teardown(bool processExiting) {
    // At process exit Windows has ended the monitor wherever it was, and the
    // module (loaded after this library) has been detached already: calling
    // it now could wait for a lock of a dead thread. Windows frees it all.
    if (processExiting) return;
    if (m_monitorRunning) {
        SetEvent(m_hMonitorStop);
        // Not the thread's handle: an event it sets once it has left its last
        // module call. The monitor holds its own reference to this library,
        // so code it still runs cannot be unmapped under it.
        if (WaitForSingleObject(m_hMonitorDone, kMonitorStopTimeoutMs) == WAIT_OBJECT_0) {
            CloseHandle(m_hMonitorStop);
            CloseHandle(m_hMonitorDone);
            // Then the thread's own end, so that nothing of it is left when
            // teardown returns (a program exiting right after would race
            // Windows ending it). Teardown never runs under the loader lock
            // with a monitor running: in DLL_PROCESS_DETACH either the process
            // is ending (nothing is waited for) or the monitor, which holds a
            // reference to this library, has ended already.
            if (m_hMonitorThread) {
                WaitForSingleObject(m_hMonitorThread, kMonitorStopTimeoutMs);
                CloseHandle(m_hMonitorThread);
            }
        } else {
            m_moduleAbandoned = true;  // leave the module loaded for the call in progress
        }
        m_hMonitorStop = m_hMonitorDone = m_hMonitorThread = nullptr;
        m_monitorRunning = false;
    }
    if (m_hStopEvent) {
        CloseHandle(m_hStopEvent);
        m_hStopEvent = nullptr;
    }
    if (!m_moduleAbandoned) {
        for (const ModuleEntry& entry : m_modules)
            if (entry.initializedHere)
                CallModule([&] { return entry.pFunctionList->C_Finalize(nullptr); });
        for (const auto& library : m_libraries) FreeLibrary(library.first);
    }
    m_libraries.clear();
    m_bLoaded = false;
    m_dwStatus = 0;
    m_verifySession = 0;
    m_verifyFunctions = nullptr;
    EnterCriticalSection(&m_tableLock);
    m_modules.clear();  // the lookups read it under this lock
    m_pFunctionList = nullptr;
    m_pAuxFunctionList = nullptr;
    LeaveCriticalSection(&m_tableLock);
    m_table.Clear();
    m_certificates.clear();
}
