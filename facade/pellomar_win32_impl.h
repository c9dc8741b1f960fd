// The Windows implementation of the key and host operations. It holds no
// state: texts are converted and checked here, the work is done by the token
// service and the host functions.
#pragma once

#include "facade/xplugin_imp.h"

// The one present key as the native host's report gives it.
struct PresentKey {
    uint32_t flags = 0;      // CK_TOKEN_INFO.flags
    uint32_t minPinLen = 0;  // ulMinPinLen
    uint32_t maxPinLen = 0;  // ulMaxPinLen
    std::string serial;      // serialNumber bytes up to the first NUL, blanks kept
};

class CPellomarWin32Impl : public CXpluginImp {
public:
    int GetModuleLoaded(uint32_t* out) override;
    int GetPlatformReady(uint32_t* out) override;
    int CheckInstallation(int32_t* code) override;
    int GetUsbkeyState(uint32_t* count) override;
    int GetUsbkeySN(std::wstring& text) override;
    int GetUsbkeyCertList(std::wstring& text) override;
    int GetUsbkeyInfoBySN(const char* serial, int32_t* out) override;
    int GetModuleStatus(uint32_t* out) override;
    int KeyInit(const char* pin) override;
    int ChangeUserPin(const char* oldPin, const char* newPin) override;
    int GetCertNameList(std::wstring& text) override;
    int VerifyUserPinByCertName(const char* certName, const char* pin) override;
    int GetCertCount(uint32_t* out) override;
    int GetCertEndDateBySN(const char* serial, std::wstring& text) override;
    int GetCertDN(std::wstring& text, int kind) override;
    int GetCertEndDate(std::wstring& text, int kind) override;
    int GetCertBeginDate(std::wstring& text, int kind) override;
    int ChangeUserPinByCertName(const char* certName, const char* oldPin,
                                const char* newPin) override;
    int GetUsbkeyInfoByCertName(const char* certName, int32_t* out) override;
    int LoginByCertName(const char* certName, const char* pin) override;
    int HasCert(const char* text, int32_t* out) override;
    int GetCertSn(std::wstring& text, int kind) override;
    int VeryfyUserPin(const char* pin) override;
    int GetMiddlewareVersion(std::wstring& text) override;
    int GetPluginVersion(std::wstring& text) override;
    int GetMacAddress(std::wstring& text) override;
    int Uninst() override;

    // Not slots of the interface and reached by no script method: what only
    // the native host asks (the plug-in's QRB_GetKeyReport).
    // The count of keys (as GetUsbkeyState makes it) and, with exactly one,
    // that key's flags, PIN lengths and serial number; 1 when `key` was
    // filled, else 0.
    int GetPresentKey(uint32_t* count, PresentKey* key);
    // The key's answer to the latest VeryfyUserPin, ChangeUserPin or
    // KeyInit (C_Login's or C_SetPIN's CK_RV), or 0xFFFFFFFF when that
    // operation never reached the key's PIN check.
    static uint32_t LastPinResult();

    // NP_Shutdown: the browser is about to unload the library. The monitor
    // is stopped and the module finalised here, outside the loader lock.
    static void OnPluginShutdown();
    // DLL_PROCESS_DETACH; processExiting when Windows ends the process.
    static void OnProcessDetach(bool processExiting);
};
