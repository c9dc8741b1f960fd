// The process-wide token service over the vendor's Cryptoki module.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class CToken {
public:
    // The service; loads the module while none is usable. Never null.
    static CToken* Instance();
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

private:
    CToken();
};
