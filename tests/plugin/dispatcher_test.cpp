// The script method table: argument rules, the key operation each method
// calls, and the script values it answers, against a recording double of the
// key operations and the test browser's tracked allocator.
#include <gtest/gtest.h>

#include "fake_key_operations.h"
#include "plugin/browser.h"
#include "plugin/np_string.h"
#include "plugin/plugin_assistor.h"
#include "npapihost/browser.h"

using namespace npapihost;

extern "C" NPError WINAPI NP_Initialize(NPNetscapeFuncs* browserFuncs);

namespace {

// Connects the plug-in code to the test browser and puts the method table on top of a recording
// fake, so a test can see both the memory traffic and the key operations of a call.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: argument copies and text results are allocated through the browser
        // table that this call hands over.
        ASSERT_EQ(NP_Initialize(Browser::Get().Funcs()), NPERR_NO_ERROR);
        assistor.reset(new CNpPluginAssistor(&fake));
        std::vector<std::string> names;
        assistor->RegisterMethods(names);
        registered = names;
    }
    void TearDown() override {
        // A text result of the last call is still a live block. It is given back before counting,
        // so that whatever remains is a leak.
        Browser::Get().ReleaseVariant(&result);
        AllocStats s = Browser::Get().Stats();
        EXPECT_EQ(s.live, 0u) << "browser memory leaked";
        EXPECT_EQ(s.badFrees, 0u);
    }
    // Makes one script call and returns the dispatcher's code: 0 for handled, 9 for a script
    // error, 3 for no handler. The previous result is released and reset to Void first, so a Void
    // result afterwards means the call did not touch it.
    int Dispatch(const char* method, const std::vector<NPVariant>& args, int kind = 1) {
        Browser::Get().ReleaseVariant(&result);
        result = VoidValue();
        return assistor->Dispatch(Browser::Get().Identifier(method),
                                  args.empty() ? nullptr : args.data(),
                                  static_cast<uint32_t>(args.size()), &result, kind);
    }

    FakeKeyOperations fake;
    std::unique_ptr<CNpPluginAssistor> assistor;
    std::vector<std::string> registered;
    // Holds the last call's value until the next Dispatch or TearDown, so pointers into its string
    // are valid only that long.
    NPVariant result = VoidValue();
};

// Both have six characters; the wiping test relies on this when it expects seven zero bytes from
// each copy.
const std::string kPin = "123456", kOther = "654321";

}  // namespace

TEST_F(Dispatcher, RegistersTheTwelveMethodsInOrder) {
    // Comparing whole vectors checks count, order and spelling at once, including "VeryfyUserPin"
    // exactly as scripts must write it.
    const std::vector<std::string> expected = {
        "KeyInit",   "ChangeUserPin",  "GetCertDN",      "GetCertEndDate",
        "GetCertBeginDate", "GetCertSn", "VeryfyUserPin", "GetUsbkeyState",
        "GetUsbkeySN", "Uninst",        "GetCertSnNew",   "GetCtrlVersion"};
    EXPECT_EQ(registered, expected);
}

struct ArgCase {
    const char* method;
    std::vector<NPVariant> args;
    int code;
};

// There are three groups. Methods taking text want the exact number of arguments, each a string or
// Null. GetUsbkeyState, GetUsbkeySN and Uninst refuse any argument. The four plain certificate
// getters and GetCtrlVersion accept whatever they are given and ignore it.
TEST_F(Dispatcher, ArgumentRules) {
    const std::vector<ArgCase> cases = {
        {"KeyInit", {}, 9},
        {"KeyInit", {StringValue(kPin), StringValue(kPin)}, 9},
        {"KeyInit", {IntValue(1)}, 9},
        {"KeyInit", {VoidValue()}, 9},
        {"KeyInit", {BoolValue(true)}, 9},
        {"KeyInit", {DoubleValue(1.5)}, 9},
        {"KeyInit", {NullValue()}, 0},
        {"KeyInit", {StringValue(kPin)}, 0},
        {"ChangeUserPin", {StringValue(kPin)}, 9},
        {"ChangeUserPin", {StringValue(kPin), IntValue(5)}, 9},
        {"ChangeUserPin", {StringValue(kPin), StringValue(kOther)}, 0},
        {"ChangeUserPin", {NullValue(), NullValue()}, 0},
        {"VeryfyUserPin", {}, 9},
        {"VeryfyUserPin", {DoubleValue(123456)}, 9},
        {"VeryfyUserPin", {StringValue(kPin)}, 0},
        {"GetUsbkeyState", {NullValue()}, 9},
        {"GetUsbkeyState", {IntValue(0)}, 9},
        {"GetUsbkeyState", {}, 0},
        {"GetUsbkeySN", {NullValue()}, 9},
        {"GetUsbkeySN", {}, 0},
        {"Uninst", {StringValue(kPin)}, 9},
        {"Uninst", {}, 0},
        {"GetCertSnNew", {}, 9},
        {"GetCertSnNew", {IntValue(1)}, 9},
        {"GetCertSnNew", {NullValue()}, 0},
        {"GetCertDN", {IntValue(1), IntValue(2), IntValue(3)}, 0},
        {"GetCertSn", {BoolValue(false)}, 0},
        {"GetCertBeginDate", {DoubleValue(2)}, 0},
        {"GetCertEndDate", {}, 0},
        {"GetCtrlVersion", {BoolValue(true)}, 0},
    };
    for (const ArgCase& c : cases) {
        fake.calls.clear();
        // Without this reset, allocations made by earlier cases would count against the check that
        // a rejected call allocates nothing.
        Browser::Get().ResetCalls();
        const int code = Dispatch(c.method, c.args);
        const std::string where =
            std::string(c.method) + " with " + std::to_string(c.args.size()) + " args";
        EXPECT_EQ(code, c.code) << where;
        if (code == 9) {
            EXPECT_TRUE(fake.calls.empty()) << where << ": a rejected call reached the key operations";
            EXPECT_EQ(result.type, NPVariantType_Void) << where << ": result touched";
            EXPECT_EQ(Browser::Get().Calls()["memalloc"], 0u) << where << ": argument copied before check";
        }
    }
}

// GetCertSnNew has no operation of its own: it uses GetCertSn with a kind taken from its argument,
// here 2 for "RSA1024". The four plain getters pass -1.
TEST_F(Dispatcher, EachMethodReachesItsOwnOperationAndKind) {
    // kind -99: the operation takes no certificate kind.
    const struct {
        const char* method;
        std::vector<NPVariant> args;
        const char* op;  // nullptr: no key operation at all
        int kind;
    } cases[] = {
        {"KeyInit", {StringValue(kPin)}, "KeyInit", -99},
        {"ChangeUserPin", {StringValue(kPin), StringValue(kOther)}, "ChangeUserPin", -99},
        {"GetCertDN", {}, "GetCertDN", -1},
        {"GetCertEndDate", {}, "GetCertEndDate", -1},
        {"GetCertBeginDate", {}, "GetCertBeginDate", -1},
        {"GetCertSn", {}, "GetCertSn", -1},
        {"VeryfyUserPin", {StringValue(kPin)}, "VeryfyUserPin", -99},
        {"GetUsbkeyState", {}, "GetUsbkeyState", -99},
        {"GetUsbkeySN", {}, "GetUsbkeySN", -99},
        {"Uninst", {}, "Uninst", -99},
        {"GetCertSnNew", {StringValue("RSA1024")}, "GetCertSn", 2},
        {"GetCtrlVersion", {}, nullptr, -99},
    };
    for (const auto& c : cases) {
        fake.calls.clear();
        ASSERT_EQ(Dispatch(c.method, c.args), 0) << c.method;
        if (!c.op) {
            EXPECT_TRUE(fake.calls.empty()) << c.method;
            continue;
        }
        // Fatal, because the next lines index the first recorded call.
        ASSERT_EQ(fake.calls.size(), 1u) << c.method << ": one key operation per call";
        EXPECT_EQ(fake.calls[0].op, c.op) << c.method;
        EXPECT_EQ(fake.calls[0].kind, c.kind) << c.method;
    }
}

// Names are matched with case. A known name called with kind 2, 3 or 4 instead of the default 1
// gets the same code as an unknown name, and no key operation runs.
TEST_F(Dispatcher, NoHandlerForOtherNamesCasesAndKinds) {
    EXPECT_EQ(Dispatch("getusbkeystate", {}), 3);
    EXPECT_EQ(Dispatch("Nothing", {}), 3);
    EXPECT_EQ(Dispatch("GetUsbkeyState", {}, 2), 3);
    EXPECT_EQ(Dispatch("GetUsbkeyState", {}, 3), 3);
    EXPECT_EQ(Dispatch("GetUsbkeyState", {}, 4), 3);
    EXPECT_TRUE(fake.calls.empty());
}

// The state is the count plus 2, capped at 4: no key gives 2, one key 3, and two or seven keys
// both 4.
TEST_F(Dispatcher, UsbkeyStateMapsTheKeyCount) {
    const struct {
        uint32_t count;
        int32_t state;
    } cases[] = {{0, 2}, {1, 3}, {2, 4}, {7, 4}};
    for (const auto& c : cases) {
        fake.count = c.count;
        ASSERT_EQ(Dispatch("GetUsbkeyState", {}), 0);
        ASSERT_EQ(result.type, NPVariantType_Int32);
        EXPECT_EQ(result.value.intValue, c.state) << "count " << c.count;
    }
}

// Case and trailing spaces count: "rsa2048" and "RSA2048 " are not recognized. An unknown name is
// no error; the call succeeds with kind -1, the same kind that Null and plain GetCertSn give.
TEST_F(Dispatcher, CertSnNewMapsKindNamesExactly) {
    const std::string names[] = {"SM2Sign", "RSA2048", "RSA1024", "SM2Enc",
                                 "rsa2048", "RSA2048 ", "", "SM2"};
    const int kinds[] = {0, 1, 2, 3, -1, -1, -1, -1};
    for (size_t i = 0; i < 8; ++i) {
        fake.calls.clear();
        ASSERT_EQ(Dispatch("GetCertSnNew", {StringValue(names[i])}), 0);
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].op, "GetCertSn");
        EXPECT_EQ(fake.calls[0].kind, kinds[i]) << names[i];
    }
    fake.calls.clear();
    ASSERT_EQ(Dispatch("GetCertSnNew", {NullValue()}), 0);
    EXPECT_EQ(fake.calls[0].kind, -1);
    fake.calls.clear();
    ASSERT_EQ(Dispatch("GetCertSn", {}), 0);
    EXPECT_EQ(fake.calls[0].kind, -1);
}

// Two Chinese characters become six UTF-8 bytes. The last text has five characters with a NUL in
// the middle and is cut there to "AB"; it needs the explicit length 5, since the literal alone
// would already stop at the NUL.
TEST_F(Dispatcher, TextResultsAreUtf8StringsInBrowserMemory) {
    const struct {
        std::wstring text;
        std::string utf8;
    } cases[] = {{L"", ""},
                 {L"CN=Test User, O=Test Org, C=CN", "CN=Test User, O=Test Org, C=CN"},
                 {L"\x4E2D\x6587", "\xE4\xB8\xAD\xE6\x96\x87"},
                 {std::wstring(L"AB\0CD", 5), "AB"}};
    for (const auto& c : cases) {
        fake.text = c.text;
        ASSERT_EQ(Dispatch("GetCertDN", {}), 0);
        ASSERT_EQ(result.type, NPVariantType_String) << "an empty text is a string, not Null";
        const NPString& s = result.value.stringValue;
        EXPECT_EQ(s.UTF8Length, c.utf8.size());
        ASSERT_NE(s.UTF8Characters, nullptr);
        EXPECT_EQ(std::string(s.UTF8Characters, s.UTF8Length), c.utf8);
        // UTF8Length leaves the terminator out, but the block must still contain it.
        EXPECT_EQ(s.UTF8Characters[s.UTF8Length], '\0');
        // Dispatch released the previous text before this call, so a second live block would be a
        // leaked temporary or an old result.
        EXPECT_EQ(Browser::Get().Stats().live, 1u) << "the result is the one live block";
    }
}

// Four digits and three commas make seven; the terminator is not counted. The answer is fixed
// text, so no key operation is involved.
TEST_F(Dispatcher, CtrlVersionIsSevenBytes) {
    ASSERT_EQ(Dispatch("GetCtrlVersion", {}), 0);
    ASSERT_EQ(result.type, NPVariantType_String);
    EXPECT_EQ(result.value.stringValue.UTF8Length, 7u);
    EXPECT_STREQ(result.value.stringValue.UTF8Characters, "1,0,0,1");
    EXPECT_TRUE(fake.calls.empty());
}

// Null and an empty string both arrive as a null pointer, which the fake records as "<null>".
// Bytes outside ASCII pass through unchanged.
TEST_F(Dispatcher, TextArgumentsReachTheOperationAsNulTerminatedBytes) {
    ASSERT_EQ(Dispatch("KeyInit", {NullValue()}), 0);
    ASSERT_EQ(Dispatch("KeyInit", {StringValue("")}), 0);
    // The literal is split because a hex escape takes every hex digit that follows; in one piece,
    // "12345" would become part of \xAD.
    ASSERT_EQ(Dispatch("KeyInit", {StringValue("\xE4\xB8\xAD" "12345")}), 0);
    ASSERT_EQ(Dispatch("ChangeUserPin", {StringValue(kPin), NullValue()}), 0);
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[0].texts, std::vector<std::string>{"<null>"});
    EXPECT_EQ(fake.calls[1].texts, std::vector<std::string>{"<null>"});
    EXPECT_EQ(fake.calls[2].texts, std::vector<std::string>{"\xE4\xB8\xAD" "12345"});
    EXPECT_EQ(fake.calls[3].texts, (std::vector<std::string>{kPin, "<null>"}));
    // A string is copied by its UTF8Length, not up to a NUL past it.
    const std::string longer = "1234567890";
    NPVariant cut = StringValue(longer);
    // The ten characters stay in place and only the length says six, so a copy made up to the NUL
    // would deliver all ten.
    cut.value.stringValue.UTF8Length = 6;
    fake.calls.clear();
    ASSERT_EQ(Dispatch("VeryfyUserPin", {cut}), 0);
    EXPECT_EQ(fake.calls[0].texts, std::vector<std::string>{"123456"});
}

// The fake's answer comes back as an Int32 from KeyInit and Uninst, but as a Bool from
// VeryfyUserPin and ChangeUserPin.
TEST_F(Dispatcher, IntegerAndBoolResultsFollowTheOperation) {
    fake.answer = 1;
    ASSERT_EQ(Dispatch("KeyInit", {NullValue()}), 0);
    EXPECT_EQ(result.type, NPVariantType_Int32);
    EXPECT_EQ(result.value.intValue, 1);
    ASSERT_EQ(Dispatch("Uninst", {}), 0);
    EXPECT_EQ(result.value.intValue, 1);
    ASSERT_EQ(Dispatch("VeryfyUserPin", {StringValue(kPin)}), 0);
    EXPECT_EQ(result.type, NPVariantType_Bool);
    EXPECT_TRUE(result.value.boolValue);
    fake.answer = 0;
    ASSERT_EQ(Dispatch("ChangeUserPin", {StringValue(kPin), StringValue(kOther)}), 0);
    EXPECT_EQ(result.type, NPVariantType_Bool);
    EXPECT_FALSE(result.value.boolValue);
    ASSERT_EQ(Dispatch("KeyInit", {StringValue(kPin)}), 0);
    EXPECT_EQ(result.value.intValue, 0);
}

// The browser records what each block contains at the moment it is freed, so the wipe has to
// happen before the free. Each copy is 6 characters plus a terminator, giving seven zero bytes,
// and two arguments give exactly two blocks.
TEST_F(Dispatcher, ArgumentCopiesAreWipedAndGivenBack) {
    Browser::Get().RecordFreedBytes(true);
    ASSERT_EQ(Dispatch("ChangeUserPin", {StringValue(kPin), StringValue(kOther)}), 0);
    const std::vector<std::string>& freed = Browser::Get().FreedBytes();
    ASSERT_EQ(freed.size(), 2u);
    for (const std::string& bytes : freed)
        EXPECT_EQ(bytes, std::string(kPin.size() + 1, '\0')) << "PIN bytes left in freed memory";
    EXPECT_EQ(Browser::Get().Stats().live, 0u);  // a bool result holds no browser memory
    Browser::Get().RecordFreedBytes(false);
}

TEST_F(Dispatcher, NoBrowserMemoryForAnArgumentCopyIsAScriptError) {
    // The first number is how many allocations still succeed, the second how many are refused
    // after them.
    Browser::Get().RefuseAllocations(0, 1);
    // KeyInit must not fall back to the default PIN when its copy fails.
    EXPECT_EQ(Dispatch("KeyInit", {StringValue(kPin)}), 9);
    EXPECT_TRUE(fake.calls.empty());
    Browser::Get().RefuseAllocations(1, 1);  // the second copy fails; the first goes back
    EXPECT_EQ(Dispatch("ChangeUserPin", {StringValue(kPin), StringValue(kOther)}), 9);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(result.type, NPVariantType_Void);
    // The browser object is shared by all tests, so the refusal is switched off before leaving.
    Browser::Get().RefuseAllocations(0, 0);
}

TEST_F(Dispatcher, NoBrowserMemoryForAResultIsAScriptError) {
    fake.text = L"SN0001";
    Browser::Get().RefuseAllocations(0, 1);
    EXPECT_EQ(Dispatch("GetUsbkeySN", {}), 9);
    // The result must stay Void; a string variant with a null pointer would reach the script as a
    // broken value.
    EXPECT_EQ(result.type, NPVariantType_Void);
    // The one refusal was used up by the call above and has to be set again for GetCtrlVersion.
    Browser::Get().RefuseAllocations(0, 1);
    EXPECT_EQ(Dispatch("GetCtrlVersion", {}), 9);
    Browser::Get().RefuseAllocations(0, 0);
    EXPECT_EQ(Dispatch("GetUsbkeySN", {}), 0);
}

// Does not use the fixture, so it has to hand over the browser table itself before NpStrDup can
// allocate.
TEST(NpStrDup, CopiesAndTerminates) {
    ASSERT_EQ(NP_Initialize(Browser::Get().Funcs()), NPERR_NO_ERROR);
    char* copy = NpStrDup(3, "abcdef");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    NPN_MemFree(copy);
    // Length 0 with no source still gives an allocated empty string, because a null return is kept
    // for failure.
    char* empty = NpStrDup(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    NPN_MemFree(empty);
    const size_t before = Browser::Get().Calls()["memalloc"];
    // UINT32_MAX + 1 is 0 in 32 bits, which would ask for an empty block and then copy 4 GB into
    // it. The unchanged memalloc count below shows that the length is refused before the allocator
    // is asked.
    EXPECT_EQ(NpStrDup(UINT32_MAX, "x"), nullptr) << "length + 1 wrapped around";
    EXPECT_EQ(Browser::Get().Calls()["memalloc"], before);
    EXPECT_EQ(Browser::Get().Stats().live, 0u);
}
