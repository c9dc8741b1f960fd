// Reliability: module faults, hostile module answers, bad script input,
// malformed certificates, unloading and several processes, and a soak.
// Sizes are short for CI; QRB_RELIABILITY_FULL=1 (scripts/reliability) runs
// them at full size. Each test prints "figure NAME VALUE" lines for the
// report.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "process_state.h"
#include "npapihost/page.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace npapihost;
using namespace vkeytest;

namespace {

bool Full() {
    const char* full = getenv("QRB_RELIABILITY_FULL");
    return full && *full == '1';
}

void Figure(const char* name, unsigned long long value) {
    std::printf("figure %s %llu\n", name, value);
    std::fflush(stdout);
}

const char kKey[] =
    "token 0\nserial REL-0001\npin 123456\n"
    "certificate sm2-sign.der id=11\ncertificate sm2-enc.der id=12\n"
    "certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa2048.modulus\n"
    "certificate rsa1024.der id=22\npublic-key id=22 modulus=rsa1024.modulus\n";

const std::string kSerial = "string(16) \"REL-0001        \"";

typedef OpenPage Page;

// What each script call answers when a module function fails inside it.
// A fault that fired in a function of `any` (every call of it decides), in
// the first call of one of `first`, or in every call of one of `every` fixes
// the answer to `failure`; a fault in a function whose result the operation
// does not look at, or no fault inside the call, leaves the healthy answer
// (measured first). A fault elsewhere may give either: which object the
// failed call was for decides.
struct Expectation {
    const char* method;
    std::vector<std::string> args;  // texts; "<null>" for null
    std::string failure;            // empty: no key call, always the healthy answer
    std::set<std::string> any, first, every, ignored;
};

// An injected fault as the virtual key applies it: the first `skip` calls
// after it was set go through, the next `count` fail.
struct FaultSetting {
    std::string function;
    unsigned long skip, count;
    unsigned long base;  // the function's call count when the fault was set
    // Calls answered with the fault once the count had reached `calls`.
    unsigned long FiredBy(unsigned long calls) const {
        const unsigned long made = calls - base;
        if (made <= skip) return 0;
        return count == static_cast<unsigned long>(-1) ? made - skip : std::min(count, made - skip);
    }
};

std::vector<NPVariant> Variants(const std::vector<std::string>& texts) {
    std::vector<NPVariant> v;
    for (const std::string& t : texts) v.push_back(t == "<null>" ? NullValue() : StringValue(t));
    return v;
}

void ExpectBrowserMemoryClean() {
    const AllocStats s = Browser::Get().Stats();
    EXPECT_EQ(s.live, 0u) << "browser memory leaked";
    EXPECT_EQ(s.badFrees, 0u) << "double or foreign free";
}

}  // namespace

TEST(Reliability, FaultSweep) {
    VK_Reset();
    Describe(kKey);
    Page page;
    ASSERT_TRUE(page.Open());
    const std::string none = "string(0) \"\"";
    // The certificate queries count the keys, read the token's information,
    // then walk its certificate objects (a failure ends the walk with what
    // was filed so far; an RSA certificate needs its public key's modulus).
    const std::set<std::string> certAny = {"C_GetSlotList", "C_GetTokenInfo"},
                                certFirst = {"C_OpenSession", "C_FindObjectsInit", "C_FindObjects"},
                                certEvery = {"C_GetAttributeValue"},
                                certIgnored = {"C_FindObjectsFinal", "C_CloseSession"};
    std::vector<Expectation> calls = {
        {"GetUsbkeyState", {}, "int 2", {"C_GetSlotList"}, {}, {}, {}},
        {"GetUsbkeySN", {}, none, {"C_GetSlotList"}, {}, {}, {}},
        {"GetCertDN", {}, none, certAny, certFirst, certEvery, certIgnored},
        {"GetCertSn", {}, none, certAny, certFirst, certEvery, certIgnored},
        {"GetCertSnNew", {"RSA2048"}, none, certAny, certFirst, certEvery, certIgnored},
        {"GetCertSnNew", {"SM2Enc"}, none, certAny, certFirst, certEvery, certIgnored},
        {"GetCertBeginDate", {}, none, certAny, certFirst, certEvery, certIgnored},
        {"GetCertEndDate", {}, none, certAny, certFirst, certEvery, certIgnored},
        // The logout before the login and the closing of sessions are not
        // looked at; the count, the session and the login are.
        {"VeryfyUserPin", {"123456"}, "bool false", {"C_GetSlotList", "C_OpenSession", "C_Login"},
         {}, {}, {"C_Logout", "C_CloseSession"}},
        {"ChangeUserPin", {"123456", "123456"}, "bool false",
         {"C_GetSlotList", "C_OpenSession", "C_SetPIN"}, {}, {}, {"C_CloseSession"}},
        {"Uninst", {}, "", {}, {}, {}, {}},
        {"GetCtrlVersion", {}, "", {}, {}, {}, {}},
        // Closing all sessions first is not looked at.
        {"KeyInit", {"123456"}, "int 0", {"C_GetSlotList", "C_GetTokenInfo", "AUX_1"}, {}, {},
         {"C_CloseAllSessions"}},
    };
    std::vector<std::string> healthy;
    for (const Expectation& e : calls) {
        healthy.push_back(page.Call(e.method, Variants(e.args)));
        ASSERT_NE(healthy.back(), e.failure.empty() ? "script error" : e.failure)
            << e.method << ": the healthy key gives the failure answer";
    }
    Describe(kKey);  // KeyInit wiped the key's certificates
    ASSERT_EQ(page.Call("GetUsbkeySN"), kSerial);

    const char* functions[] = {"C_GetSlotList", "C_GetTokenInfo", "C_OpenSession", "C_CloseSession",
                               "C_CloseAllSessions", "C_Login", "C_Logout", "C_SetPIN",
                               "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
                               "C_GetAttributeValue", "AUX_1", "AUX_3", "AUX_4"};
    const CK_RV answers[] = {CKR_DEVICE_REMOVED, CKR_DEVICE_ERROR, CKR_TOKEN_NOT_PRESENT,
                             CKR_SESSION_HANDLE_INVALID, CKR_GENERAL_ERROR};
    const struct {
        unsigned long skip, count;
    } modes[] = {{0, 1}, {2, 1}, {0, static_cast<unsigned long>(-1)}};
    unsigned long settings = 0, fired = 0, failedCalls = 0, leakedSessions = 0;
    // A setting counts as fired when at least one call answered with it:
    // AUX_3 has no caller among the script methods, and a fault set for the
    // third call of a function called once an iteration never comes.
    for (const char* function : functions) {
        unsigned long firedHere = 0;
        for (CK_RV rv : answers)
            for (const auto& mode : modes) {
                const std::string where = std::string(function) + " rv " + std::to_string(rv) +
                                          " skip " + std::to_string(mode.skip) + " count " +
                                          std::to_string(static_cast<long>(mode.count)) + ": ";
                const FaultSetting fault{function, mode.skip, mode.count, VK_CallCount(function)};
                ASSERT_EQ(VK_FailCalls(function, mode.skip, mode.count, rv), 0) << where;
                if (fault.function == "AUX_4") {
                    // Only the monitor polls: give it the time to meet the fault.
                    WaitUntil([&] { return fault.FiredBy(VK_CallCount(function)) >= 1; }, 1000);
                }
                for (size_t i = 0; i < calls.size(); ++i) {
                    const Expectation& e = calls[i];
                    const unsigned long before = VK_CallCount(function);
                    const std::string seen = page.Call(e.method, Variants(e.args));
                    const unsigned long after = VK_CallCount(function);
                    const unsigned long inCall = fault.FiredBy(after) - fault.FiredBy(before);
                    const bool firstHit = fault.FiredBy(before + 1) > fault.FiredBy(before);
                    const bool allHit = firstHit && mode.count == static_cast<unsigned long>(-1);
                    const bool decides = e.any.count(function) || (firstHit && e.first.count(function)) ||
                                         (allHit && e.every.count(function));
                    // A fault in an earlier call may have left state behind
                    // (a session the module did not close, for one).
                    const bool earlier = fault.FiredBy(before) > 0;
                    std::string expected;
                    if (e.failure.empty())
                        expected = healthy[i];
                    else if (inCall && decides)
                        expected = e.failure;
                    else if (!earlier && (inCall == 0 || e.ignored.count(function)))
                        expected = healthy[i];
                    if (!expected.empty())
                        EXPECT_EQ(seen, expected) << where << e.method << " (" << inCall << " failed calls)";
                    else
                        EXPECT_TRUE(seen == healthy[i] || seen == e.failure) << where << e.method << " answered " << seen;
                }
                VK_FailCalls(function, 0, 0, 0);
                const unsigned long n = fault.FiredBy(VK_CallCount(function));
                ++settings;
                if (n) ++firedHere;
                failedCalls += n;
                const unsigned long open = VK_OpenSessionCount();
                EXPECT_LE(open, 1u) << where << "sessions left open (one kept verification aside)";
                if (open > 1) leakedSessions += open - 1;
                // KeyInit may have wiped the key: describe it again, same slot.
                Describe(kKey);
                EXPECT_EQ(page.Call("GetUsbkeySN"), kSerial) << where << "the token table lost the key";
            }
        fired += firedHere;
        Figure((std::string("faults_fired_") + function).c_str(), firedHere);
    }
    page.Close();
    ExpectBrowserMemoryClean();
    Figure("fault_settings", settings);
    Figure("fault_settings_per_function", settings / (sizeof(functions) / sizeof(functions[0])));
    Figure("faults_fired", fired);
    Figure("failed_calls", failedCalls);
    Figure("sessions_leaked", leakedSessions);
}

TEST(Reliability, HostileModule) {
    VK_Reset();
    Describe(std::string(kKey) +
             "token 1\nserial XXXXXXXXXXXXXXXX\nlabel \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL\"\npresent no\n"
             "token 2\nserial \"\\xFF\\xFE\\xC3\\x28\\x80\"\nlabel \"\\xFF\\xC0\\xAF\"\npresent no\n");
    Page page;
    ASSERT_TRUE(page.Open());
    const char* methods[] = {"GetUsbkeyState", "GetUsbkeySN", "GetCertDN", "GetCertSn",
                             "GetCertBeginDate", "GetCertEndDate"};
    auto everything = [&] {
        for (const char* m : methods) {
            const std::string seen = page.Call(m);
            EXPECT_NE(seen, "script error") << m;
        }
        EXPECT_NE(page.Call("VeryfyUserPin", {StringValue("123456")}), "script error");
    };
    unsigned long tried = 0;
    for (unsigned long length : {0ul, 0xFFFFFFFFul, 0xFFFFFFFEul, 1ul, 0x7FFFFFFFul}) {
        VK_SetHostile("attribute-length", 1, length);
        everything();
        EXPECT_EQ(page.Call("GetCertSn"), "string(0) \"\"") << "length " << length;
        VK_SetHostile("attribute-length", 0, 0);
        ++tried;
    }
    for (const char* mode : {"slots-grow", "find-overcount", "remove-before-open"}) {
        VK_SetHostile(mode, 1, 0);
        everything();
        VK_SetHostile(mode, 0, 0);
        Describe(std::string(kKey));
        ++tried;
    }
    // Serial numbers and labels without blank or NUL, and bytes that are no text.
    Describe(std::string(kKey) + "token 1\nserial XXXXXXXXXXXXXXXX\n"
             "label \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL\"\npresent no\n"
             "token 2\nserial \"\\xFF\\xFE\\xC3\\x28\\x80\"\nlabel \"\\xFF\\xC0\\xAF\"\npresent no\n");
    VK_RemoveToken(0);
    VK_InsertToken(1);
    ASSERT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == "string(16) \"XXXXXXXXXXXXXXXX\""; }));
    VK_RemoveToken(1);
    VK_InsertToken(2);
    ASSERT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN").compare(0, 7, "string(") == 0 &&
                                       page.Call("GetUsbkeySN") != "string(0) \"\""; }));
    everything();
    tried += 2;
    page.Close();
    ExpectBrowserMemoryClean();
    Figure("hostile_answers_tried", tried);
}

TEST(Reliability, BadScriptInput) {
    VK_Reset();
    Describe(kKey);
    Page page;
    ASSERT_TRUE(page.Open());
    struct Rule {
        const char* method;
        int count;  // -1: arguments not examined
    } rules[] = {{"KeyInit", 1},          {"ChangeUserPin", 2},  {"GetCertDN", -1},
                 {"GetCertEndDate", -1},  {"GetCertBeginDate", -1}, {"GetCertSn", -1},
                 {"VeryfyUserPin", 1},    {"GetUsbkeyState", 0}, {"GetUsbkeySN", 0},
                 {"Uninst", 0},           {"GetCertSnNew", 1},   {"GetCtrlVersion", -1}};
    std::mt19937 random(20261223);
    const std::string big(Full() ? (1u << 20) : (64u << 10), 'x');
    const std::string texts[] = {"", "123456", std::string("12\0" "34", 5), "\xFF\xFE\xFD",
                                 "\xC3\x28", "\xE4\xB8", big, "SM2Sign", "RSA2048\xC0"};
    auto randomArg = [&](bool textOnly) -> NPVariant {
        const int kind = textOnly ? random() % 2 : random() % 7;
        switch (kind) {
            case 0: return NullValue();
            case 1: return StringValue(texts[random() % 9]);
            case 2: return VoidValue();
            case 3: return BoolValue(random() % 2);
            case 4: return IntValue(static_cast<int32_t>(random()));
            case 5: return DoubleValue(1.0 / (1 + random() % 7));
            default: return ObjectValue(page.object);
        }
    };
    const int rounds = Full() ? 4000 : 600;
    unsigned long tried = 0;
    for (int i = 0; i < rounds; ++i) {
        const Rule& rule = rules[random() % 12];
        // Mostly counts around the method's own, sometimes up to 64.
        const int count = random() % 4 == 0 ? random() % 65 : (rule.count < 0 ? 2 : rule.count) + random() % 3 - 1;
        const bool textOnly = random() % 2;
        std::vector<NPVariant> args;
        for (int a = 0; a < (count < 0 ? 0 : count); ++a) args.push_back(randomArg(textOnly));
        bool acceptable = rule.count < 0;
        if (rule.count >= 0 && static_cast<int>(args.size()) == rule.count) {
            acceptable = true;
            for (const NPVariant& v : args)
                if (v.type != NPVariantType_Null && v.type != NPVariantType_String) acceptable = false;
        }
        CallResult r = Invoke(page.object, rule.method, args);
        EXPECT_EQ(r.ok, acceptable) << rule.method << " with " << args.size() << " arguments";
        if (r.ok) r.Release();
        ++tried;
    }
    page.Close();
    ExpectBrowserMemoryClean();
    Figure("script_inputs_tried", tried);
    Figure("browser_bytes_leaked", Browser::Get().Stats().live);
}

namespace {
std::vector<unsigned char> ReadFixture(const char* name) {
    FILE* f = fopen((FixtureDir() + "/" + name).c_str(), "rb");
    std::vector<unsigned char> bytes(65536);
    bytes.resize(f ? fread(bytes.data(), 1, bytes.size(), f) : 0);
    if (f) fclose(f);
    return bytes;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::vector<unsigned char> Mutate(std::vector<unsigned char> der, std::mt19937& random) {
    switch (random() % 3) {
        case 0: der.resize(random() % der.size()); break;                       // truncated
        case 1: der[random() % der.size()] ^= 1 << (random() % 8); break;       // one bit
        default: {                                                              // a length byte
            size_t at = random() % der.size();
            while (at + 1 < der.size() && der[at] != 0x30 && der[at] != 0x02 && der[at] != 0x04) ++at;
            if (at + 1 < der.size()) der[at + 1] = static_cast<unsigned char>(random());
        }
    }
    return der;
}
}  // namespace

TEST(Reliability, MalformedCertificates) {
    VK_Reset();
    Describe(kKey);
    Page page;
    ASSERT_TRUE(page.Open());
    std::mt19937 random(7);
    const std::vector<std::vector<unsigned char>> sources = {ReadFixture("sm2-enc.der"),
                                                             ReadFixture("rsa2048.der"),
                                                             ReadFixture("long-serial.der")};
    const int rounds = Full() ? 3000 : 300;
    unsigned long tried = 0;
    for (int i = 0; i < rounds; ++i) {
        const std::vector<unsigned char> bad = Mutate(sources[random() % 3], random);
        // A good SM2 signing certificate first: whatever the mutated one does,
        // the kind filed before it stays.
        Describe("token 0\nserial REL-0001\npin 123456\ncertificate sm2-sign.der id=11\n"
                 "certificate hex:" + Hex(bad) + " id=21\npublic-key id=21 modulus=rsa2048.modulus\n"
                 "certificate sm2-enc.der id=12\n");
        ASSERT_EQ(page.Call("GetCertSnNew", {StringValue("SM2Sign")}), "string(4) \"01a2\"") << "mutation " << i;
        const std::string enc = page.Call("GetCertSnNew", {StringValue("SM2Enc")});
        EXPECT_NE(enc, "script error");
        page.Call("GetCertDN");
        page.Call("GetCertEndDate");
        ++tried;
    }
    // The monitor's reading at insertion meets some of them too.
    for (int i = 0; i < (Full() ? 60 : 8); ++i) {
        Describe("token 0\nserial REL-0001\ncertificate sm2-sign.der\ncertificate hex:" +
                 Hex(Mutate(sources[i % 3], random)) + "\npresent no\n");
        VK_InsertToken(0);
        ASSERT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == kSerial; })) << i;
        VK_RemoveToken(0);
        ASSERT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }));
        ++tried;
    }
    page.Close();
    ExpectBrowserMemoryClean();
    Figure("certificate_mutations_tried", tried);
}

TEST(Reliability, LoadAndUnloadWithASlowModule) {
    VK_Reset();
    Describe(kKey);
    {
        // A first load opens what a process keeps once opened (registry
        // keys, the window station and desktop, the named objects folder).
        Page page;
        ASSERT_TRUE(page.Open());
        ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3");
    }
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"npTVAPIForQRBank.dll") == nullptr; }));
    const int handlesBefore = HandleCount();
    ASSERT_GT(handlesBefore, 0) << "handles not counted";
    const int threads = ThreadCount();
    ASSERT_EQ(VK_SetLatency("AUX_4", 15), 0);
    const int cycles = Full() ? 200 : 40;
    for (int i = 0; i < cycles; ++i) {
        Page page;
        ASSERT_TRUE(page.Open()) << "cycle " << i;
        ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3") << "cycle " << i;
        if (i % 3 == 0) Sleep(30);  // let the monitor be inside its call
        page.Close();
    }
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"npTVAPIForQRBank.dll") == nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }));
    const int threadsLeft = ThreadCount() - threads;
    // Handles a load and unload may leave, as measured: every DLL built with
    // this toolchain leaves two (its statically linked threads runtime keeps
    // an event and a handle to the loading thread after the unload; a bare
    // LoadLibraryW and FreeLibrary of the virtual key does the same). The
    // monitor's own thread handle is closed by teardown.
    const int kRuntimeHandlesPerLoad = 2, kMonitorHandlesPerLoad = 0;
    const int handlesLeft = HandleCount() - handlesBefore;
    EXPECT_LE(handlesLeft, cycles * (kRuntimeHandlesPerLoad + kMonitorHandlesPerLoad) + 2)
        << "handles leaked: " << handlesLeft << " after " << cycles << " cycles";
    EXPECT_EQ(VK_CallCount("C_Finalize"), static_cast<unsigned long>(cycles) + 1);
    Figure("load_unload_cycles", cycles);
    Figure("threads_left", threadsLeft);
    Figure("handles_left", handlesLeft > 0 ? handlesLeft : 0);
}

namespace {
// Whether process `pid` has the plug-in mapped, as its module list shows.
bool HasPluginLoaded(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL ok = Module32FirstW(snapshot, &entry); ok && !found; ok = Module32NextW(snapshot, &entry))
        found = _wcsicmp(entry.szModule, L"npTVAPIForQRBank.dll") == 0;
    CloseHandle(snapshot);
    return found;
}
}  // namespace

TEST(Reliability, FourProcessesTornDownOneAfterAnother) {
    // The children load the plug-in, then wait for this event before they
    // start watching, so that all four are counted with it loaded at once.
    const std::wstring goName = L"QRB-reliability-go-" + std::to_wstring(GetCurrentProcessId());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
    ASSERT_NE(go, nullptr);
    std::vector<PROCESS_INFORMATION> children;
    for (int i = 0; i < 3; ++i) {
        // Each child watches its own key for (i + 1) rounds, so they end one
        // after another while the others still watch.
        std::wstring command = L"\"" + BesideExecutable(L"plugin_child.exe") + L"\" watch " +
                               std::to_wstring((i + 1) * (Full() ? 6 : 2)) + L" " + goName;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &si, &pi));
        children.push_back(pi);
    }
    // This process is the fourth, watching until the last child has gone.
    VK_Reset();
    Describe("token 0\nserial PARENT\npresent no\n");
    Page page;
    ASSERT_TRUE(page.Open());
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 2");
    unsigned long loaded = 0;
    WaitUntil([&] {
        loaded = GetModuleHandleW(L"npTVAPIForQRBank.dll") ? 1 : 0;
        for (const PROCESS_INFORMATION& pi : children) loaded += HasPluginLoaded(pi.dwProcessId);
        return loaded == 4;
    }, 30000);
    EXPECT_EQ(loaded, 4u) << "processes with the plug-in loaded at once";
    SetEvent(go);
    int rounds = 0;
    for (bool running = true; running; ++rounds) {
        VK_InsertToken(0);
        EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == "string(16) \"PARENT          \""; }))
            << "round " << rounds;
        VK_RemoveToken(0);
        EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == "string(0) \"\""; }));
        running = WaitForSingleObject(children.back().hProcess, 0) == WAIT_TIMEOUT;
    }
    page.Close();
    unsigned long watched = 1;  // this one
    for (PROCESS_INFORMATION& pi : children) {
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u) << "a child stopped seeing insertions";
        if (code == 0) ++watched;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(go);
    Figure("processes", loaded);
    Figure("processes_watched_to_the_end", watched);
}

namespace {
size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX pmc = {};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc));
    // Wine leaves PrivateUsage at 0; the committed private bytes are the
    // pagefile figure there, as on Windows.
    return pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
}
}  // namespace

TEST(Reliability, ConcurrencySoak) {
    VK_Reset();
    Describe(std::string(kKey) + "token 1\nserial REL-0002\npin 111111\npresent no\n");
    VK_SetStrict(1);
    Page page;
    ASSERT_TRUE(page.Open());
    // What each call may answer while two keys come and go: its answer with
    // the first key alone (taken now, before the churn starts), or one of
    // the answers for no key, the second key alone (no certificates, another
    // PIN) or both keys. The serial number comes from the token table, which
    // the monitor updates a poll later than the module's count.
    const std::string none = "string(0) \"\"";
    struct SoakCall {
        const char* method;
        std::vector<std::string> args;
        std::set<std::string> allowed;
    };
    std::vector<SoakCall> soak = {
        {"GetUsbkeyState", {}, {"int 2", "int 4"}},
        {"GetUsbkeySN", {}, {none, "string(16) \"REL-0002        \""}},
        {"GetCertDN", {}, {none}},
        {"GetCertSnNew", {"RSA2048"}, {none}},
        {"GetCertBeginDate", {}, {none}},
        {"GetCertEndDate", {}, {none}},
        {"VeryfyUserPin", {"123456"}, {"bool false"}},
        {"ChangeUserPin", {"123456", "123456"}, {"bool false"}},
        {"Uninst", {}, {}},
        {"GetCtrlVersion", {}, {}},
    };
    for (SoakCall& c : soak) c.allowed.insert(page.Call(c.method, Variants(c.args)));
    ASSERT_TRUE(soak[0].allowed.count("int 3"));
    ASSERT_TRUE(soak[1].allowed.count(kSerial));
    ASSERT_TRUE(soak[6].allowed.count("bool true"));
    ASSERT_EQ(soak[8].allowed.size(), 1u);
    const char* soakSeconds = getenv("QRB_SOAK_SECONDS");
    const DWORD seconds = soakSeconds ? strtoul(soakSeconds, nullptr, 10) : (Full() ? 30 : 3);
    std::atomic<bool> stop(false);
    std::thread churn([&] {
        for (unsigned i = 0; !stop; ++i) {
            (i % 2 ? VK_RemoveToken : VK_InsertToken)((i / 2) % 2);
            Sleep(5);
        }
    });
    const ULONGLONG start = GetTickCount64(), end = start + seconds * 1000ull;
    // Memory is measured from a third of the soak (at most a second) on:
    // the heaps grow to their working size in the first calls.
    const ULONGLONG warm = start + std::min<ULONGLONG>(1000, seconds * 1000ull / 3);
    size_t before = 0;
    unsigned long calls = 0, unexpected = 0;
    while (GetTickCount64() < end) {
        if (!before && GetTickCount64() >= warm) before = PrivateBytes();
        for (const SoakCall& c : soak) {
            const std::string seen = page.Call(c.method, Variants(c.args));
            ++calls;
            if (!c.allowed.count(seen)) {
                ++unexpected;
                ADD_FAILURE() << c.method << " answered " << seen;
            }
        }
    }
    stop = true;
    churn.join();
    const size_t after = PrivateBytes();
    EXPECT_EQ(VK_OverlapCount(), 0u);
    EXPECT_LE(VK_OpenSessionCount(), 1u);
    page.Close();
    ExpectBrowserMemoryClean();
    Figure("soak_seconds", seconds);
    Figure("soak_calls_checked", calls);
    Figure("soak_answers_unexpected", unexpected);
    Figure("soak_private_growth_bytes",
           before && after > before ? after - before : 0);
}
