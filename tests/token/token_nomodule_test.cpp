// No Cryptoki module can be loaded (none in this folder or on the path).
#include <gtest/gtest.h>

#include "process_state.h"
#include "token/token.h"

// Checks that with no module to load, the service answers its queries without starting a thread,
// creating the shared event or leaving the module mapped.
TEST(NoModule, EveryOperationRetriesAndNothingIsStarted) {
    const int threads = ThreadCount();
    CToken* t = CToken::Instance();
    // 7 shows who writes: GetModuleLoaded leaves it alone, GetModuleStatus overwrites it with 0.
    uint32_t value = 7;
    EXPECT_EQ(t->GetModuleLoaded(&value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(t->GetModuleStatus(&value), 0);
    EXPECT_EQ(value, 0u);
    uint32_t count = 0;
    CToken::Instance()->GetUsbkeyState(count);
    EXPECT_EQ(count, 0u);
    std::list<std::wstring> serials;
    EXPECT_EQ(CToken::Instance()->GetUsbkeySN(serials), 0x1003);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_FALSE(SharedEventExists());
    EXPECT_EQ(GetModuleHandleW(L"QRBankHalvorkey7K.dll"), nullptr);
    CToken::Shutdown(false);
}
