// The token service through the plug-in DLL, as a browser drives it: the key
// seen from script, the monitor while the page is open, and unloading.
#include <gtest/gtest.h>

#include <memory>

#include "process_state.h"
#include "testhost/child_process.h"
#include "testhost/page.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace testhost;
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
