// What the host answers to one frame: the protocol's rules between the
// frames and the plug-in, with the plug-in behind an interface.
#pragma once

#include <string>
#include <vector>

#include "bridge/host/frame_reader.h"
#include "bridge/host/key_report.h"
#include "bridge/host/reply.h"
#include "bridge/host/request.h"

namespace bridge {

class PluginPort {
public:
    enum Outcome {
        Answered,  // *value holds the result
        Refused,   // invoke answered false: script would see an exception
        Unusable,  // invoke answered a type script methods never answer
    };
    virtual ~PluginPort() = default;
    virtual bool Loaded() const = 0;
    virtual Outcome Call(const std::string& method, const std::vector<Argument>& args, ScriptValue* value) = 0;
    // Why the key module behind the plug-in cannot serve, where it can tell
    // (the virtual key reports a refused key file); empty otherwise.
    virtual std::string KeyModuleProblem() { return std::string(); }
    // What the plug-in reports of the key beside its methods; false when it
    // reports nothing (a DLL without the report).
    virtual bool Report(KeyReport*) { return false; }
};

// The reply to a Message, Empty or TooLarge frame (never longer than
// kMaxReply); empty for End. `hello` is what this host reports of itself.
std::string Answer(const Frame& frame, PluginPort& plugin, const HelloInfo& hello);

}  // namespace bridge
