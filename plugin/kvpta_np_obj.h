// The scriptable object page script sees: the names it answers for, each
// forwarded to the object's own dispatcher.
#pragma once

#include <map>

#include "plugin/js_np_object.h"

class CNpPluginAssistor;

class CKVPTANpObj : public CJSNPObject {
public:
    // Null when memory for the object or its dispatcher runs out.
    static CKVPTANpObj* Create(NPP npp);
    ~CKVPTANpObj() override;

    bool HasMethod(NPIdentifier name) override;
    bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result) override;
    bool HasProperty(NPIdentifier name) override;
    bool GetProperty(NPIdentifier name, NPVariant* result) override;
    bool SetProperty(NPIdentifier name, const NPVariant* value) override;
    bool RemoveProperty(NPIdentifier name) override;

private:
    typedef int (CKVPTANpObj::*Member)(NPIdentifier, const NPVariant*, uint32_t, NPVariant*, int);

    explicit CKVPTANpObj(NPP npp);
    bool Init();
    int ForwardToAssistor(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                          NPVariant* result, int kind);
    bool Call(const std::map<NPIdentifier, Member>& table, NPIdentifier name,
              const NPVariant* args, uint32_t argCount, NPVariant* result, int kind);

    NPP m_npp;
    std::map<NPIdentifier, Member> m_methods;
    std::map<NPIdentifier, Member> m_properties;
    CNpPluginAssistor* m_pAssistor;
};
