/*
 * Maps the names page script may use to calls on a dispatcher. Create builds the object, and Init
 * turns the dispatcher's method and property names into browser identifiers that become map keys.
 * Invoke, GetProperty and SetProperty share Call, which looks the identifier up and runs
 * ForwardToAssistor with a kind saying which of the three was asked for. Tables and dispatcher
 * belong to one object; the key-operation object behind them is shared by the process.
 */
#include "plugin/kvpta_np_obj.h"

#include <new>
#include <string>
#include <vector>

#include "facade/pellomar_win32_impl.h"
#include "plugin/browser.h"
#include "plugin/dispatch_kind.h"
#include "plugin/plugin_assistor.h"

CKVPTANpObj* CKVPTANpObj::Create(NPP npp) {
    CKVPTANpObj* object = new (std::nothrow) CKVPTANpObj(npp);
    if (object && !object->Init()) {
        delete object;
        return nullptr;
    }
    return object;
}

CKVPTANpObj::CKVPTANpObj(NPP npp) : m_npp(npp), m_pAssistor(nullptr) {
    // The one key-operation object of the process; it lives until exit.
    static CPellomarWin32Impl s_keyOperations;
    m_pAssistor = new (std::nothrow) CNpPluginAssistor(&s_keyOperations);
}

// Fills the name tables from the dispatcher; false when the object cannot
// serve calls (no dispatcher).
bool CKVPTANpObj::Init() {
    if (!m_pAssistor) return false;
    std::vector<std::string> names;
    m_pAssistor->RegisterMethods(names);
    for (const std::string& name : names)
        m_methods.insert(std::make_pair(NPN_GetStringIdentifier(name.c_str()),
                                        &CKVPTANpObj::ForwardToAssistor));
    // Emptied so that method names cannot carry over into the property table.
    names.clear();
    m_pAssistor->RegisterProperties(names);
    for (const std::string& name : names)
        m_properties.insert(std::make_pair(NPN_GetStringIdentifier(name.c_str()),
                                           &CKVPTANpObj::ForwardToAssistor));
    return true;
}

CKVPTANpObj::~CKVPTANpObj() {
    delete m_pAssistor;
    m_methods.clear();
    m_properties.clear();
}

// A name missing from the table gives false without reaching the dispatcher. Its result code 0
// becomes true and any other, such as kDispatchNoHandler (3), becomes false.
bool CKVPTANpObj::Call(const std::map<NPIdentifier, Member>& table, NPIdentifier name,
                       const NPVariant* args, uint32_t argCount, NPVariant* result, int kind) {
    auto it = table.find(name);
    if (it == table.end()) return false;
    return (this->*(it->second))(name, args, argCount, result, kind) == 0;
}

bool CKVPTANpObj::HasMethod(NPIdentifier name) { return m_methods.count(name) != 0; }

bool CKVPTANpObj::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                         NPVariant* result) {
    return Call(m_methods, name, args, argCount, result, kDispatchMethod);
}

bool CKVPTANpObj::HasProperty(NPIdentifier name) { return m_properties.count(name) != 0; }

bool CKVPTANpObj::GetProperty(NPIdentifier name, NPVariant* result) {
    return Call(m_properties, name, nullptr, 0, result, kDispatchGetProperty);
}

bool CKVPTANpObj::SetProperty(NPIdentifier name, const NPVariant* value) {
    // The dispatcher takes a result for every kind of call, but a property write has none to
    // return, so this one is dropped.
    NPVariant scratch;
    scratch.type = NPVariantType_Void;
    return Call(m_properties, name, value, 1, &scratch, kDispatchSetProperty);
}

// Changes this object's table only: later reads and writes of the name fail here, and a second
// removal returns false.
bool CKVPTANpObj::RemoveProperty(NPIdentifier name) { return m_properties.erase(name) != 0; }

int CKVPTANpObj::ForwardToAssistor(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                   NPVariant* result, int kind) {
    return m_pAssistor->Dispatch(name, args, argCount, result, kind);
}
