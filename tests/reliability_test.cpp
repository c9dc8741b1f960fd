// Reliability: module faults, hostile module answers, bad script input,
// malformed certificates, unloading and several processes, and a soak.
// Sizes are short for CI; QRB_RELIABILITY_FULL=1 (scripts/reliability) runs
// them at full size. Each test prints "figure NAME VALUE" lines for the
// report.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "process_state.h"
#include "testhost/page.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace testhost;
using namespace vkeytest;

namespace {

// Drives the plug-in through a page while the virtual key module misbehaves, and checks that calls
// still answer within bounds and that nothing is left behind. A test typically resets the module,
// describes a key as text, opens a page, makes script calls, closes the page and then checks
// browser memory. The module's state is shared by the whole process, so a fault or hostile mode
// set in a loop is cleared before the next. Full() picks long or short runs, and Figure prints the
// numbers for the report.
bool Full() {
    const char* full = getenv("QRB_RELIABILITY_FULL");
    return full && *full == '1';
}

// Flushed at once, so the figures already printed survive if a later test brings the process down.
void Figure(const char* name, unsigned long long value) {
    std::printf("figure %s %llu\n", name, value);
    std::fflush(stdout);
}

const char kKey[] =
    "token 0\nserial REL-0001\npin 123456\n"
    "certificate sm2-sign.der id=11\ncertificate sm2-enc.der id=12\n"
    "certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa2048.modulus\n"
    "certificate rsa1024.der id=22\npublic-key id=22 modulus=rsa1024.modulus\n";

// A token's serial number is a field of 16 characters padded with blanks: the 8 of REL-0001 are
// followed by 8 blanks.
const std::string kSerial = "string(16) \"REL-0001        \"";

typedef OpenPage Page;

// What each script call may answer when the key fails: its documented
// failure value or its value on a healthy key.
struct Expectation {
    const char* method;
    std::vector<std::string> args;  // texts; "<null>" for null
    // Starts with the failure value; the sweep adds the healthy answer by making the call once
    // before any fault is set.
    std::set<std::string> allowed;
};

std::vector<NPVariant> Variants(const std::vector<std::string>& texts) {
    std::vector<NPVariant> v;
    for (const std::string& t : texts) v.push_back(t == "<null>" ? NullValue() : StringValue(t));
    return v;
}

// Meant for after page.Close(), when anything still live counts as a leak.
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
    // The healthy answers first.
    std::vector<Expectation> calls = {
        {"GetUsbkeyState", {}, {"int 2"}},
        {"GetUsbkeySN", {}, {"string(0) \"\""}},
        {"GetCertDN", {}, {"string(0) \"\""}},
        {"GetCertSn", {}, {"string(0) \"\""}},
        {"GetCertSnNew", {"RSA2048"}, {"string(0) \"\""}},
        {"GetCertSnNew", {"SM2Enc"}, {"string(0) \"\""}},
        {"GetCertBeginDate", {}, {"string(0) \"\""}},
        {"GetCertEndDate", {}, {"string(0) \"\""}},
        {"VeryfyUserPin", {"123456"}, {"bool false"}},
        {"ChangeUserPin", {"123456", "123456"}, {"bool false"}},
        {"Uninst", {}, {"int 0"}},
        {"GetCtrlVersion", {}, {}},
        {"KeyInit", {"123456"}, {"int 0"}},
    };
    // GetCtrlVersion starts with an empty set, so its healthy answer is the only one allowed under
    // any fault. KeyInit stands last in the list because it can wipe the key the other calls read.
    for (Expectation& e : calls) e.allowed.insert(page.Call(e.method, Variants(e.args)));
    ASSERT_EQ(page.Call("GetUsbkeySN"), kSerial);

    const char* functions[] = {"C_GetSlotList", "C_GetTokenInfo", "C_OpenSession", "C_CloseSession",
                               "C_CloseAllSessions", "C_Login", "C_Logout", "C_SetPIN",
                               "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
                               "C_GetAttributeValue", "AUX_1", "AUX_3", "AUX_4"};
    const CK_RV answers[] = {CKR_DEVICE_REMOVED, CKR_DEVICE_ERROR, CKR_TOKEN_NOT_PRESENT,
                             CKR_SESSION_HANDLE_INVALID, CKR_GENERAL_ERROR};
    // The first call fails, or two pass and the third fails, or, with the largest count there is,
    // they go on failing. With 15 functions and 5 return values this makes 225 faults, each met by
    // the 13 calls above.
    const struct {
        unsigned long skip, count;
    } modes[] = {{0, 1}, {2, 1}, {0, static_cast<unsigned long>(-1)}};
    unsigned long injected = 0, leakedSessions = 0;
    for (const char* function : functions)
        for (CK_RV rv : answers)
            for (const auto& mode : modes) {
                const std::string where = std::string(function) + " rv " + std::to_string(rv) +
                                          " skip " + std::to_string(mode.skip) + ": ";
                ASSERT_EQ(VK_FailCalls(function, mode.skip, mode.count, rv), 0) << where;
                for (const Expectation& e : calls) {
                    const std::string seen = page.Call(e.method, Variants(e.args));
                    EXPECT_TRUE(e.allowed.count(seen)) << where << e.method << " answered " << seen;
                }
                // A count of 0 takes the fault away, so that the checks below run against a
                // working module.
                VK_FailCalls(function, 0, 0, 0);
                ++injected;
                const unsigned long open = VK_OpenSessionCount();
                EXPECT_LE(open, 1u) << where << "sessions left open (one kept verification aside)";
                // One open session is allowed, so 3 open ones add 2 to the figure.
                if (open > 1) leakedSessions += open - 1;
                // KeyInit may have wiped the key: describe it again, same slot.
                Describe(kKey);
                EXPECT_EQ(page.Call("GetUsbkeySN"), kSerial) << where << "the token table lost the key";
            }
    page.Close();
    ExpectBrowserMemoryClean();
    Figure("faults_injected", injected);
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
    // The answers themselves are left open, since a hostile module may change them; a call must
    // only return and not turn into a script error.
    auto everything = [&] {
        for (const char* m : methods) {
            const std::string seen = page.Call(m);
            EXPECT_NE(seen, "script error") << m;
        }
        EXPECT_NE(page.Call("VeryfyUserPin", {StringValue("123456")}), "script error");
    };
    unsigned long tried = 0;
    // The edges of a 32-bit length: nothing, a single byte, the largest signed value, and the top
    // two unsigned ones. All bits set is also how PKCS #11 marks an attribute as unavailable.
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
        // Describes the key afresh, so that what one mode did to it does not carry over into the
        // next.
        Describe(std::string(kKey));
        ++tried;
    }
    // Serial numbers and labels without blank or NUL, and bytes that are no text.
    Describe(std::string(kKey) + "token 1\nserial XXXXXXXXXXXXXXXX\n"
             "label \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL\"\npresent no\n"
             "token 2\nserial \"\\xFF\\xFE\\xC3\\x28\\x80\"\nlabel \"\\xFF\\xC0\\xAF\"\npresent no\n");
    VK_RemoveToken(0);
    VK_InsertToken(1);
    // Waits for the module's events to be taken first and then polls the answer, because the
    // monitor works on its own thread and may still be reading the token.
    ASSERT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }));
    // The serial fills all 16 characters, so code that looks for a blank or a NUL to end it would
    // run past the field.
    EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == "string(16) \"XXXXXXXXXXXXXXXX\""; }));
    VK_RemoveToken(1);
    VK_InsertToken(2);
    ASSERT_TRUE(WaitUntil([] { return VK_PendingEvents() == 0; }));
    // These bytes are not valid UTF-8, so no exact text is expected, only a string that is not
    // empty.
    EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN").compare(0, 7, "string(") == 0 &&
                                       page.Call("GetUsbkeySN") != "string(0) \"\""; }));
    everything();
    // The two odd tokens bring the figure to 10, after 5 lengths and 3 modes.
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
    // A fixed seed gives the same sequence in each run, so a failing round can be repeated.
    std::mt19937 random(20261223);
    const std::string big(Full() ? (1u << 20) : (64u << 10), 'x');
    // The length 5 keeps the NUL inside the third text, and its literal is split because \034
    // would be read as one octal escape. The texts number nine, which the random choice below
    // relies on.
    const std::string texts[] = {"", "123456", std::string("12\0" "34", 5), "\xFF\xFE\xFD",
                                 "\xC3\x28", "\xE4\xB8", big, "SM2Sign", "RSA2048\xC0"};
    auto randomArg = [&](bool textOnly) -> NPVariant {
        // Text only means null or a string; otherwise all seven kinds can come up, the last being
        // the page's own object.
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
        // The count can come out as -1, for a method without arguments that draws one fewer than
        // its own, and then none are passed.
        for (int a = 0; a < (count < 0 ? 0 : count); ++a) args.push_back(randomArg(textOnly));
        // The expected verdict, worked out from count and types alone: broken UTF-8 or a huge text
        // is still a text and must be accepted, while KeyInit with one integer must be refused.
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
// Reads at most 65536 bytes; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> ReadFixture(const char* name) {
    FILE* f = fopen((FixtureDir() + "/" + name).c_str(), "rb");
    std::vector<unsigned char> bytes(65536);
    bytes.resize(f ? fread(bytes.data(), 1, bytes.size(), f) : 0);
    if (f) fclose(f);
    return bytes;
}

// Two digits for each byte, high half first, as the "certificate hex:" lines take it: 0x3A becomes
// "3A".
std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Works on its own copy, so the source certificate stays intact for later rounds. The input must
// hold at least one byte, because positions are drawn modulo its size.
std::vector<unsigned char> Mutate(std::vector<unsigned char> der, std::mt19937& random) {
    switch (random() % 3) {
        // The new size is at most one less than the old, so at least one byte is lost.
        case 0: der.resize(random() % der.size()); break;                       // truncated
        case 1: der[random() % der.size()] ^= 1 << (random() % 8); break;       // one bit
        default: {                                                              // a length byte
            // Walks from a random position to the next byte that looks like a DER tag (SEQUENCE,
            // INTEGER or OCTET STRING) and overwrites the byte after it, where the length stands:
            // 30 82 may become 30 07. If none is found before the last byte, the certificate stays
            // as it was.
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
        // The signing certificate comes before the damaged one, so its serial number must be found
        // in each round.
        ASSERT_EQ(page.Call("GetCertSnNew", {StringValue("SM2Sign")}), "string(4) \"01a2\"") << "mutation " << i;
        // No fixed answer is expected: the encryption certificate comes after the damaged one,
        // which may itself be a changed copy of it.
        const std::string enc = page.Call("GetCertSnNew", {StringValue("SM2Enc")});
        EXPECT_NE(enc, "script error");
        page.Call("GetCertDN");
        page.Call("GetCertEndDate");
        ++tried;
    }
    // The monitor's reading at insertion meets some of them too.
    for (int i = 0; i < (Full() ? 60 : 8); ++i) {
        // The token is described as absent, so that inserting it makes the monitor read the
        // damaged certificate. The serial number must appear all the same.
        Describe("token 0\nserial REL-0001\ncertificate sm2-sign.der\ncertificate hex:" +
                 Hex(Mutate(sources[i % 3], random)) + "\npresent no\n");
        VK_InsertToken(0);
        ASSERT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == kSerial; })) << i;
        VK_RemoveToken(0);
        // The removal has to be taken in before the next round describes another token in the same
        // slot.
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
    // Taken before the first page opens, as the level that the threads must fall back to.
    const int threads = ThreadCount();
    DWORD handlesBefore = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
    // A slow AUX_4 makes it likely that a page closes while the monitor is still inside that call.
    ASSERT_EQ(VK_SetLatency("AUX_4", 15), 0);
    const int cycles = Full() ? 200 : 40;
    for (int i = 0; i < cycles; ++i) {
        Page page;
        ASSERT_TRUE(page.Open()) << "cycle " << i;
        ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3") << "cycle " << i;
        // The other cycles close right after the first answer, so both an early and a settled
        // monitor are unloaded.
        if (i % 3 == 0) Sleep(30);  // let the monitor be inside its call
        page.Close();
    }
    // Polled, because the module and its thread may go a little after Close returns.
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"npTVAPIForQRBank.dll") == nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }));
    DWORD handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    // Two handles of slack are allowed here, but the figure below reports the full difference.
    EXPECT_LE(handlesAfter, handlesBefore + 2) << "handles leaked";
    // One finalize for each load: a cycle that skipped it, or did it twice, would change the sum.
    EXPECT_EQ(VK_CallCount("C_Finalize"), static_cast<unsigned long>(cycles));
    Figure("load_unload_cycles", cycles);
    Figure("threads_left", ThreadCount() - threads);
    Figure("handles_leaked", handlesAfter > handlesBefore ? handlesAfter - handlesBefore : 0);
}

TEST(Reliability, FourProcessesTornDownOneAfterAnother) {
    std::vector<PROCESS_INFORMATION> children;
    for (int i = 0; i < 3; ++i) {
        // Each child watches its own key for (i + 1) rounds, so they end one
        // after another while the others still watch.
        std::wstring command = L"\"" + BesideExecutable(L"plugin_child.exe") + L"\" watch " +
                               std::to_wstring((i + 1) * (Full() ? 6 : 2));
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may write into its command line, so it gets the string's own buffer and
        // not a constant.
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &si, &pi));
        children.push_back(pi);
    }
    // This process is the fourth, watching until the last child has gone.
    VK_Reset();
    Describe("token 0\nserial PARENT\npresent no\n");
    Page page;
    ASSERT_TRUE(page.Open());
    int rounds = 0;
    // Runs at least one full round of insertion and removal, and ends after the round in which the
    // last child is found to have exited.
    for (bool running = true; running; ++rounds) {
        VK_InsertToken(0);
        EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == "string(16) \"PARENT          \""; }))
            << "round " << rounds;
        VK_RemoveToken(0);
        EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == "string(0) \"\""; }));
        // A timeout of 0 only asks whether the process has ended and does not hold up the rounds.
        running = WaitForSingleObject(children.back().hProcess, 0) == WAIT_TIMEOUT;
    }
    page.Close();
    for (PROCESS_INFORMATION& pi : children) {
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        // Starts as a failure, so that a failed query for the exit code is not taken for success.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u) << "a child stopped seeing insertions";
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    Figure("processes", 4);
}

TEST(Reliability, ConcurrencySoak) {
    VK_Reset();
    Describe(std::string(kKey) + "token 1\nserial REL-0002\npin 111111\npresent no\n");
    VK_SetStrict(1);
    Page page;
    ASSERT_TRUE(page.Open());
    PROCESS_MEMORY_COUNTERS_EX before = {};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&before),
                         sizeof(before));
    const char* soak = getenv("QRB_SOAK_SECONDS");
    // QRB_SOAK_SECONDS overrides both lengths; a text that is no number gives 0, and the loop then
    // makes no calls.
    const DWORD seconds = soak ? strtoul(soak, nullptr, 10) : (Full() ? 30 : 3);
    std::atomic<bool> stop(false);
    std::thread churn([&] {
        // Four steps in turn: insert token 0, remove it, insert token 1, remove it. The calls
        // below therefore meet either key, or none.
        for (unsigned i = 0; !stop; ++i) {
            (i % 2 ? VK_RemoveToken : VK_InsertToken)((i / 2) % 2);
            Sleep(5);
        }
    });
    const ULONGLONG end = GetTickCount64() + seconds * 1000ull;
    unsigned long calls = 0;
    // The answers are not checked, since they depend on which key is in at that moment; the
    // counters afterwards are what is judged.
    while (GetTickCount64() < end) {
        page.Call("GetUsbkeyState");
        page.Call("GetUsbkeySN");
        page.Call("GetCertDN");
        page.Call("GetCertSnNew", {StringValue("RSA2048")});
        page.Call("GetCertBeginDate");
        page.Call("GetCertEndDate");
        page.Call("VeryfyUserPin", {StringValue("123456")});
        // Old and new PIN are the same, so a change that succeeds leaves token 0 as the next round
        // expects it.
        page.Call("ChangeUserPin", {StringValue("123456"), StringValue("123456")});
        page.Call("Uninst");
        page.Call("GetCtrlVersion");
        calls += 10;
    }
    stop = true;
    // Joined before the counters are read, so that no insertion or removal is still under way;
    // destroying a thread that was not joined would also end the process.
    churn.join();
    PROCESS_MEMORY_COUNTERS_EX after = {};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&after),
                         sizeof(after));
    EXPECT_EQ(VK_OverlapCount(), 0u);
    EXPECT_LE(VK_OpenSessionCount(), 1u);
    page.Close();
    ExpectBrowserMemoryClean();
    Figure("soak_seconds", seconds);
    Figure("soak_calls", calls);
    // Reported without a limit. Both sizes are unsigned, so a process that shrank is given as 0
    // instead of a huge wrapped number.
    Figure("soak_private_growth_bytes",
           after.PrivateUsage > before.PrivateUsage ? after.PrivateUsage - before.PrivateUsage : 0);
}
