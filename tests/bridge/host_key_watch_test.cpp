// The native host's own requests through the real host and DLL, the
// virtual key plugged in and out of the host process from outside it (as
// scripts/vkey does): the warm-up, the watch and its pushes, interleaved
// with replies as whole frames, the end of the watch, and the host's end
// while it watches. The key is as slow as real ones (its object search
// takes 300 ms).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "npapihost/child_process.h"
#include "npapihost/piped_program.h"
#include "npapihost/plugin_library.h"

namespace {

const char kKeyFile[] =
    "latency C_FindObjects 300\n"
    "token 0\n  serial WATCH-KEY-000001\n  pin 123456\n"
    "token 1\n  serial WATCH-KEY-000002\n  pin 123456\n  present no\n";

// The key file in a folder of its own, named to every host started while
// it lives (QRB_VKEY_FILE).
class SlowKeyFile {
public:
    SlowKeyFile() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        m_path = std::string(temp) + "qrb-watch-" + std::to_string(GetCurrentProcessId()) + ".key";
        HANDLE f = CreateFileA(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, kKeyFile, sizeof(kKeyFile) - 1, &written, nullptr);
        CloseHandle(f);
        _putenv(("QRB_VKEY_FILE=" + m_path).c_str());
    }
    ~SlowKeyFile() {
        _putenv("QRB_VKEY_FILE=");
        DeleteFileA(m_path.c_str());
    }

private:
    std::string m_path;
};

class Host : public npapihost::PipedProgram {
public:
    explicit Host(const std::wstring& exe = npapihost::BesideExecutable(L"qrbank_ukey_host.exe"))
        : PipedProgram(exe) {}
    void Send(const std::string& json) { Write(Frame(json)); }
    // The next frame within a bound, or "<none>".
    std::string Next(DWORD timeoutMs = 20000) { return Readable(timeoutMs) ? Reply() : "<none>"; }
    // vkeyctl's exit code for one command to this host alone.
    int Key(const wchar_t* command) {
        return npapihost::RunProgram(npapihost::BesideExecutable(L"vkeyctl.exe"),
                                     L"--pid " + std::to_wstring(pid()) + L" " + command);
    }
};

std::string Push(int state, const std::string& serial) {
    return R"({"type":"keychange","value":{"state":)" + std::to_string(state) + R"(,"serial":")" + serial + R"("}})";
}

std::string KeyAnswer(int id, const char* type, int state, const std::string& serial) {
    return R"({"id":)" + std::to_string(id) + R"(,"type":")" + type + R"(","value":{"state":)" +
           std::to_string(state) + R"(,"serial":")" + serial + R"("}})";
}

bool IsPush(const std::string& frame) { return frame.compare(0, 21, R"({"type":"keychange","value")") == 0 ||
                                               frame.find(R"("type":"keychange")") == 1; }

}  // namespace

// Warm-up: one key operation that loads the module and starts its monitor,
// answered with the key as it is.
TEST(HostKeyWatch, WarmAnswersTheKeyAsItIs) {
    SlowKeyFile key;
    Host host;
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Ask(R"({"id":1,"method":"warm"})"), KeyAnswer(1, "warm", 3, "WATCH-KEY-000001"));
    EXPECT_EQ(host.Ask(R"({"id":2,"method":"warm","args":[]})"), KeyAnswer(2, "warm", 3, "WATCH-KEY-000001"));
    EXPECT_EQ(host.Ask(R"({"id":3,"method":"GetUsbkeySN"})"), R"({"id":3,"type":"string","value":"WATCH-KEY-000001"})");
}

// The host's requests read as strictly as the others.
TEST(HostKeyWatch, HostRequestsAreReadStrictly) {
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"id":1,"method":"watch","args":[1]})",
         R"({"id":1,"error":"watch takes no arguments","code":"BAD_REQUEST"})"},
        {R"({"id":2,"method":"warm","args":"x"})", R"({"id":2,"error":"warm takes no arguments","code":"BAD_REQUEST"})"},
        {R"({"method":"unwatch"})",
         R"({"id":null,"error":"id is not an integer from 1 to 2147483647","code":"BAD_REQUEST"})"},
        {R"({"id":1.5,"method":"watch"})",
         R"({"id":null,"error":"id is not an integer from 1 to 2147483647","code":"BAD_REQUEST"})"},
        {R"({"id":3,"method":"Watch"})", R"({"id":3,"error":"no such method","code":"BAD_REQUEST"})"},
        {R"({"id":4,"method":"watch\u0000"})", R"({"id":4,"error":"no such method","code":"BAD_REQUEST"})"},
    };
    Host host;
    ASSERT_TRUE(host.started());
    for (const auto& c : cases) EXPECT_EQ(host.Ask(c.request), c.reply) << c.request;
    EXPECT_EQ(host.Ask(R"({"id":5,"method":"GetCtrlVersion"})"), R"({"id":5,"type":"string","value":"1,0,0,1"})")
        << "the host goes on";
}

// While watching, each removal and insertion made from outside the host
// comes as one push with the key's state and serial number, as
// GetUsbkeyState and GetUsbkeySN answer; replies to requests sent meanwhile
// come whole and in order beside the pushes. After unwatch no push comes.
TEST(HostKeyWatch, PushesEachChangeWhileWatchingAndNoneAfter) {
    SlowKeyFile key;
    Host host;
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.Ask(R"({"id":1,"method":"watch"})"), KeyAnswer(1, "watch", 3, "WATCH-KEY-000001"));
    const struct {
        const wchar_t* command;
        std::string push;
    } steps[] = {
        {L"remove 0", Push(2, "")},
        {L"insert 0", Push(3, "WATCH-KEY-000001")},
        {L"insert 1", Push(4, "")},
        {L"remove 0", Push(3, "WATCH-KEY-000002")},
        {L"remove 1", Push(2, "")},
    };
    int id = 10;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.push));
        ASSERT_EQ(host.Key(step.command), 0);
        // Requests in flight while the push is on its way.
        const int first = id;
        for (int i = 0; i < 5; ++i) host.Send(R"({"id":)" + std::to_string(id++) + R"(,"method":"GetCtrlVersion"})");
        int answered = first;
        bool pushed = false;
        while (answered < id || !pushed) {
            const std::string frame = host.Next();
            ASSERT_NE(frame, "<none>") << "answered up to " << answered << ", pushed " << pushed;
            if (IsPush(frame)) {
                EXPECT_EQ(frame, step.push);
                EXPECT_FALSE(pushed) << "one push for one change";
                pushed = true;
            } else {
                EXPECT_EQ(frame, R"({"id":)" + std::to_string(answered) + R"(,"type":"string","value":"1,0,0,1"})");
                ++answered;
            }
        }
    }
    EXPECT_EQ(host.Ask(R"({"id":50,"method":"unwatch"})"), R"({"id":50,"type":"unwatch","value":null})");
    ASSERT_EQ(host.Key(L"insert 0"), 0);
    // The key is there for the host's own calls: no push came before, none
    // comes between them.
    const ULONGLONG deadline = GetTickCount64() + 20000;
    std::string serial;
    for (int n = 51; serial != R"({"id":)" + std::to_string(n - 1) + R"(,"type":"string","value":"WATCH-KEY-000001"})";
         ++n) {
        ASSERT_LT(GetTickCount64(), deadline);
        host.Send(R"({"id":)" + std::to_string(n) + R"(,"method":"GetUsbkeySN"})");
        serial = host.Next();
        ASSERT_FALSE(IsPush(serial)) << serial;
    }
    ASSERT_EQ(host.Ask(R"({"id":99,"method":"GetCtrlVersion"})"), R"({"id":99,"type":"string","value":"1,0,0,1"})");
    EXPECT_FALSE(host.Readable(500)) << "a frame nobody asked for";
}

// Watch twice, unwatch twice: each answered, one watch thread at most;
// watch again after unwatch and the pushes come again.
TEST(HostKeyWatch, WatchAndUnwatchAreAnsweredInAnyOrder) {
    SlowKeyFile key;
    Host host;
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Ask(R"({"id":1,"method":"unwatch"})"), R"({"id":1,"type":"unwatch","value":null})");
    EXPECT_EQ(host.Ask(R"({"id":2,"method":"watch"})"), KeyAnswer(2, "watch", 3, "WATCH-KEY-000001"));
    EXPECT_EQ(host.Ask(R"({"id":3,"method":"watch"})"), KeyAnswer(3, "watch", 3, "WATCH-KEY-000001"));
    EXPECT_EQ(host.Ask(R"({"id":4,"method":"unwatch"})"), R"({"id":4,"type":"unwatch","value":null})");
    EXPECT_EQ(host.Ask(R"({"id":5,"method":"watch"})"), KeyAnswer(5, "watch", 3, "WATCH-KEY-000001"));
    ASSERT_EQ(host.Key(L"remove 0"), 0);
    EXPECT_EQ(host.Next(), Push(2, ""));
}

// stdin closes while the watch waits: the host ends the watch, unloads the
// plug-in and exits 0 (a watch left inside the plug-in would keep it from
// ending cleanly).
TEST(HostKeyWatch, EndsCleanlyWhileWatching) {
    SlowKeyFile key;
    Host host;
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.Ask(R"({"id":1,"method":"watch"})"), KeyAnswer(1, "watch", 3, "WATCH-KEY-000001"));
    host.CloseInput();
    EXPECT_EQ(host.Next(), "<closed>");
    EXPECT_EQ(host.ExitCode(5000), 0u);
}

// A host without its plug-in answers watch and warm PLUGIN_MISSING, and
// unwatch as always.
TEST(HostKeyWatch, WithoutThePluginWatchAndWarmAreRefused) {
    Host host(npapihost::BesideExecutable(L"..\\bridge\\nodll\\qrbank_ukey_host.exe"));
    ASSERT_TRUE(host.started());
    const std::string missing =
        R"(,"error":"the plug-in is not loaded: npTVAPIForQRBank.dll is not beside the host","code":"PLUGIN_MISSING"})";
    EXPECT_EQ(host.Ask(R"({"id":1,"method":"watch"})"), R"({"id":1)" + missing);
    EXPECT_EQ(host.Ask(R"({"id":2,"method":"warm"})"), R"({"id":2)" + missing);
    EXPECT_EQ(host.Ask(R"({"id":3,"method":"unwatch"})"), R"({"id":3,"type":"unwatch","value":null})");
}
