// The plug-in's copy of the browser table, seen from inside (the same code
// the DLL is linked from).
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/browser.h"
#include "plugin/plugin_functions.h"
#include "npapihost/browser.h"

extern "C" NPError WINAPI NP_GetEntryPoints(NPPluginFuncs* pluginFuncs);
extern "C" NPError WINAPI NP_Initialize(NPNetscapeFuncs* browserFuncs);
extern "C" NPError WINAPI NP_Shutdown(void);

namespace {

// Starts at geturl to skip size and version, and relies on the function members following it
// without gaps, each as wide as a pointer.
bool AllFunctionMembersZero(const NPNetscapeFuncs& f) {
    const char* p = reinterpret_cast<const char*>(&f) + offsetof(NPNetscapeFuncs, geturl);
    for (size_t i = 0; i < NPN_FUNCTION_MEMBER_COUNT * sizeof(void*); ++i)
        if (p[i]) return false;
    return true;
}

NPNetscapeFuncs FullTable() {
    NPNetscapeFuncs t;
    // size and version are set after the fill, which would otherwise overwrite them. The pointers
    // are only compared and must never be called.
    std::memset(&t, 0xAB, sizeof(t));  // every member non-null
    t.size = sizeof(NPNetscapeFuncs);
    t.version = 27;
    return t;
}

}  // namespace

TEST(BrowserTableCopy, ShutdownBeforeAnythingElseSucceeds) {
    EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
    EXPECT_EQ(g_browserFuncs, nullptr);
}

// Asking for the entry points before initialization already creates the table, with size and
// version 0 as well, and shutdown takes it away again.
TEST(BrowserTableCopy, GetEntryPointsCreatesAZeroCopy) {
    NPPluginFuncs funcs = {};
    ASSERT_EQ(NP_GetEntryPoints(&funcs), NPERR_NO_ERROR);
    ASSERT_NE(g_browserFuncs, nullptr);
    EXPECT_EQ(g_browserFuncs->size, 0);
    EXPECT_EQ(g_browserFuncs->version, 0);
    EXPECT_TRUE(AllFunctionMembersZero(*g_browserFuncs));
    EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
    EXPECT_EQ(g_browserFuncs, nullptr);
}

TEST(BrowserTableCopy, InitializeCopiesAllButTheSixAndThoseAfterConstruct) {
    NPNetscapeFuncs table = FullTable();
    ASSERT_EQ(NP_Initialize(&table), NPERR_NO_ERROR);
    // Refers to the plug-in's own table and is valid only until NP_Shutdown below.
    const NPNetscapeFuncs& copy = *g_browserFuncs;
    EXPECT_EQ(copy.size, table.size);
    EXPECT_EQ(copy.version, table.version);
    int copied = 0, zero = 0;
// Expanded once for each function member; the list itself says through expectCopied whether the
// member must match the browser's or be null.
#define CHECK_MEMBER(name, type, expectCopied)                                      \
    if (expectCopied) {                                                             \
        EXPECT_EQ(reinterpret_cast<void*>(copy.name), reinterpret_cast<void*>(table.name)) \
            << #name;                                                               \
        ++copied;                                                                   \
    } else {                                                                        \
        EXPECT_EQ(reinterpret_cast<void*>(copy.name), nullptr) << #name;            \
        ++zero;                                                                     \
    }
    NPN_FUNCTION_MEMBERS(CHECK_MEMBER)
#undef CHECK_MEMBER
    EXPECT_EQ(copied, 39);
    // The totals guard the list: a member added to it, or a flag changed, shows up here even if
    // the member checks still agree.
    EXPECT_EQ(zero, 16);  // the six, and the ten after construct
    EXPECT_EQ(copy.getJavaEnv, nullptr);
    EXPECT_EQ(copy.pluginthreadasynccall, nullptr);
    EXPECT_EQ(copy.getvalueforurl, nullptr);
    NP_Shutdown();
}

TEST(BrowserTableCopy, InitializeIgnoresTheVersionAndNeverReadsPastTheTable) {
    // A browser whose table ends after releaseobject: the members beyond its
    // size are not read and stay zero.
    NPNetscapeFuncs table = FullTable();
    table.version = 0;
    // The size ends just after the releaseobject pointer. The memory behind it is still filled
    // with non-null bytes, so reading too far would show up as a non-null invoke or construct.
    table.size = offsetof(NPNetscapeFuncs, releaseobject) + sizeof(void*);
    ASSERT_EQ(NP_Initialize(&table), NPERR_NO_ERROR);
    EXPECT_NE(g_browserFuncs->releaseobject, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(g_browserFuncs->invoke), nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(g_browserFuncs->construct), nullptr);
    NP_Shutdown();
    // A missing table is refused with an error code by both entry points.
    EXPECT_EQ(NP_Initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
}

// The first table is entirely non-null, so any member carried over into the new copy would be
// seen.
TEST(BrowserTableCopy, ANewCopyAfterShutdown) {
    NPNetscapeFuncs table = FullTable();
    ASSERT_EQ(NP_Initialize(&table), NPERR_NO_ERROR);
    NP_Shutdown();
    NPPluginFuncs funcs = {};
    ASSERT_EQ(NP_GetEntryPoints(&funcs), NPERR_NO_ERROR);
    EXPECT_TRUE(AllFunctionMembersZero(*g_browserFuncs)) << "old members survived shutdown";
    NP_Shutdown();
}
