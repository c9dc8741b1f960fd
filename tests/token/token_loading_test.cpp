// Loading the module: initialisation owned by another component, a failing
// C_Initialize retried, and nothing loaded twice.
#include <gtest/gtest.h>

#include "process_state.h"
#include "token/token.h"
#include "vkey_fixture.h"

using namespace vkeytest;

TEST(ModuleLoading, AlreadyInitialisedModuleIsUsedButNotFinalised) {
    VK_Reset();
    Describe("token 0\nserial OWNED\n");
    // Another component of the process initialised the module first.
    ASSERT_EQ(Functions()->C_Initialize(nullptr), CKR_OK);
    CToken* t = CToken::Instance();
    uint32_t loaded = 0, count = 0;
    EXPECT_EQ(t->GetModuleLoaded(&loaded), 1);
    t->GetUsbkeyState(count);
    EXPECT_EQ(count, 1u);
    CToken::Shutdown(false);
    EXPECT_EQ(VK_CallCount("C_Finalize"), 0u) << "finalised a module it did not initialise";
    EXPECT_EQ(VK_IsInitialized(), 1);
    Functions()->C_Finalize(nullptr);
}

TEST(ModuleLoading, FailingInitialiseIsRetriedByTheNextOperation) {
    VK_Reset();
    Describe("token 0\nserial RETRY\n");
    ASSERT_EQ(VK_FailCalls("C_Initialize", 0, 1, CKR_DEVICE_ERROR), 0);
    const int threads = ThreadCount();
    CToken* t = CToken::Instance();
    uint32_t value = 0;
    EXPECT_EQ(t->GetModuleLoaded(&value), 0);
    EXPECT_EQ(t->GetModuleStatus(&value), 0);
    EXPECT_EQ(value, 4u) << "the file loaded";
    EXPECT_EQ(ThreadCount(), threads) << "no monitor without a module";
    t = CToken::Instance();
    EXPECT_EQ(t->GetModuleLoaded(&value), 1);
    EXPECT_EQ(VK_CallCount("C_Initialize"), 2u);
    EXPECT_EQ(ThreadCount(), threads + 1) << "one monitor";
    CToken::Shutdown(false);
    EXPECT_EQ(VK_CallCount("C_Finalize"), 1u);
    EXPECT_EQ(VK_IsInitialized(), 0);
}

TEST(ModuleLoading, AfterALoadNothingIsLoadedOrStartedAgain) {
    VK_Reset();
    Describe("token 0\nserial ONCE\n");
    const int threads = ThreadCount();
    for (int i = 0; i < 5; ++i) CToken::Instance();
    EXPECT_EQ(VK_CallCount("C_GetFunctionList"), 1u);
    EXPECT_EQ(VK_CallCount("C_Initialize"), 1u);
    EXPECT_EQ(ThreadCount(), threads + 1);
    EXPECT_TRUE(SharedEventExists());
    CToken::Shutdown(false);
    // The monitor is gone once teardown returns (it leaves right after).
    for (int i = 0; i < 100 && ThreadCount() != threads; ++i) Sleep(10);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_FALSE(SharedEventExists());
    // A later key operation loads the module afresh.
    uint32_t loaded = 0;
    EXPECT_EQ(CToken::Instance()->GetModuleLoaded(&loaded), 1);
    EXPECT_EQ(VK_CallCount("C_Initialize"), 2u);
}

TEST(ModuleLoading, TeardownWaitsForTheMonitorToLeaveTheModule) {
    VK_Reset();
    Describe("token 0\nserial SLOW\n");
    VK_SetStrict(1);
    HANDLE monitor = StartedThread([] { CToken::Instance(); });
    ASSERT_NE(monitor, nullptr) << "no monitor thread started";
    ASSERT_EQ(VK_SetLatency("AUX_4", 400), 0);
    const unsigned long polls = VK_CallCount("AUX_4");
    while (VK_CallCount("AUX_4") == polls) Sleep(5);  // the monitor is inside the call now
    const ULONGLONG start = GetTickCount64();
    CToken::Shutdown(false);
    // What the wait is for: once teardown returns, the monitor thread has
    // ended (a library unloaded or a process exiting next finds nothing of it).
    EXPECT_TRUE(Ended(monitor)) << "teardown returned while the monitor still ran";
    EXPECT_GE(GetTickCount64() - start, 200u) << "did not wait for the call in progress";
    EXPECT_EQ(VK_CallCount("C_Finalize"), 1u);
    EXPECT_EQ(VK_OverlapCount(), 0u) << "C_Finalize ran while the monitor was in the module";
    Sleep(300);
    EXPECT_EQ(VK_CallCount("AUX_4"), polls + 1) << "the module was polled after teardown";
    CloseHandle(monitor);
}

TEST(ModuleLoading, AModuleThatNeverReturnsIsLeftLoaded) {
    VK_Reset();
    Describe("token 0\nserial STUCK\n");
    CToken::Instance();
    ASSERT_EQ(VK_SetLatency("AUX_4", CToken::kMonitorStopTimeoutMs + 1500), 0);
    const unsigned long polls = VK_CallCount("AUX_4");
    while (VK_CallCount("AUX_4") == polls) Sleep(5);
    CToken::Shutdown(false);
    EXPECT_EQ(VK_CallCount("C_Finalize"), 0u) << "finalised under a call in progress";
    EXPECT_EQ(VK_IsInitialized(), 1);
    Sleep(2000);  // the call returns; the monitor sees the stop and leaves
    EXPECT_EQ(VK_CallCount("C_Finalize"), 0u);
}
