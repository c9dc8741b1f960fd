// The process-wide token service over the vendor's Cryptoki module: module
// loading, the presence monitor, the token table and the key operations.
//
// Threads: the browser's thread runs every operation; the presence monitor
// runs on a thread of its own. Two locks, never nested:
//   m_tableLock  guards the module list and the current function tables
//                (the token table has a lock of its own);
//   m_moduleLock serialises every call into the module (the module was told
//                by C_Initialize(NULL) that calls never overlap) and guards
//                the kept verification session.
// Members and functions named ...Locked expect m_tableLock to be held.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "token/token_codes.h"
#include "token/token_records.h"
#include "token/token_table.h"

class CToken {
public:
    // The service; loads the module while none is usable. Never null.
    static CToken* Instance();
    // Ends the monitor and releases the module, if the service exists. Safe
    // to call more than once. processExiting: Windows has already ended the
    // other threads and may have detached the module, so nothing is called.
    static void Shutdown(bool processExiting);
    virtual ~CToken();

    // Queries.
    int GetUsbkeyState(uint32_t& count);
    int GetUsbkeySN(std::list<std::wstring>& serials);
    int GetModuleLoaded(uint32_t* out);
    int GetModuleStatus(uint32_t* out);
    int GetUsbkeyCertList(std::list<std::wstring>& entries);
    int GetCertNameList(std::list<std::wstring>& names);
    int GetCertCount(uint32_t* out);
    int GetUsbkeyInfoBySN(const std::wstring& serial, int32_t* out);
    int GetCertEndDateBySN(const std::wstring& serial, std::wstring& out);
    int GetUsbkeyInfoByCertName(const std::wstring& certName, int32_t* out);
    bool HasCert();
    // A copy of the token table, in table order.
    std::list<TokenRecord> Tokens();

    // PIN operations.
    int KeyInit(const std::wstring& pin);
    int ChangeUserPin(const std::wstring& oldPin, const std::wstring& newPin);
    int VeryfyUserPin(const std::wstring& pin);
    int ChangeUserPinByCertName(const std::wstring& certName, const std::wstring& oldPin,
                                const std::wstring& newPin);
    int VerifyUserPinByCertName(const std::wstring& pin, const std::wstring& certName);

    // Certificates of the present key by kind.
    int GetCertDN(std::wstring& out, int kind);
    int GetCertEndDate(std::wstring& out, int kind);
    int GetCertBeginDate(std::wstring& out, int kind);
    int GetCertSn(std::wstring& out, int kind);

    // How long teardown waits for the monitor to leave a module call.
    static const DWORD kMonitorStopTimeoutMs = 3000;

private:
    CToken();
    void LoadSequence();
    void LoadModuleFile();
    int LoadFunctionLists();
    int FindFunctionList(int moduleKey, CK_FUNCTION_LIST** list);
    int FindAuxFunctionList(int moduleKey, AUX_FUNCTION_LIST** list);
    template <class Table>
    int FindTable(int moduleKey, Table* ModuleEntry::*member, Table** current, Table** list);
    void Teardown(bool processExiting);

    // Presence monitor and token table.
    int StartMonitor();
    struct MonitorContext;
    static void __cdecl MonitorThread(void* context);
    void RunMonitor(const MonitorContext& context);
    int EnumerateTokens();
    // `stop`, when given, is checked before the new record is appended, so a
    // monitor told to stop while it read certificates adds nothing.
    int OnTokenArrived(CK_SLOT_ID slotId, int moduleKey, HANDLE stop = nullptr);
    int OnTokenRemoved(CK_SLOT_ID slotId, int moduleKey);
    int ReadTokenCertificates(CK_FUNCTION_LIST* fl, TokenRecord& record);
    int OpenSessionOn(const TokenSlot& key, CK_FUNCTION_LIST** fl, CK_SESSION_HANDLE* session);
    int OpenFirstTokenSession(CK_FUNCTION_LIST** fl, CK_SESSION_HANDLE* session,
                              TokenSlot* first);
    int TokenInfoByte(const TokenSlot& key, int32_t* out);
    int OpenTokenSessionByCertName(const std::wstring& name, CK_FUNCTION_LIST** fl,
                                   CK_SESSION_HANDLE* session, TokenSlot* found);

    // Certificates by kind.
    int CollectCertificates(CK_FUNCTION_LIST* fl);
    CK_ULONG GetRsaModulusLength(CK_FUNCTION_LIST* fl, CK_OBJECT_HANDLE certificate,
                                 CK_SLOT_ID slot);
    void FileCertificate(CK_FUNCTION_LIST* fl, std::shared_ptr<const CERT_CONTEXT> cert,
                         CK_OBJECT_HANDLE object, CK_SLOT_ID slot);
    int GetCertText(std::wstring& out, int kind, int field, bool isSn);
    bool ExactlyOneKey();
    CK_RV Login(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session, const std::wstring& pin);
    void KeepVerificationSession(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session,
                                 const TokenSlot& key, bool loggedIn);
    // The monitor saw the key of the kept session go: that handle is dead
    // and may be given out again, so it is never closed later.
    void ForgetVerificationSession(CK_SLOT_ID slotId, int moduleKey);

    // One call into the module, under m_moduleLock. The module's own
    // callbacks are never registered (sessions are opened without notify),
    // so nothing re-enters the service from inside a call.
    template <class F>
    CK_RV CallModule(F call) {
        EnterCriticalSection(&m_moduleLock);
        CK_RV rv = call();
        LeaveCriticalSection(&m_moduleLock);
        return rv;
    }
    // Slots holding a token, counted through one module's function list.
    uint32_t CountSlotsWithToken(CK_FUNCTION_LIST* fl);

    CK_FUNCTION_LIST* m_pFunctionList;
    AUX_FUNCTION_LIST* m_pAuxFunctionList;
    bool m_bLoaded;
    DWORD m_dwStatus;
    std::map<HMODULE, int> m_libraries;
    std::list<ModuleEntry> m_modules;
    TokenTable m_table;
    HANDLE m_hStopEvent;  // the named event other processes share
    std::map<int, FiledCert> m_certificates;

    CRITICAL_SECTION m_tableLock;
    CRITICAL_SECTION m_moduleLock;
    HANDLE m_hMonitorStop;  // this process's own stop signal (manual reset)
    HANDLE m_hMonitorDone;  // set by the monitor once it has left the module
    HANDLE m_hMonitorThread;  // the monitor thread itself, for waiting on its end
    bool m_monitorRunning;
    bool m_moduleAbandoned;  // a module call did not return in time
    // The session the last verification left open (its login stays in force)
    // and its key. Guarded by m_moduleLock: what is done with the handle is
    // a module call, and the monitor forgets it when that key goes.
    CK_SESSION_HANDLE m_verifySession;
    CK_FUNCTION_LIST* m_verifyFunctions;
    CK_SLOT_ID m_verifySlot;
    int m_verifyModuleKey;
};
