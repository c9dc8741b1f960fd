// The Windows implementation of the key and host operations. It holds no
// state: texts are converted and checked here, the work is done by the token
// service and the host functions.
#pragma once

#include "facade/xplugin_imp.h"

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

    // NP_Shutdown: the browser is about to unload the library. The monitor
    // is stopped and the module finalised here, outside the loader lock.
    static void OnPluginShutdown();
    // DLL_PROCESS_DETACH; processExiting when Windows ends the process.
    static void OnProcessDetach(bool processExiting);
};
