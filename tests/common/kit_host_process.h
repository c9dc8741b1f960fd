// A native messaging host started as a browser starts it (its stdin and
// stdout are the channel), for the developer-kit tests: method calls, and
// the process id that vkeyctl aims at.
#pragma once

#include <windows.h>

#include <string>

#include "npapihost/piped_program.h"
#include "npapihost/plugin_library.h"

class KitHostProcess {
public:
    KitHostProcess() : m_host(npapihost::BesideExecutable(L"qrbank_ukey_host.exe")) {}

    bool started() const { return m_host.started(); }
    DWORD pid() const { return m_host.pid(); }

    // The host's reply to one call without arguments, or "<closed>".
    std::string Call(const std::string& method) {
        return m_host.Ask("{\"id\":" + std::to_string(++m_id) + ",\"method\":\"" + method + "\",\"args\":[]}");
    }
    // Just the "value" part of a reply: `3`, `"QRB..."`, `true`.
    std::string Value(const std::string& method) {
        const std::string reply = Call(method);
        const size_t at = reply.find("\"value\":");
        if (at == std::string::npos) return reply;
        return reply.substr(at + 8, reply.size() - at - 9);
    }

private:
    npapihost::PipedProgram m_host;
    int m_id = 0;
};
