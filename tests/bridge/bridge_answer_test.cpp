// The host's use of the plug-in's key report, with a fake plug-in behind
// the PluginPort interface: the key's PIN state from its flags, PIN_LOCKED
// without calling the key, a wrong PIN only when the key says so, and the
// "report" request (a missing middleware, a DLL that reports nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/host/answer.h"

using namespace bridge;

namespace {

// A plug-in whose key is a few numbers; a PIN call answers `pinAnswer` and
// leaves `afterPin` as the key's report.
class FakePlugin : public PluginPort {
public:
    bool Loaded() const override { return true; }
    Outcome Call(const std::string& method, const std::vector<Argument>&, ScriptValue* value) override {
        calls.push_back(method);
        if (method == "GetUsbkeyState") {
            value->type = ScriptValue::Int;
            value->integer = report.keyCount == 0 ? 2 : report.keyCount == 1 ? 3 : 4;
        } else {
            value->type = ScriptValue::Bool;
            value->boolean = pinAnswer;
            report = afterPin;
        }
        return Answered;
    }
    bool Report(KeyReport* out) override {
        if (!reports) return false;
        *out = report;
        return true;
    }
    bool reports = true;
    bool pinAnswer = false;
    KeyReport report;
    KeyReport afterPin;
    std::vector<std::string> calls;
};

KeyReport OneKey(uint32_t flags, uint32_t lastPinResult = kNoPinResult, const char* serial = "SN01") {
    KeyReport r;
    r.moduleLoaded = true;
    r.keyCount = 1;
    r.tokenFlags = flags;
    r.lastPinResult = lastPinResult;
    r.serial = serial;
    r.minPinLen = 6;
    r.maxPinLen = 16;
    return r;
}

std::string Ask(PluginPort& plugin, const std::string& json) {
    Frame frame;
    frame.kind = Frame::Message;
    frame.bytes = json;
    HelloInfo hello;
    hello.pluginLoaded = true;
    return Answer(frame, plugin, hello);
}

const char kVerify[] = R"({"id":1,"method":"VeryfyUserPin","args":["000000"]})";
const char kChange[] = R"({"id":1,"method":"ChangeUserPin","args":["123456","1"]})";

}  // namespace

// What the key's own answer and flags make of a PIN call that answered false.
TEST(HostKeyReport, AWrongPinIsOnlyWhatTheKeyCounted) {
    KeyReport absent;  // no key: the call never reached one
    absent.moduleLoaded = true;
    const struct {
        const char* what;
        const char* request;
        KeyReport before, after;
        bool answer;
        const char* wrongPin;
    } cases[] = {
        {"the key answered CKR_PIN_INCORRECT", kVerify, OneKey(0), OneKey(kPinCountLow, kPinIncorrect), false, "true"},
        {"the right PIN", kVerify, OneKey(0), OneKey(0, 0), true, "false"},
        {"a new PIN the key refused (CKR_PIN_LEN_RANGE)", kChange, OneKey(0), OneKey(0, 0xA2), false, "false"},
        {"refused before any call reached the key", kChange, OneKey(0), OneKey(0, kNoPinResult), false, "false"},
        {"another answer, but the flags went from count low to final try", kVerify, OneKey(kPinCountLow),
         OneKey(kPinFinalTry, 0x5), false, "true"},
        {"another answer, the flags unchanged", kVerify, OneKey(kPinCountLow), OneKey(kPinCountLow, 0x5), false,
         "false"},
        {"another answer, the flags worse, but another key", kVerify, OneKey(0, kNoPinResult, "SN01"),
         OneKey(kPinLocked, 0x5, "SN02"), false, "false"},
    };
    for (const auto& c : cases) {
        FakePlugin plugin;
        plugin.report = c.before;
        plugin.afterPin = c.after;
        plugin.pinAnswer = c.answer;
        const std::string reply = Ask(plugin, c.request);
        EXPECT_NE(reply.find(std::string(R"("wrongPin":)") + c.wrongPin + "}"), std::string::npos) << c.what << ": " << reply;
    }
    FakePlugin none;
    none.report = absent;
    none.afterPin = absent;
    EXPECT_EQ(Ask(none, kVerify),
              R"({"id":1,"type":"bool","value":false,"key":{"module":"loaded","keys":0,"pin":null,"serial":null,"wrongPin":false}})")
        << "no key: false, and no wrong PIN";
}

TEST(HostKeyReport, ALockedKeyIsRefusedWithoutACall) {
    for (const char* request : {kVerify, kChange}) {
        FakePlugin plugin;
        plugin.report = OneKey(kPinLocked | kPinFinalTry);
        EXPECT_EQ(Ask(plugin, request),
                  R"({"id":1,"error":"the key's PIN is locked","code":"PIN_LOCKED","key":{"module":"loaded","keys":1,"pin":"locked","serial":"SN01","wrongPin":false}})");
        EXPECT_TRUE(plugin.calls.empty()) << request;
    }
    FakePlugin plugin;  // final try left: the call runs
    plugin.report = OneKey(kPinFinalTry);
    plugin.afterPin = OneKey(kPinLocked, kPinIncorrect);
    EXPECT_EQ(Ask(plugin, kVerify),
              R"({"id":1,"type":"bool","value":false,"key":{"module":"loaded","keys":1,"pin":"locked","serial":"SN01","wrongPin":true}})");
}

TEST(HostKeyReport, TheReportRequest) {
    const struct {
        const char* what;
        KeyReport report;
        bool reports;
        const char* value;
    } cases[] = {
        {"one key", OneKey(0), true, R"({"keyState":3,"module":"loaded","keys":1,"pin":"ok","serial":"SN01","pinLength":{"min":6,"max":16}})"},
        {"count low", OneKey(kPinCountLow), true, R"({"keyState":3,"module":"loaded","keys":1,"pin":"countLow","serial":"SN01","pinLength":{"min":6,"max":16}})"},
        {"final try", OneKey(kPinFinalTry | kPinCountLow), true,
         R"({"keyState":3,"module":"loaded","keys":1,"pin":"finalTry","serial":"SN01","pinLength":{"min":6,"max":16}})"},
        {"locked", OneKey(kPinLocked | kPinFinalTry | kPinCountLow), true,
         R"({"keyState":3,"module":"loaded","keys":1,"pin":"locked","serial":"SN01","pinLength":{"min":6,"max":16}})"},
        {"the middleware missing", KeyReport(), true, R"({"keyState":2,"module":"missing","keys":0,"pin":null,"serial":null,"pinLength":null})"},
        {"a DLL without the report", OneKey(0), false, R"({"keyState":3,"module":null,"pin":null})"},
    };
    for (const auto& c : cases) {
        FakePlugin plugin;
        plugin.report = c.report;
        plugin.reports = c.reports;
        EXPECT_EQ(Ask(plugin, R"({"id":4,"method":"report"})"),
                  std::string(R"({"id":4,"type":"report","value":)") + c.value + "}")
            << c.what;
    }
    KeyReport several = OneKey(kPinLocked);
    several.keyCount = 2;
    FakePlugin plugin;
    plugin.report = several;
    EXPECT_NE(Ask(plugin, R"({"id":4,"method":"report"})").find(R"("keyState":4,"module":"loaded","keys":2,"pin":null,"serial":null)"),
              std::string::npos) << "several keys: no PIN state";
    EXPECT_EQ(Ask(plugin, R"({"id":5,"method":"report","args":[1]})"),
              R"({"id":5,"error":"report takes no arguments","code":"BAD_REQUEST"})");
}

TEST(HostKeyReport, WithoutTheReportPinCallsAnswerAsBefore) {
    FakePlugin plugin;
    plugin.reports = false;
    plugin.report = OneKey(kPinLocked);
    EXPECT_EQ(Ask(plugin, kVerify), R"({"id":1,"type":"bool","value":false})");
}

// A call confirmed for one key runs only while that key is the one present.
TEST(HostKeyReport, ACallForOneKeyRunsOnlyOnThatKey) {
    const struct {
        const char* what;
        const char* request;
        uint32_t keys;
        bool runs;
    } cases[] = {
        {"the same key", R"({"id":1,"method":"KeyInit","args":[null],"serial":"SN01"})", 1, true},
        {"another key", R"({"id":1,"method":"KeyInit","args":[null],"serial":"SN02"})", 1, false},
        {"confirmed with no key, a key now", R"({"id":1,"method":"KeyInit","args":[null],"serial":""})", 1, false},
        {"confirmed with no key, still none", R"({"id":1,"method":"KeyInit","args":[null],"serial":""})", 0, true},
        {"several keys now", R"({"id":1,"method":"VeryfyUserPin","args":["1"],"serial":"SN01"})", 2, false},
        {"no serial: not bound", R"({"id":1,"method":"KeyInit","args":[null]})", 1, true},
    };
    for (const auto& c : cases) {
        FakePlugin plugin;
        plugin.report = OneKey(0);
        plugin.report.keyCount = c.keys;
        plugin.afterPin = plugin.report;
        const std::string reply = Ask(plugin, c.request);
        EXPECT_EQ(!plugin.calls.empty(), c.runs) << c.what << ": " << reply;
        if (!c.runs) EXPECT_NE(reply.find(R"("code":"KEY_CHANGED")"), std::string::npos) << c.what << ": " << reply;
    }
    FakePlugin plugin;
    EXPECT_EQ(Ask(plugin, R"({"id":2,"method":"KeyInit","args":[null],"serial":7})"),
              R"({"id":2,"error":"serial is not a text","code":"BAD_REQUEST"})");
}
