// The bridge's cost (bash scripts/bench bridge): framed requests through the
// native host's stdio pipes against an echo of the same frames through the
// same kind of pipes (bridge_echo.exe: the channel's own limit), per call,
// and each program's cold start to its first answer. Prints medians and
// "ratio NAME host/echo". Besides: a page's first call after the
// extension's warm start (hello and warm, then the page open 1.5 s) against
// a warm call of the same method, and the host's CPU share while it watches
// the key against while it does not (as bench's idle case measures). Every path's answers are checked once, so that a
// path that fails fast cannot look cheap.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// A reply without the key's report the host adds to a PIN answer on a fresh
// host ("key": module, keys, pin, serial): the answer itself precedes it.
std::string WithoutKeyReport(const std::string& reply) {
    const size_t at = reply.find(",\"key\":{");
    return at == std::string::npos ? reply : reply.substr(0, at) + "}";
}

// Calls of one request through the host and through the echo, alternating in
// rounds; prints the medians per call and the ratio.
bool PerCall(const char* name, const std::string& request, const std::string& answer) {
    Program host(kHost), echo(kEcho);
    const std::string frame = Frame(request);
    if (!Expect(WithoutKeyReport(host.Call(frame)), answer, "the host") || !Expect(echo.Call(frame), request, "the echo"))
        return false;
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

// The CPU time of another process so far, in microseconds, from the
// system's process list (GetProcessTimes answers only for the calling
// process under Wine). Negative when the process is not listed.
double CpuMicroseconds(DWORD pid) {
    typedef LONG(WINAPI * QueryFunc)(ULONG, void*, ULONG, ULONG*);
    static const QueryFunc query = reinterpret_cast<QueryFunc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    std::vector<unsigned char> buffer(1 << 20);
    ULONG needed = 0;
    if (query(5 /* SystemProcessInformation */, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) != 0)
        return -1;
    // SYSTEM_PROCESS_INFORMATION (32-bit): NextEntryOffset at 0, UserTime at
    // 40, KernelTime at 48 (100 ns units), UniqueProcessId at 68.
    for (size_t at = 0;;) {
        const unsigned char* entry = buffer.data() + at;
        ULONG next, id;
        LONGLONG user, kernel;
        std::memcpy(&next, entry, 4);
        std::memcpy(&user, entry + 40, 8);
        std::memcpy(&kernel, entry + 48, 8);
        std::memcpy(&id, entry + 68, 4);
        if (id == pid) return (user + kernel) / 10.0;
        if (!next) return -1;
        at += next;
    }
}

// A page opened 1.5 s after the extension started the host and warmed it
// (hello, then warm): its first call against the median of warm calls of
// the same request, a fresh host each round.
bool FirstCallAfterWarmStart(const char* name, const std::string& request, const std::string& answer) {
    const std::string hello = Frame(R"({"id":1,"method":"hello","args":[]})");
    const std::string warm = Frame(R"({"id":2,"method":"warm"})");
    const std::string frame = Frame(request);
    std::vector<double> first, warmCalls;
    for (int r = 0; r < 7; ++r) {
        Program host(kHost);
        host.Write(hello + warm);
        if (host.Reply().find("\"pluginLoaded\":true") == std::string::npos ||
            host.Reply().find("\"type\":\"warm\"") == std::string::npos)
            return Expect("no hello and warm answer", "a warm host", "the host");
        Sleep(1500);  // the page opens
        double t = Now();
        const std::string reply = host.Call(frame);
        first.push_back(Now() - t);
        if (!Expect(WithoutKeyReport(reply), answer, "the host's first call")) return false;
        std::vector<double> calls;
        for (int i = 0; i < 51; ++i) {
            t = Now();
            host.Call(frame);
            calls.push_back(Now() - t);
        }
        warmCalls.push_back(Median(calls));
    }
    std::printf("case bridge-warmstart-%-10s first call %8.1f us   warm call %8.1f us\n", name, Median(first),
                Median(warmCalls));
    std::printf("ratio bridge-warmstart-%s %.3f\n", name, Median(first) / Median(warmCalls));
    return true;
}

// The host's CPU share over 20 s with the monitor running, once watching the
// key (its watch thread blocked in the plug-in) and once not. The process
// list counts in 10 ms steps: 0.05 % of one core over 20 s.
bool IdleWhileWatching() {
    double share[2] = {0, 0};
    for (int watching = 0; watching < 2; ++watching) {
        Program host(kHost);
        const std::string reply = host.Call(Frame(watching ? R"({"id":1,"method":"watch"})" : R"({"id":1,"method":"warm"})"));
        if (!Expect(reply, std::string(R"({"id":1,"type":")") + (watching ? "watch" : "warm") +
                               R"(","value":{"state":3,"serial":"QRB2026000000001"}})",
                    "the host"))
            return false;
        const double cpu0 = CpuMicroseconds(host.pid());
        const double t = Now();
        Sleep(20000);
        const double elapsed = Now() - t;
        const double cpu1 = CpuMicroseconds(host.pid());
        if (cpu0 < 0 || cpu1 < 0) return Expect("no CPU time", "the host's CPU time", "the process list");
        share[watching] = 100.0 * (cpu1 - cpu0) / elapsed;
    }
    std::printf("case bridge-idle      watching %.3f %% of one core   not watching %.3f %% of one core\n", share[1],
                share[0]);
    std::printf("ratio bridge-idle-watching %.3f\n", share[0] > 0 ? share[1] / share[0] : 0.0);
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
    ok = FirstCallAfterWarmStart("GetUsbkeySN", serial, R"({"id":8,"type":"string","value":"QRB2026000000001"})") && ok;
    ok = FirstCallAfterWarmStart("VeryfyUserPin", pin, R"({"id":9,"type":"bool","value":true})") && ok;
    ok = IdleWhileWatching() && ok;
    return ok ? 0 : 1;
}
