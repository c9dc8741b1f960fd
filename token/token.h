// The process-wide token service over the vendor's Cryptoki module. CToken
// coordinates the parts it owns: the CryptokiModule (library, tables, lock),
// the TokenTable and the PresenceMonitor that keeps it; a Session and a
// CertificateReader live only inside the operation that needs them.
//
// Threads: the browser's thread runs every operation; the presence monitor
// runs on a thread of its own. Two locks, never nested: the token table's
// (every change and every walk of the records) and the module's (every call
// into the module, and the kept verification session). No table lock is
// held across a module call.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "token/cert_fields.h"
#include "token/cert_kind.h"
#include "token/certificate_reader.h"
#include "token/cryptoki_module.h"
#if defined(_WIN32)
#include "token/owned_handle.h"
#endif
#include "token/presence_monitor.h"
#include "token/token_codes.h"
#include "token/token_records.h"
#include "token/token_table.h"

// A certificate of the one present key as the certificate methods see it.
struct CertSight {
    DecodedCert cert;
    CertKinds kinds;      // the kinds it is filed under, or why none
    unsigned shownKinds;  // those of them no later certificate of the key takes over
};

class CToken {
public:
    // The service; loads the module while none is usable. Never null.
    static CToken* Instance();
    // Ends the monitor and releases the module, if the service exists. Safe
    // to call more than once. processExiting: Windows has already ended the
    // other threads and may have detached the module, so nothing is called.
    static void Shutdown(bool processExiting);
    virtual ~CToken();
    // The token table of the service, for a key-change watcher on another
    // thread; null while no key operation has made the service. Never
    // creates it and never loads the module. The service, once made, lives
    // as long as the process, and so does its table.
    static TokenTable* ExistingTable();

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
    // CK_TOKEN_INFO.flags of the key with that serial number (PIN locked,
    // count low, final try); 0 or 0x1003.
    int GetTokenFlags(const std::wstring& serial, CK_FLAGS* flags);
    // The number of keys present (as GetUsbkeyState counts them) and, when
    // it is 1, that key's CK_TOKEN_INFO read from the module: 0, or 0x1003
    // when not exactly one key is present or its information is unreadable.
    int GetPresentKeyInfo(uint32_t& count, CK_TOKEN_INFO* info);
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
    // Every certificate of the one present key, in the module's order, with
    // the kinds it is filed under (for the diagnosis): 0, or 0x1003 when
    // not exactly one key is present or its certificates are unreachable.
    int GetCertSights(std::list<CertSight>& sights);

    // How long a query waits for the monitor to file a key it counts (or to
    // read the key's certificates); a slow key takes a few hundred ms.
    static const uint32_t kArrivalWaitMs = 5000;
    // How long teardown waits for the monitor to leave a module call.
    static const uint32_t kMonitorStopTimeoutMs = PresenceMonitor::kStopTimeoutMs;

private:
    CToken();
    void LoadSequence();
    int LoadFunctionLists();
    // The module that serves a record's module key, when it is usable.
    CryptokiModule* FindModule(int moduleKey);
    void Teardown(bool processExiting);

    // Presence monitor and token table.
    int StartMonitor();
    int EnumerateTokens();
    // The one key the module counts, with its record in the table: 0;
    // kErrNoKey when not exactly one key is counted; CKR_TOKEN_NOT_PRESENT
    // when the monitor did not file its record within kArrivalWaitMs. Waits
    // (bounded) for an arrival the monitor is handling, and with
    // withCertificates for the key's certificates too.
    int CountedKey(TokenSlot* key, bool withCertificates);
    // Before a walk of the table that needs every key's certificates: the
    // counted key's arrival and any certificates being read, waited for.
    void SettleArrivals();
    // The key the PIN operations by certificate name work on and its module:
    // the first record holding a certificate of that name.
    CryptokiModule* TokenByCertName(const std::wstring& name, TokenSlot* key);
    int TokenInfoByte(const TokenSlot& key, int32_t* out);

    // Certificates by kind.
    int CollectCertificates(CryptokiModule& module);
    int WalkCertificates(CryptokiModule& module, std::list<CertSight>& sights);
    CK_ULONG GetRsaModulusLength(CryptokiModule& module, CK_OBJECT_HANDLE certificate,
                                 CK_SLOT_ID slot);
    int GetCertText(std::wstring& out, int kind, CertField field, bool isSn);
    bool ExactlyOneKey();
    // Slots holding a token, counted through the module; the first of them
    // into `first` when one is counted.
    uint32_t CountSlotsWithToken(CryptokiModule& module, CK_SLOT_ID* first = nullptr);

    bool m_bLoaded;   // the module is initialised and usable
    uint32_t m_dwStatus;  // kStatusModuleFileLoaded once the module file is loaded
    // What a load brings. Teardown undoes it in the reverse order of these
    // declarations, which is also the order of their destruction:
    //   the monitor first, since it calls the module and changes the table;
    //   the shared marker;
    //   the module, finalised and freed once nothing calls it any more;
    //   the certificates by kind and the token table, emptied.
    TokenTable m_table;
    std::map<int, DecodedCert> m_certificates;  // by kind; browser's thread only
    std::unique_ptr<CryptokiModule> m_module;
#if defined(_WIN32)
    // The named event every process with the plug-in loaded opens or
    // creates; peers expect it to exist. Not a stop signal: each monitor
    // has its own, so ending this one never ends another process's.
    OwnedHandle m_sharedMarker;
#endif
    std::unique_ptr<PresenceMonitor> m_monitor;
};
