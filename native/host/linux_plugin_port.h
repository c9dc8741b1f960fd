// The Linux host's plug-in: the same script method dispatcher and key
// operations as the Windows DLL (plugin/plugin_assistor.cpp,
// facade/pellomar_key_ops.cpp), compiled in, over the token service built
// for Linux. The bridge's frames, requests and replies reach it through the
// same PluginPort as the Windows host's NPAPI plug-in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/host/answer.h"

namespace bridge {

class LinuxPluginPort : public PluginPort {
public:
    LinuxPluginPort();
    ~LinuxPluginPort() override;
    bool Loaded() const override { return true; }
    Outcome Call(const std::string& method, const std::vector<Argument>& args, ScriptValue* value) override;
    // No module configured, one that does not load, or the virtual key's
    // refusal of its key file.
    std::string KeyModuleProblem() override;
    // The key's state as the Windows DLL's report gives it, from the same
    // key operations compiled in.
    bool Report(KeyReport* out) override;
    // The monitor stopped and the module finalised (stdin closed).
    void Close();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace bridge
