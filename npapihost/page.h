// One embedded plug-in object on a page: an instance and its scriptable
// object, called as page script calls it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "npapihost/browser.h"
#include "npapihost/plugin_library.h"

namespace npapihost {

extern const char kQrbMimeType[];  // "application/npTVAPIForQRBank"

class EmbeddedObject {
public:
    explicit EmbeddedObject(PluginLibrary& library) : m_library(library) {
        m_npp.pdata = nullptr;
        m_npp.ndata = this;
    }
    ~EmbeddedObject() { Destroy(); }
    EmbeddedObject(const EmbeddedObject&) = delete;
    EmbeddedObject& operator=(const EmbeddedObject&) = delete;

    NPError New();
    // The scriptable object; the reference it carries is released by Destroy.
    NPObject* Object();
    NPError Destroy();
    NPP Instance() { return &m_npp; }

private:
    PluginLibrary& m_library;
    NPP_t m_npp;
    bool m_created = false;
    NPObject* m_object = nullptr;
};

// The outcome of a call from script: ok is what invoke answered; result is
// owned by the caller until Release.
struct CallResult {
    bool ok = false;
    NPVariant value = VoidValue();
    std::string Describe() const { return ok ? npapihost::Describe(value) : "script error"; }
    void Release() { Browser::Get().ReleaseVariant(&value); }
};

CallResult Invoke(NPObject* object, const char* method, const std::vector<NPVariant>& args = {});

// A page with the plug-in embedded once: the library loaded and started, one
// instance, its scriptable object.
class OpenPage {
public:
    ~OpenPage() { Close(); }
    // The plug-in beside the running executable, or `path`.
    bool Open(const std::wstring& path = std::wstring());
    void Close();
    std::string Call(const char* method, const std::vector<NPVariant>& args = {});

    PluginLibrary library;
    std::unique_ptr<EmbeddedObject> embed;
    NPObject* object = nullptr;
};

// Invokes and releases the result at once, answering what script saw.
std::string Call(NPObject* object, const char* method, const std::vector<NPVariant>& args = {});

}  // namespace npapihost
