// The token service through the plug-in DLL, as a browser drives it: the key
// seen from script, the monitor while the page is open, and unloading.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "process_state.h"
#include "npapihost/child_process.h"
#include "npapihost/page.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace npapihost;
using namespace vkeytest;

namespace {

const wchar_t kPlugin[] = L"npTVAPIForQRBank.dll";

typedef OpenPage Page;

bool PluginUnmapped() {
    return WaitUntil([] { return GetModuleHandleW(kPlugin) == nullptr; }, 5000);
}

// Runs plugin_child.exe and waits for it; its exit code, or -1.
int RunChild(const wchar_t* mode, DWORD* elapsedMs = nullptr) {
    return RunProgram(BesideExecutable(L"plugin_child.exe"), mode, nullptr, std::wstring(), 30000,
                      elapsedMs);
}

const char kTwoSlots[] = "token 0\nserial KEY-A\ntoken 1\nserial KEY-B\npresent no\n";

}  // namespace

TEST(KeyThroughThePlugin, StateAndSerialNumber) {
    VK_Reset();
    Describe("slots 2\ntoken 0\nserial KEY-A\npresent no\ntoken 1\nserial KEY-B\npresent no\n");
    Page page;
    ASSERT_TRUE(page.Open());
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 2");
    EXPECT_EQ(page.Call("GetUsbkeySN"), "string(0) \"\"");
    ASSERT_EQ(VK_InsertToken(0), 0);
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 3");
    // The serial number appears once the monitor has recorded the key.
    // (How soon: the insert benchmark measures it.)
    const std::string serial = "string(16) \"KEY-A           \"";
    EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == serial; }));
    ASSERT_EQ(VK_InsertToken(1), 0);
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 4");
    EXPECT_EQ(page.Call("GetUsbkeySN"), "string(0) \"\"") << "two keys: no single serial";
    page.Close();
    EXPECT_EQ(VK_CallCount("C_Finalize"), 1u);
    EXPECT_TRUE(PluginUnmapped());
}

// Waits until the monitor has handled every event queued so far: an event
// of no kind queued behind them is taken only after they are done.
bool EventsHandled() {
    VK_QueueEvent(0, 7);
    return WaitUntil([] { return VK_PendingEvents() == 0; });
}

TEST(KeyThroughThePlugin, AnArrivalForAKeyAlreadyListedKeepsOneRecordPerKey) {
    VK_Reset();
    Describe("slots 2\ntoken 0\nserial KEY-A\npin 111111\n"
             "token 1\nserial KEY-B\npin 222222\npresent no\n");
    Page page;
    ASSERT_TRUE(page.Open());
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 3");
    EXPECT_EQ(page.Call("VeryfyUserPin", {StringValue("111111")}), "bool true");
    // Many modules report the keys present at start as arrivals.
    ASSERT_EQ(VK_QueueEvent(0, 1), 0);
    ASSERT_TRUE(EventsHandled());
    EXPECT_EQ(page.Call("GetUsbkeySN"), "string(16) \"KEY-A           \"");
    // Key A out, key B in: every answer is key B's.
    ASSERT_EQ(VK_RemoveToken(0), 0);
    ASSERT_EQ(VK_InsertToken(1), 0);
    ASSERT_TRUE(EventsHandled());
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 3");
    EXPECT_EQ(page.Call("GetUsbkeySN"), "string(16) \"KEY-B           \"");
    VK_ResetCallCounts();
    EXPECT_EQ(page.Call("VeryfyUserPin", {StringValue("222222")}), "bool true");
    EXPECT_EQ(VK_CallCount("C_CloseSession"), 0u)
        << "closed the session kept for the key that was pulled out";
    EXPECT_EQ(page.Call("ChangeUserPin", {StringValue("222222"), StringValue("333333")}),
              "bool true");
    char pin[16] = {};
    ASSERT_EQ(VK_GetUserPin(1, pin, sizeof(pin)), 0);
    EXPECT_STREQ(pin, "333333");
    page.Close();
}

TEST(KeyThroughThePlugin, EmptyAndUndecodableCertificatesHideNoOther) {
    VK_Reset();
    Describe("token 0\nserial CERTS\n"
             "certificate hex:\ncertificate bad.der\n"
             "certificate sm2-sign.der\ncertificate hex:\ncertificate bad.der\n"
             "certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa2048.modulus\n"
             "certificate bad.der\ncertificate hex:\n"
             "certificate rsa1024.der id=22\npublic-key id=22 modulus=rsa1024.modulus\n"
             "certificate hex:\ncertificate sm2-enc.der\ncertificate bad.der\n");
    Page page;
    ASSERT_TRUE(page.Open());
    const struct {
        const char* kind;
        const char* serial;
    } kinds[] = {{"SM2Sign", "01a2"}, {"RSA2048", "2048"}, {"RSA1024", "1024"}, {"SM2Enc", "008f12"}};
    for (const auto& k : kinds)
        EXPECT_EQ(page.Call("GetCertSnNew", {StringValue(k.kind)}),
                  "string(" + std::to_string(strlen(k.serial)) + ") \"" + k.serial + "\"")
            << k.kind;
    EXPECT_EQ(page.Call("GetCertSn"), "string(4) \"01a2\"");
    page.Close();
}

TEST(KeyThroughThePlugin, CertificatesAsOtherModulesKeepThem) {
    // No public-key objects (as SoftHSM2 keeps them), RSA of other lengths,
    // SM2 with only non-repudiation or only data encipherment.
    VK_Reset();
    Describe("token 0\nserial KINDS\n"
             "certificate rsa1024.der id=22\nprivate-key id=22\n"
             "certificate rsa3072.der id=31\npublic-key id=31 modulus=rsa3072.modulus\n"
             "certificate rsa4096.der id=41\n"
             "certificate sm2-nonrep.der\ncertificate sm2-dataenc.der\n");
    Page page;
    ASSERT_TRUE(page.Open());
    const struct {
        const char* kind;
        const char* answer;
    } kinds[] = {{"SM2Sign", "string(4) \"4e52\""},
                 {"RSA2048", "string(0) \"\""},
                 {"RSA1024", "string(4) \"1024\""},
                 {"SM2Enc", "string(4) \"0de0\""}};
    for (const auto& k : kinds)
        EXPECT_EQ(page.Call("GetCertSnNew", {StringValue(k.kind)}), k.answer) << k.kind;
    page.Close();
}

TEST(KeyThroughThePlugin, AKeyPulledOutBetweenTheTwoSlotListCallsIsNotCounted) {
    VK_Reset();
    Describe("token 0\nserial GOING\n");
    Page page;
    ASSERT_TRUE(page.Open());
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3");
    // Each slot-list call waits before it looks at the slots: the key goes
    // while the second call of the count waits.
    ASSERT_EQ(VK_SetLatency("C_GetSlotList", 400), 0);
    const unsigned long before = VK_CallCount("C_GetSlotList");
    std::thread pull([&] {
        if (WaitUntil([&] { return VK_CallCount("C_GetSlotList") >= before + 2; }, 5000))
            VK_RemoveToken(0);
    });
    const std::string state = page.Call("GetUsbkeyState");
    pull.join();
    EXPECT_EQ(state, "int 2") << "counted the key the second call no longer reported";
    VK_SetLatency("C_GetSlotList", 0);
    page.Close();
}

// A key as slow as a real one: every object search takes 300 ms, so the
// monitor is still reading the key's certificates well after the module
// counts it. A page polls the state until it sees the key, then asks at once.
const char kSlowKey[] =
    "token 0\nserial SLOW-KEY\npin 123456\npresent no\n"
    "certificate sm2-sign.der id=11\n"
    "certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa2048.modulus\n";

void ExpectTheKeysAnswers(Page& page, const char* when) {
    EXPECT_EQ(page.Call("GetUsbkeySN"), "string(16) \"SLOW-KEY        \"") << when;
    EXPECT_EQ(page.Call("VeryfyUserPin", {StringValue("123456")}), "bool true") << when;
    EXPECT_EQ(page.Call("GetCertSn"), "string(4) \"01a2\"") << when;
    EXPECT_EQ(page.Call("GetCertSnNew", {StringValue("RSA2048")}), "string(4) \"2048\"") << when;
    EXPECT_NE(page.Call("GetCertEndDate"), "string(0) \"\"") << when;
}

TEST(KeyArrivingSlowly, AnswersAgreeFromTheMomentTheStateCountsTheKey) {
    VK_Reset();
    Describe(kSlowKey);
    Page page;
    ASSERT_TRUE(page.Open());
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 2");
    ASSERT_EQ(VK_SetLatency("C_FindObjects", 300), 0);
    // Counted by the module at once; the monitor has not yet polled the
    // arrival, let alone read the certificates.
    ASSERT_EQ(VK_InsertToken(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeyState") == "int 3"; }));
    ExpectTheKeysAnswers(page, "right after the state counted the key");
    page.Close();
}

TEST(KeyArrivingSlowly, AnswersAgreeWhileTheMonitorReadsTheCertificates) {
    VK_Reset();
    Describe(kSlowKey);
    Page page;
    ASSERT_TRUE(page.Open());
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 2");
    ASSERT_EQ(VK_SetLatency("C_FindObjects", 300), 0);
    const unsigned long searches = VK_CallCount("C_FindObjectsInit");
    ASSERT_EQ(VK_InsertToken(0), 0);
    // The monitor has begun the key's object search (some 900 ms of it).
    ASSERT_TRUE(WaitUntil([&] { return VK_CallCount("C_FindObjectsInit") > searches; }));
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3");
    ExpectTheKeysAnswers(page, "while the monitor reads the certificates");
    page.Close();
}

// Key A goes and key B comes while the monitor is held inside a slow poll
// (600 ms), in either order: the table still lists A (A's removal not yet
// seen) or lists both (B filed first, A's removal seen one slow poll later)
// while the module counts B alone. B is the key answered for.
TEST(KeyArrivingSlowly, TheKeyTheModuleCountsIsAnsweredBeforeTheMonitorSeesTheSwap) {
    for (const bool removedFirst : {true, false}) {
        SCOPED_TRACE(removedFirst ? "A removed, then B inserted" : "B inserted, then A removed");
        VK_Reset();
        Describe("slots 2\ntoken 0\nserial OLD\npin 111111\n"
                 "token 1\nserial NEW\npin 222222\npresent no\n");
        Page page;
        ASSERT_TRUE(page.Open());
        ASSERT_EQ(page.Call("GetUsbkeySN"), "string(16) \"OLD             \"");
        ASSERT_EQ(VK_SetLatency("AUX_4", 600), 0);
        const unsigned long polls = VK_CallCount("AUX_4");
        ASSERT_TRUE(WaitUntil([&] { return VK_CallCount("AUX_4") > polls; }));
        if (removedFirst) {
            ASSERT_EQ(VK_RemoveToken(0), 0);
            ASSERT_EQ(VK_InsertToken(1), 0);
        } else {
            ASSERT_EQ(VK_InsertToken(1), 0);
            ASSERT_EQ(VK_RemoveToken(0), 0);
        }
        ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3");
        EXPECT_EQ(page.Call("GetUsbkeySN"), "string(16) \"NEW             \"");
        EXPECT_EQ(page.Call("VeryfyUserPin", {StringValue("222222")}), "bool true");
        VK_SetLatency("AUX_4", 0);
        page.Close();
    }
}

TEST(KeyArrivingSlowly, AnArrivalBehindOtherKeysEventsIsWaitedFor) {
    VK_Reset();
    Describe("slots 2\ntoken 0\nserial LATE\npin 111111\npresent no\n"
             "token 1\nserial BRIEF\npresent no\n");
    Page page;
    ASSERT_TRUE(page.Open());
    ASSERT_EQ(page.Call("GetUsbkeyState"), "int 2");
    // The monitor, inside a slow poll (400 ms), has another key's two brief
    // visits to take before this key's arrival: a query asked now waits
    // through that backlog for the key it counts.
    ASSERT_EQ(VK_SetLatency("AUX_4", 400), 0);
    const unsigned long polls = VK_CallCount("AUX_4");
    ASSERT_TRUE(WaitUntil([&] { return VK_CallCount("AUX_4") > polls; }));
    for (int visit = 0; visit < 2; ++visit) {
        ASSERT_EQ(VK_InsertToken(1), 0);
        ASSERT_EQ(VK_RemoveToken(1), 0);
    }
    ASSERT_EQ(VK_InsertToken(0), 0);
    EXPECT_EQ(page.Call("GetUsbkeySN"), "string(16) \"LATE            \"");
    EXPECT_EQ(page.Call("VeryfyUserPin", {StringValue("111111")}), "bool true");
    VK_SetLatency("AUX_4", 0);
    page.Close();
}

TEST(UnloadingThePlugin, WhileTheMonitorIsInsideASlowModuleCall) {
    VK_Reset();
    Describe(kTwoSlots);
    VK_SetStrict(1);
    Page page;
    ASSERT_TRUE(page.Open());
    HANDLE monitor = StartedThread([&] { EXPECT_EQ(page.Call("GetUsbkeyState"), "int 3"); });
    ASSERT_NE(monitor, nullptr) << "no monitor thread started";
    ASSERT_EQ(VK_SetLatency("AUX_4", 400), 0);
    const unsigned long polls = VK_CallCount("AUX_4");
    ASSERT_TRUE(WaitUntil([&] { return VK_CallCount("AUX_4") > polls; }));
    page.Close();  // NP_Shutdown, then FreeLibrary
    // Nothing of the plug-in runs or stays mapped once the browser's
    // FreeLibrary returns: the monitor (which holds its own reference to the
    // library) has ended inside NP_Shutdown.
    EXPECT_TRUE(Ended(monitor)) << "the monitor outlived NP_Shutdown";
    EXPECT_EQ(GetModuleHandleW(kPlugin), nullptr) << "the plug-in is still mapped";
    EXPECT_EQ(VK_CallCount("C_Finalize"), 1u);
    EXPECT_EQ(VK_OverlapCount(), 0u) << "C_Finalize overlapped the monitor's call";
    EXPECT_EQ(VK_IsInitialized(), 0);
    EXPECT_TRUE(PluginUnmapped());
    CloseHandle(monitor);
}

TEST(UnloadingThePlugin, FiftyCyclesLeaveNoThreadBehind) {
    VK_Reset();
    Describe(kTwoSlots);
    const int threads = ThreadCount();
    for (int i = 0; i < 50; ++i) {
        Page page;
        ASSERT_TRUE(page.Open()) << "cycle " << i;
        ASSERT_EQ(page.Call("GetUsbkeyState"), "int 3") << "cycle " << i;
        page.Close();
    }
    EXPECT_TRUE(PluginUnmapped());
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }))
        << ThreadCount() - threads << " threads left";
    EXPECT_EQ(VK_CallCount("C_Initialize"), 50u);
    EXPECT_EQ(VK_CallCount("C_Finalize"), 50u);
    EXPECT_EQ(Browser::Get().Stats().live, 0u);
}

TEST(PluginInTwoProcesses, TearingOneDownLeavesTheOthersMonitorRunning) {
    VK_Reset();
    Describe("token 0\nserial PARENT\npresent no\n");
    Page page;
    ASSERT_TRUE(page.Open());
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 2");
    ASSERT_EQ(RunChild(L"unload"), 0);
    ASSERT_EQ(VK_InsertToken(0), 0);
    EXPECT_TRUE(WaitUntil([&] { return page.Call("GetUsbkeySN") == "string(16) \"PARENT          \""; }))
        << "this process's monitor stopped when the other process tore down";
    page.Close();
}

TEST(PluginInTwoProcesses, AProcessEndingWithThePluginLoadedEndsCleanly) {
    DWORD elapsed = 0;
    EXPECT_EQ(RunChild(L"exit", &elapsed), 0);
    EXPECT_LT(elapsed, 2500u) << "exit waited for the monitor";
}
