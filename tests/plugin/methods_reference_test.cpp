// The page developers' method reference (docs/methods.md) against the
// plug-in: the methods its table lists are exactly those of the dispatcher's
// method table (the scriptable object does not enumerate its methods to
// script), the built DLL's scriptable object has each of them, each takes
// the number of arguments the reference says (a script error with any other
// number, and with an argument that is no text) and answers with the kind of
// value it says. The calls run with no key plugged in, so none reaches a key.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "plugin/plugin_assistor.h"
#include "npapihost/page.h"
#include "vkey_fixture.h"

using namespace npapihost;

namespace {

struct DocumentedMethod {
    int argCount = -1;  // -1: arguments not looked at
    std::string answer;  // "int", "bool", "string"
};

// The rows between the table's markers: | `Name` | exactly N / any | kind | ...
std::map<std::string, DocumentedMethod> ReadReference(std::string* problem) {
    std::map<std::string, DocumentedMethod> methods;
    std::ifstream file(BesideExecutable(L"methods.md").c_str());
    if (!file) {
        *problem = "methods.md not found beside the test";
        return methods;
    }
    const std::regex row(R"(^\| `(\w+)` \| (exactly (\d+)|any) \| (int|bool|string) \|.*)");
    std::string line;
    bool inTable = false;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "<!-- method-table -->") inTable = true;
        if (line == "<!-- /method-table -->") inTable = false;
        if (!inTable || line.compare(0, 3, "| `") != 0) continue;
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            *problem = "unreadable row: " + line;
            continue;
        }
        DocumentedMethod d;
        d.argCount = m[3].matched ? std::stoi(m[3]) : -1;
        d.answer = m[4];
        if (!methods.emplace(m[1], d).second) *problem = "listed twice: " + std::string(m[1]);
    }
    return methods;
}

const char* KindOf(const NPVariant& v) {
    switch (v.type) {
        case NPVariantType_Int32: return "int";
        case NPVariantType_Bool: return "bool";
        case NPVariantType_String: return "string";
        default: return "other";
    }
}

class MethodsReference : public ::testing::Test {
protected:
    void SetUp() override {
        VK_Reset();
        vkeytest::Describe("slots 2\n");  // a reader, no key in it
        std::string problem;
        documented = ReadReference(&problem);
        ASSERT_TRUE(problem.empty()) << problem;
        ASSERT_TRUE(page.Open());
    }
    void TearDown() override {
        page.Close();
        EXPECT_EQ(Browser::Get().Stats().live, 0u) << "browser memory not given back";
    }
    std::map<std::string, DocumentedMethod> documented;
    OpenPage page;
};

}  // namespace

TEST_F(MethodsReference, ListsExactlyTheMethodsOfTheMethodTable) {
    std::set<std::string> listed, table;
    for (const auto& m : documented) listed.insert(m.first);
    for (size_t i = 0; i < CNpPluginAssistor::kMethodCount; ++i)
        table.insert(CNpPluginAssistor::kMethods[i].name);
    EXPECT_EQ(listed.size(), 12u);
    EXPECT_EQ(listed, table);
    // And the built DLL's object answers for each (a plain page call).
    for (const std::string& name : listed)
        EXPECT_TRUE(page.object->_class->hasMethod(page.object, Browser::Get().Identifier(name.c_str())))
            << name;
}

TEST_F(MethodsReference, ArgumentCountsAndAnswerKinds) {
    for (const auto& entry : documented) {
        const std::string& name = entry.first;
        const DocumentedMethod& d = entry.second;
        for (int n = 0; n <= 3; ++n) {
            const std::vector<NPVariant> nulls(n, NullValue());
            CallResult r = Invoke(page.object, name.c_str(), nulls);
            const bool accepted = d.argCount < 0 || d.argCount == n;
            EXPECT_EQ(r.ok, accepted) << name << " with " << n << " null argument(s): " << r.Describe();
            if (r.ok) {
                EXPECT_STREQ(KindOf(r.value), d.answer.c_str()) << name << ": " << r.Describe();
            }
            r.Release();
        }
        if (d.argCount > 0) {
            // A number where a text belongs is refused, in every position.
            for (int at = 0; at < d.argCount; ++at) {
                std::vector<NPVariant> args(d.argCount, NullValue());
                args[at] = IntValue(735904);
                CallResult r = Invoke(page.object, name.c_str(), args);
                EXPECT_FALSE(r.ok) << name << " with an integer as argument " << at + 1;
                r.Release();
            }
        }
    }
}

TEST_F(MethodsReference, NamesAreCaseSensitive) {
    for (const auto& entry : documented) {
        std::string lower = entry.first;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_FALSE(page.object->_class->hasMethod(page.object, Browser::Get().Identifier(lower.c_str())))
            << lower;
    }
    EXPECT_FALSE(page.object->_class->hasMethod(page.object, Browser::Get().Identifier("VerifyUserPin")));
}
