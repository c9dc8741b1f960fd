// The plug-in DLL behind the host, loaded as a browser loads it: one
// instance and its scriptable object for the host's whole run.
#pragma once

#include <memory>
#include <string>

#include "bridge/host/answer.h"
#include "npapihost/page.h"

namespace bridge {

class NpapiPlugin : public PluginPort {
public:
    ~NpapiPlugin() override { Close(); }
    // False, with problem() telling why, when the DLL cannot serve.
    bool Open(const std::wstring& path);
    void Close();
    const std::string& problem() const { return m_problem; }

    bool Loaded() const override { return m_object != nullptr; }
    Outcome Call(const std::string& method, const std::vector<Argument>& args, ScriptValue* value) override;
    std::string KeyModuleProblem() override;
    bool Report(KeyReport* out) override;

private:
    bool Fail(const std::string& why);
    npapihost::PluginLibrary m_library;
    std::unique_ptr<npapihost::EmbeddedObject> m_embed;
    NPObject* m_object = nullptr;  // owned by m_embed
    void* m_report = nullptr;      // the DLL's QRB_GetKeyReport, where it has one
    std::string m_problem;
};

}  // namespace bridge
