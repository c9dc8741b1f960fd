// The plug-in's report for the native host (QRB_GetKeyReport), through the
// built DLL loaded as the host loads it: by the browser-like host, the
// export resolved from the loaded module, script methods called on the same
// page.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "npapihost/page.h"
#include "plugin/key_report.h"
#include "vkey_fixture.h"

using namespace npapihost;
using namespace vkeytest;

namespace {

// Checks the figures a caller reads from the report export against a simulated key whose state the
// tests set from a text description. The fixture describes the key, opens the page and resolves
// the export. A test then changes the key, either directly or through script methods, and takes a
// fresh report to compare. PIN results and tries left carry over from one call to the next within
// a test, so the order of the steps is part of what is expected. The last test goes round the
// fixture's helper and passes raw byte buffers, to see exactly which bytes are written.
typedef long(__stdcall* GetKeyReportFunc)(QRB_KEY_REPORT*);

// The three warnings about the user PIN, taken together. Masking tokenFlags with these and
// CKF_USER_PIN_INITIALIZED and expecting that last flag alone proves that the PIN is set and that
// none of the warnings is up.
const CK_FLAGS kPinFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;

// The gravest PIN state the flags tell, as the native host reads them.
std::string PinState(uint32_t flags) {
    // The order matters because several flags can be set at once. With both CKF_USER_PIN_FINAL_TRY
    // and CKF_USER_PIN_COUNT_LOW set, the answer must be "finalTry", so the graver flag is tested
    // first.
    if (flags & CKF_USER_PIN_LOCKED) return "locked";
    if (flags & CKF_USER_PIN_FINAL_TRY) return "finalTry";
    if (flags & CKF_USER_PIN_COUNT_LOW) return "countLow";
    return "ok";
}

class KeyReport : public ::testing::Test {
protected:
    // To be called first in a test, since report stays null until then. The key is described
    // before the page opens. The return type is void because the ASSERT macros need that.
    void Open(const std::string& description) {
        VK_Reset();
        Describe(description);
        ASSERT_TRUE(page.Open());
        report = reinterpret_cast<GetKeyReportFunc>(
            reinterpret_cast<void*>(GetProcAddress(page.library.Module(), "QRB_GetKeyReport")));
        ASSERT_NE(report, nullptr);
    }
    QRB_KEY_REPORT Report() {
        QRB_KEY_REPORT r;
        // A field the export forgets would hold 0x5A5A5A5A instead of a plausible zero, so the
        // checks for 0 and for an empty serial really show that something was written.
        std::memset(&r, 0x5A, sizeof(r));
        // Must follow the memset, which would otherwise overwrite it. The export reads this size
        // to decide how many fields it may fill.
        r.cbSize = sizeof(r);
        EXPECT_EQ(report(&r), 0);
        return r;
    }
    uint32_t LastPinResult() { return Report().lastPinResult; }

    OpenPage page;
    GetKeyReportFunc report = nullptr;
};

// Three tries make the PIN states easy to follow: one wrong PIN gives "countLow", the second
// "finalTry" and the third "locked".
const char kOneKey[] = "token 0\nserial KEY-A\npin 123456\npin-tries 3\n";

}  // namespace

TEST_F(KeyReport, ExportedByNameAtOrdinalFour) {
    Open(kOneKey);
    // MAKEINTRESOURCEA puts the number where the name pointer goes, and GetProcAddress then looks
    // the export up by ordinal. Equal addresses mean that a host may use either way.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(page.library.Module(), MAKEINTRESOURCEA(4))),
              reinterpret_cast<void*>(report));
}

TEST_F(KeyReport, TheOnePresentKeyAsTheModuleTellsIt) {
    Open(kOneKey);
    const QRB_KEY_REPORT r = Report();
    EXPECT_EQ(r.cbSize, sizeof(QRB_KEY_REPORT));
    EXPECT_EQ(r.moduleLoaded, 1u);
    EXPECT_EQ(r.moduleStatus, 4u);
    EXPECT_EQ(r.keyCount, 1u);
    EXPECT_EQ(r.tokenFlags & (CKF_USER_PIN_INITIALIZED | kPinFlags), CKF_USER_PIN_INITIALIZED);
    EXPECT_EQ(r.minPinLen, 4u);
    EXPECT_EQ(r.maxPinLen, 16u);
    // Five characters and eleven blanks make 16. Building a std::string from the field reads up to
    // the NUL, so this also checks that the serial is terminated right after its 16 bytes.
    EXPECT_EQ(std::string(r.serial), "KEY-A           ") << "the token's 16 bytes, blanks kept";
    EXPECT_EQ(r.lastPinResult, QRB_KEY_REPORT_NO_PIN_RESULT) << "no PIN operation yet";
    // Agrees with what script is told.
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 3");
}

TEST_F(KeyReport, TheOneKeyInAnotherSlotThanTheFirst) {
    // The one key sits in slot 1; slot 0 is empty: the report is that key's.
    Open("slots 2\ntoken 1\nserial KEY-B\npin 222222\npin-tries 3\npin-tries-left 0\n");
    const QRB_KEY_REPORT r = Report();
    EXPECT_EQ(r.keyCount, 1u);
    EXPECT_EQ(std::string(r.serial), "KEY-B           ");
    // No PIN was tried here: the lock comes from the description's zero tries left, so the flags
    // reflect the key's own state and not what the plug-in has seen.
    EXPECT_EQ(PinState(r.tokenFlags), "locked");
    EXPECT_EQ(r.maxPinLen, 16u);
}

TEST_F(KeyReport, NotExactlyOneKeyTellsNoKeysDetails) {
    Open("token 0\nserial KEY-A\npin 111111\ntoken 1\nserial KEY-B\npin 222222\npresent no\n");
    // The second key goes in after the page has opened, so a count of 2 shows that keys are
    // counted when the report is taken and not once at load.
    ASSERT_EQ(VK_InsertToken(1), 0);
    QRB_KEY_REPORT r = Report();
    EXPECT_EQ(r.keyCount, 2u);
    EXPECT_EQ(r.tokenFlags, 0u);
    EXPECT_EQ(r.minPinLen, 0u);
    EXPECT_EQ(r.maxPinLen, 0u);
    EXPECT_STREQ(r.serial, "");
    ASSERT_EQ(VK_RemoveToken(0), 0);
    ASSERT_EQ(VK_RemoveToken(1), 0);
    // With both keys gone the module still counts as loaded; only the key's details fall back to
    // zero and empty.
    r = Report();
    EXPECT_EQ(r.moduleLoaded, 1u);
    EXPECT_EQ(r.keyCount, 0u);
    EXPECT_EQ(r.tokenFlags, 0u);
    EXPECT_STREQ(r.serial, "");
}

// What each PIN path leaves in lastPinResult, in order on one key with three
// tries: the key's own answer, or none when the call never reached the key.
TEST_F(KeyReport, LastPinResultIsTheKeysOwnAnswerOfTheLatestPinOperation) {
    Open(kOneKey);
    const NPVariant none = NullValue();
    // Each step starts from the state the one before it left, so steps cannot be moved or dropped
    // alone. A missing or empty PIN uses up no try: the state stays "countLow". The refused new
    // PIN "12" is shorter than the minimum of 4, yet the state returns to "ok" because the old PIN
    // was right. After KeyInit the PIN is 135790, so 654321 is now wrong, and three tries with it
    // lead through "countLow" and "finalTry" to "locked".
    const struct {
        const char* what;
        const char* method;
        std::vector<NPVariant> args;
        const char* answer;
        uint32_t lastPinResult;
        const char* pinState;
    } steps[] = {
        {"right PIN", "VeryfyUserPin", {StringValue("123456")}, "bool true", CKR_OK, "ok"},
        {"right PIN again, the kept login ended first", "VeryfyUserPin", {StringValue("123456")},
         "bool true", CKR_OK, "ok"},
        {"wrong PIN", "VeryfyUserPin", {StringValue("000000")}, "bool false", CKR_PIN_INCORRECT,
         "countLow"},
        {"no PIN: the key is not asked", "VeryfyUserPin", {none}, "bool false",
         QRB_KEY_REPORT_NO_PIN_RESULT, "countLow"},
        {"empty PIN: the key is not asked", "VeryfyUserPin", {StringValue("")}, "bool false",
         QRB_KEY_REPORT_NO_PIN_RESULT, "countLow"},
        {"new PIN the key refuses", "ChangeUserPin", {StringValue("123456"), StringValue("12")},
         "bool false", CKR_PIN_LEN_RANGE, "ok"},
        {"wrong old PIN", "ChangeUserPin", {StringValue("999999"), StringValue("654321")},
         "bool false", CKR_PIN_INCORRECT, "countLow"},
        {"no old PIN", "ChangeUserPin", {none, StringValue("654321")}, "bool false",
         QRB_KEY_REPORT_NO_PIN_RESULT, "countLow"},
        {"PIN changed", "ChangeUserPin", {StringValue("123456"), StringValue("654321")},
         "bool true", CKR_OK, "ok"},
        {"wrong PIN before initialisation", "VeryfyUserPin", {StringValue("000000")},
         "bool false", CKR_PIN_INCORRECT, "countLow"},
        {"key initialised: no PIN of the key checked", "KeyInit", {StringValue("135790")},
         "int 1", QRB_KEY_REPORT_NO_PIN_RESULT, "ok"},
        {"wrong PIN after initialisation", "VeryfyUserPin", {StringValue("654321")}, "bool false",
         CKR_PIN_INCORRECT, "countLow"},
        {"the final try left", "VeryfyUserPin", {StringValue("654321")}, "bool false",
         CKR_PIN_INCORRECT, "finalTry"},
        {"the PIN locks", "VeryfyUserPin", {StringValue("654321")}, "bool false",
         CKR_PIN_INCORRECT, "locked"},
        {"the right PIN on a locked key", "VeryfyUserPin", {StringValue("135790")}, "bool false",
         CKR_PIN_LOCKED, "locked"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(page.Call(step.method, step.args), step.answer) << step.what;
        // One report serves both checks below, so the PIN result and the flags belong to the same
        // moment.
        const QRB_KEY_REPORT r = Report();
        EXPECT_EQ(r.lastPinResult, step.lastPinResult) << step.what;
        EXPECT_EQ(PinState(r.tokenFlags), step.pinState) << step.what;
    }
}

TEST_F(KeyReport, ACallThatNeverReachesTheKeyClearsTheLastAnswer) {
    // The second key is described as absent, so at the start exactly one key is present and PIN
    // calls can reach it.
    Open("token 0\nserial KEY-A\npin 111111\ntoken 1\nserial KEY-B\npin 222222\npresent no\n");
    const struct {
        const char* what;
        void (*arrange)();
        void (*undo)();
    } cases[] = {
        {"two keys", [] { VK_InsertToken(1); }, [] { VK_RemoveToken(1); }},
        {"no key", [] { VK_RemoveToken(0); }, [] { VK_InsertToken(0); }},
        {"no session", [] { VK_FailCalls("C_OpenSession", 0, CK_ULONG(-1), CKR_SESSION_COUNT); },
         [] { VK_FailCalls("C_OpenSession", 0, 0, 0); }},
    };
    for (const auto& c : cases) {
        // Sets the starting point while the key can still be reached: a real refusal by the key is
        // on record before the case takes the key away.
        ASSERT_EQ(page.Call("VeryfyUserPin", {StringValue("000000")}), "bool false") << c.what;
        ASSERT_EQ(LastPinResult(), static_cast<uint32_t>(CKR_PIN_INCORRECT)) << c.what;
        c.arrange();
        for (const char* method : {"VeryfyUserPin", "ChangeUserPin", "KeyInit"}) {
            // Back to a wrong-PIN answer, then the call that cannot reach the key.
            page.Call("VeryfyUserPin", {StringValue("000000")});
            // ChangeUserPin takes the old and the new PIN, the other two methods a single text. A
            // wrong number of arguments would be a script error and would not test the path meant
            // here.
            const std::vector<NPVariant> args =
                std::string(method) == "ChangeUserPin"
                    ? std::vector<NPVariant>{StringValue("111111"), StringValue("333333")}
                    : std::vector<NPVariant>{StringValue("111111")};
            page.Call(method, args);
            EXPECT_EQ(LastPinResult(), QRB_KEY_REPORT_NO_PIN_RESULT) << c.what << ", " << method;
        }
        c.undo();
        // The right PIN proves that undo has made the key usable again, and it clears the wrong
        // try made at the start of the case, so tries do not add up to a lock over the three
        // cases.
        ASSERT_TRUE(page.Call("VeryfyUserPin", {StringValue("111111")}) == "bool true") << c.what;
    }
}

TEST_F(KeyReport, FillsOnlyTheWholeFieldsTheCallersSizeHolds) {
    Open(kOneKey);
    EXPECT_EQ(report(nullptr), 9);
    // The smallest size accepted: it reaches just past keyCount. One byte less is answered with 9,
    // as a null pointer is.
    const size_t least = offsetof(QRB_KEY_REPORT, keyCount) + sizeof(uint32_t);
    const size_t serialEnd = offsetof(QRB_KEY_REPORT, serial) + sizeof(QRB_KEY_REPORT::serial);
    // For sizes that are refused, filledUpTo is 4: nothing behind cbSize may change. Otherwise it
    // is the end of the last field that fits whole. With the full size it is serialEnd and not the
    // size of the struct, so any padding after the serial must stay untouched too.
    const struct {
        size_t size;
        long answer;
        size_t filledUpTo;  // bytes after cbSize written, from offset 4
    } cases[] = {
        {0, 9, 4},
        {least - 1, 9, 4},
        {least, 0, least},
        {least + 2, 0, least},  // half of tokenFlags: not written
        {offsetof(QRB_KEY_REPORT, serial), 0, offsetof(QRB_KEY_REPORT, serial)},
        {serialEnd - 1, 0, offsetof(QRB_KEY_REPORT, serial)},  // no serial without its NUL
        {sizeof(QRB_KEY_REPORT), 0, serialEnd},
    };
    for (const auto& c : cases) {
        // A larger buffer than the size told, so that writing past it shows.
        unsigned char buffer[sizeof(QRB_KEY_REPORT) + 16];
        std::memset(buffer, 0x5A, sizeof(buffer));
        const uint32_t size = static_cast<uint32_t>(c.size);
        // Copied bytewise because the buffer is a plain byte array with no promise of the struct's
        // alignment.
        std::memcpy(buffer, &size, sizeof(size));
        EXPECT_EQ(report(reinterpret_cast<QRB_KEY_REPORT*>(buffer)), c.answer) << c.size;
        uint32_t cbSize = 0;
        std::memcpy(&cbSize, buffer, sizeof(cbSize));
        EXPECT_EQ(cbSize, size) << "the caller's size stays";
        // Runs to the end of the buffer, including the 16 bytes behind the struct, so it catches
        // both a field that did not fit and a write past the struct.
        for (size_t i = c.filledUpTo; i < sizeof(buffer); ++i)
            ASSERT_EQ(buffer[i], 0x5A) << "size " << c.size << ": byte " << i << " written";
        if (c.answer == 0) {
            uint32_t count = 0;
            std::memcpy(&count, buffer + offsetof(QRB_KEY_REPORT, keyCount), sizeof(count));
            EXPECT_EQ(count, 1u) << c.size;
        }
    }
    // A newer caller's larger report: the fields known here are filled, the
    // rest is left as it was.
    unsigned char larger[sizeof(QRB_KEY_REPORT) + 16];
    std::memset(larger, 0x5A, sizeof(larger));
    // 16 bytes more than the struct known here. The export must accept this size and not insist on
    // an exact match.
    const uint32_t size = sizeof(larger);
    std::memcpy(larger, &size, sizeof(size));
    ASSERT_EQ(report(reinterpret_cast<QRB_KEY_REPORT*>(larger)), 0);
    EXPECT_STREQ(reinterpret_cast<QRB_KEY_REPORT*>(larger)->serial, "KEY-A           ");
    for (size_t i = sizeof(QRB_KEY_REPORT); i < sizeof(larger); ++i)
        ASSERT_EQ(larger[i], 0x5A) << "byte " << i << " written";
}
