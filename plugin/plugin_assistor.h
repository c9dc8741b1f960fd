// The twelve script methods: argument checks, the key operation each calls,
// and the script value it answers.
#pragma once

#include "plugin/plugin_assistor_t.h"

class CNpPluginAssistor : public CNpPluginAssistorT<CNpPluginAssistor> {
public:
    explicit CNpPluginAssistor(CXpluginImp* imp) : CNpPluginAssistorT(imp) {}

    void RegisterMethods(std::vector<std::string>& names) override;
    void RegisterProperties(std::vector<std::string>& names) override;

    struct MethodEntry {
        const char* name;
        Handler handler;
    };
    static const MethodEntry kMethods[];
    static const size_t kMethodCount;

private:
    int KeyInit(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int ChangeUserPin(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int GetCertDN(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int GetCertEndDate(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int GetCertBeginDate(NPIdentifier, const NPVariant* args, uint32_t argCount,
                         NPVariant* result);
    int GetCertSn(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int VeryfyUserPin(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int GetUsbkeyState(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int GetUsbkeySN(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int Uninst(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int GetCertSnNew(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
    int GetCtrlVersion(NPIdentifier, const NPVariant* args, uint32_t argCount, NPVariant* result);
};

// Script value of GetUsbkeyState for a number of keys present.
int32_t UsbkeyStateFromCount(uint32_t count);
// Certificate kind code for the text script passes to GetCertSnNew.
int CertKindFromName(const char* name);
