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
    : m_bLoaded(false),
      m_dwStatus(0),
      m_hStopEvent(nullptr),
      m_hMonitorStop(nullptr),
      m_hMonitorDone(nullptr),
      m_hMonitorThread(nullptr),
      m_monitorRunning(false) {}

CToken::~CToken() { Teardown(s_processExiting); }

void CToken::LoadSequence() {
    if (!m_module) {
        HMODULE library = LoadModuleFile();
        if (!library) return;
        m_module.reset(new CryptokiModule(library));
        m_dwStatus |= kStatusModuleFileLoaded;
    }
    if (LoadFunctionLists() != 0) return;
    m_bLoaded = true;
    StartMonitor();
    EnumerateTokens();
}

HMODULE CToken::LoadModuleFile() {
    // The application's folder, the system directory (where a middleware
    // installs its Cryptoki module) and the middleware's own installation
    // folder, read again on every try: never the current directory or PATH.
    wchar_t installDir[kLocationUnits] = {};
    GetInstallDir(installDir);
    return LoadLibraryFromFolders(QRB_CRYPTOKI_MODULE, ProcessLibraryFolders(installDir));
}

int CToken::LoadFunctionLists() {
    // A module refused once (no auxiliary table, C_Initialize failing) is
    // asked again by the next key operation.
    return m_module && m_module->Initialize() ? 0 : kErrNoModuleUsable;
}

CryptokiModule* CToken::FindModule(int moduleKey) {
    return m_bLoaded && moduleKey == kModuleKey ? m_module.get() : nullptr;
}

void CToken::Teardown(bool processExiting) {
    // At process exit Windows has ended the monitor wherever it was, and the
    // module (loaded after this library) has been detached already: calling
    // it now could wait for a lock of a dead thread. Windows frees it all.
    if (processExiting) return;
    bool abandoned = false;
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
            abandoned = true;
        }
        m_hMonitorStop = m_hMonitorDone = m_hMonitorThread = nullptr;
        m_monitorRunning = false;
    }
    if (m_hStopEvent) {
        CloseHandle(m_hStopEvent);
        m_hStopEvent = nullptr;
    }
    if (abandoned && m_module) {
        // Left loaded and initialised for the call in progress, which still
        // refers to it.
        m_module->Abandon();
        m_module.release();
    }
    m_module.reset();  // finalised if initialised here, and freed
    m_bLoaded = false;
    m_dwStatus = 0;
    m_table.Clear();
    m_certificates.clear();
}
