// The bridge's cost (bash scripts/bench bridge): framed requests through the
// native host's stdio pipes against an echo of the same frames through the
// same kind of pipes (bridge_echo.exe: the channel's own limit), per call,
// and each program's cold start to its first answer. Prints medians and
// "ratio NAME host/echo". Every path's answers are checked once, so that a
// path that fails fast cannot look cheap.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "npapihost/piped_program.h"
#include "npapihost/plugin_library.h"

namespace {

using bench::Median;
using bench::Now;

using npapihost::PipedProgram;
std::string Frame(const std::string& json) { return PipedProgram::Frame(json); }

// A program on two pipes, as a browser starts a native host; a call writes
// one frame and reads one back.
class Program : public PipedProgram {
public:
    explicit Program(const wchar_t* name) : PipedProgram(npapihost::BesideExecutable(name)) {}
    std::string Call(const std::string& frame) { return Exchange(frame); }
};

const wchar_t kHost[] = L"qrbank_ukey_host.exe";
const wchar_t kEcho[] = L"bridge_echo.exe";

bool Expect(const std::string& seen, const std::string& wanted, const char* what) {
    if (seen == wanted) return true;
    std::fprintf(stderr, "bench: %s answered %s, not %s\n", what, seen.c_str(), wanted.c_str());
    return false;
}

// Calls of one request through the host and through the echo, alternating in
// rounds; prints the medians per call and the ratio.
bool PerCall(const char* name, const std::string& request, const std::string& answer) {
    Program host(kHost), echo(kEcho);
    const std::string frame = Frame(request);
    if (!Expect(host.Call(frame), answer, "the host") || !Expect(echo.Call(frame), request, "the echo")) return false;
    const int rounds = 21, calls = 200;
    for (int i = 0; i < calls; ++i) host.Call(frame), echo.Call(frame);  // warm
    std::vector<double> h, e;
    for (int r = 0; r < rounds; ++r) {
        double t = Now();
        for (int i = 0; i < calls; ++i) host.Call(frame);
        h.push_back((Now() - t) / calls);
        t = Now();
        for (int i = 0; i < calls; ++i) echo.Call(frame);
        e.push_back((Now() - t) / calls);
    }
    std::printf("case bridge-%-14s host %8.1f us/call   echo %8.1f us/call\n", name, Median(h), Median(e));
    std::printf("ratio bridge-%s %.3f\n", name, Median(h) / Median(e));
    return true;
}

// From starting the program to its first answer, a fresh process each time.
bool ColdStart() {
    const std::string hello = Frame(R"({"id":1,"method":"hello","args":[]})");
    const std::string serial = Frame(R"({"id":1,"method":"GetUsbkeySN","args":[]})");
    std::vector<double> h, k, e;
    for (int r = 0; r < 11; ++r) {
        double t = Now();
        {
            Program host(kHost);
            const std::string reply = host.Call(hello);
            h.push_back(Now() - t);
            if (reply.find("\"pluginLoaded\":true") == std::string::npos)
                return Expect(reply, "a hello with the plug-in loaded", "the host");
        }
        t = Now();
        {
            Program host(kHost);
            const std::string reply = host.Call(serial);
            k.push_back(Now() - t);
            if (!Expect(reply, R"({"id":1,"type":"string","value":"QRB2026000000001"})", "the host")) return false;
        }
        t = Now();
        {
            Program echo(kEcho);
            const std::string reply = echo.Call(hello);
            e.push_back(Now() - t);
            if (!Expect(reply, hello.substr(4), "the echo")) return false;
        }
    }
    std::printf("case bridge-cold      host hello %8.1f ms   host GetUsbkeySN %8.1f ms   echo %8.1f ms\n",
                Median(h) / 1000, Median(k) / 1000, Median(e) / 1000);
    std::printf("ratio bridge-cold-hello %.3f\n", Median(h) / Median(e));
    std::printf("ratio bridge-cold-key %.3f\n", Median(k) / Median(e));
    return true;
}

}  // namespace

int wmain() {
    const std::string version = R"({"id":7,"method":"GetCtrlVersion","args":[]})";
    const std::string serial = R"({"id":8,"method":"GetUsbkeySN","args":[]})";
    const std::string pin = R"({"id":9,"method":"VeryfyUserPin","args":["123456"]})";
    bool ok = PerCall("GetCtrlVersion", version, R"({"id":7,"type":"string","value":"1,0,0,1"})");
    ok = PerCall("GetUsbkeySN", serial, R"({"id":8,"type":"string","value":"QRB2026000000001"})") && ok;
    ok = PerCall("VeryfyUserPin", pin, R"({"id":9,"type":"bool","value":true})") && ok;
    ok = ColdStart() && ok;
    return ok ? 0 : 1;
}
