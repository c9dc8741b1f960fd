// Dispatcher base: the tables of script methods and properties and the
// lookup. T is the concrete dispatcher that supplies the handlers.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "facade/xplugin_imp.h"
#include "plugin/browser.h"
#include "plugin/dispatch_kind.h"

// T derives from this template with itself as the argument, so handlers can be stored as pointers
// to T's own members and called without a virtual function for each script method. Both maps start
// empty. The constructor cannot fill them, since the Register functions are pure virtual here, so
// they have to be called on the finished object before Dispatch can find anything.
template <class T>
class CNpPluginAssistorT {
public:
    typedef int (T::*Handler)(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                              NPVariant* result);

    explicit CNpPluginAssistorT(CXpluginImp* imp) : m_pImp(imp) {}
    virtual ~CNpPluginAssistorT() {
        m_methods.clear();
        m_properties.clear();
    }

    virtual void RegisterMethods(std::vector<std::string>& names) = 0;
    virtual void RegisterProperties(std::vector<std::string>& names) = 0;

    virtual int Dispatch(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                         NPVariant* result, int kind) {
        Handler handler = nullptr;
        if (kind == kDispatchMethod) {
            auto it = m_methods.find(name);
            if (it != m_methods.end()) handler = it->second;
        } else if (kind == kDispatchGetProperty || kind == kDispatchSetProperty) {
            // Each property holds its getter first and its setter second; a null setter would make
            // the property read-only.
            auto it = m_properties.find(name);
            if (it != m_properties.end())
                handler = kind == kDispatchGetProperty ? it->second.first : it->second.second;
        }
        // An unknown name, an unknown kind and a null half of a property pair all end here.
        if (!handler) return kDispatchNoHandler;
        return (static_cast<T*>(this)->*handler)(name, args, argCount, result);
    }

protected:
    // The first registration of a name stays.
    bool RegisterMethod(const char* name, Handler handler) {
        // The browser returns the same identifier for equal strings, which is why Dispatch can
        // look names up by identifier alone.
        return m_methods.insert(std::make_pair(NPN_GetStringIdentifier(name), handler)).second;
    }

    std::map<NPIdentifier, Handler> m_methods;
    std::map<NPIdentifier, std::pair<Handler, Handler>> m_properties;
    CXpluginImp* m_pImp;  // process-wide, not owned
};
