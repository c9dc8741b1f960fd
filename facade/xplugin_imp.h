// The one door from the script side to key and host operations. Slots are in
// vtable order; each returns a 32-bit result as its comment says (flag: 1/0,
// code: 0 or an error code, zero: always 0 with the answer in the out value).
#pragma once

#include <cstdint>
#include <string>

#include "token/token_codes.h"

class CXpluginImp {
public:
    virtual ~CXpluginImp() {}
    virtual int GetModuleLoaded(uint32_t* out) = 0;                                      // 1 flag
    virtual int GetPlatformReady(uint32_t* out) = 0;                                     // 2 flag
    virtual int CheckInstallation(int32_t* code) = 0;                                    // 3 flag
    virtual int GetUsbkeyState(uint32_t* count) = 0;                                     // 4 zero
    virtual int GetUsbkeySN(std::wstring& text) = 0;                                     // 5 zero
    virtual int GetUsbkeyCertList(std::wstring& text) = 0;                               // 6 zero
    virtual int GetUsbkeyInfoBySN(const char* serial, int32_t* out) = 0;                 // 7 code
    virtual int GetModuleStatus(uint32_t* out) = 0;                                      // 8 zero
    virtual int KeyInit(const char* pin) = 0;                                            // 9 flag
    virtual int ChangeUserPin(const char* oldPin, const char* newPin) = 0;               // 10 flag
    virtual int GetCertNameList(std::wstring& text) = 0;                                 // 11 zero
    virtual int VerifyUserPinByCertName(const char* certName, const char* pin) = 0;      // 12 code
    virtual int GetCertCount(uint32_t* out) = 0;                                         // 13 code
    virtual int GetCertEndDateBySN(const char* serial, std::wstring& text) = 0;          // 14 zero
    virtual int GetCertDN(std::wstring& text, int kind) = 0;                             // 15 zero
    virtual int GetCertEndDate(std::wstring& text, int kind) = 0;                        // 16 zero
    virtual int GetCertBeginDate(std::wstring& text, int kind) = 0;                      // 17 zero
    virtual int ChangeUserPinByCertName(const char* certName, const char* oldPin,
                                        const char* newPin) = 0;                         // 18 code
    virtual int GetUsbkeyInfoByCertName(const char* certName, int32_t* out) = 0;         // 19 code
    virtual int LoginByCertName(const char* certName, const char* pin) = 0;              // 20 code
    virtual int HasCert(const char* text, int32_t* out) = 0;                             // 21 zero
    virtual int GetCertSn(std::wstring& text, int kind) = 0;                             // 22 code
    virtual int VeryfyUserPin(const char* pin) = 0;                                      // 23 flag
    virtual int GetMiddlewareVersion(std::wstring& text) = 0;                            // 24 zero
    virtual int GetPluginVersion(std::wstring& text) = 0;                                // 25 zero
    virtual int GetMacAddress(std::wstring& text) = 0;                                   // 26 zero
    virtual int Uninst() = 0;                                                            // 27 flag
};

