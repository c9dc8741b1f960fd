// A module file that has C_GetFunctionList but not E_GetAuxFunctionList.
#include <gtest/gtest.h>

#include "process_state.h"
#include "token/token.h"

TEST(ModuleWithoutAuxiliaryTable, IsRefusedButStaysLoaded) {
    const int threads = ThreadCount();
    CToken* t = CToken::Instance();
    uint32_t value = 0;
    EXPECT_EQ(t->GetModuleLoaded(&value), 0);
    EXPECT_EQ(t->GetModuleStatus(&value), 0);
    EXPECT_EQ(value, 4u);
    EXPECT_NE(GetModuleHandleW(L"QRBankHalvorkey7K.dll"), nullptr);
    EXPECT_EQ(ThreadCount(), threads);
    CToken::Instance();  // retried: still refused, still one reference
    CToken::Shutdown(false);
    EXPECT_EQ(GetModuleHandleW(L"QRBankHalvorkey7K.dll"), nullptr) << "reference leaked";
}
