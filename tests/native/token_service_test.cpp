// The token service built for Linux, against the virtual key built
// natively: the module found through the configuration file, the table
// built at load and kept by the presence monitor, a slow key's arrival,
// certificates by kind with their texts (TZ=CST-8), PIN operations and key
// initialisation. Each case runs in a process of its own.
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/platform/module_config.h"
#include "native_key.h"
#include "token/pin_result.h"
#include "token/token.h"

using namespace nativetest;

namespace {

uint32_t KeyCount(CToken* t) {
    uint32_t n = 0;
    t->GetUsbkeyState(n);
    return n;
}

class VkeyService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(key.ready()) << dlerror();
        key.Reset();
        WriteModuleConfig(dir, std::string("# the virtual key\n  ") + QRB_VKEY_MODULE + "  \n");
    }
    CToken* Load(const std::string& description) {
        key.Key(description);
        return CToken::Instance();
    }
    TempDir dir;
    VirtualKey key;
};

const char kDemoLike[] =
    "token 0\n"
    "serial SN0001\n"
    "label \"Test Key\"\n"
    "pin 123456\n"
    "pin-tries 3\n"
    "certificate sm2-sign.der id=11\n"
    "certificate sm2-enc.der id=12\n"
    "certificate rsa2048.der id=21\n"
    "public-key id=21 modulus=rsa2048.modulus\n"
    "certificate rsa1024.der id=22\n";

}  // namespace

TEST(ModuleConfig, OnlyAnAbsolutePathOnTheFirstLineThatSaysAnything) {
    const struct {
        const char* text;
        const char* path;
    } cases[] = {
        {"/usr/lib/x.so\n", "/usr/lib/x.so"},
        {"# vendor\n\n  /opt/v/lib x.so \t\r\n/other.so\n", "/opt/v/lib x.so"},
        {"libx.so\n", ""},          // would be looked for on the search path
        {"./libx.so\n/abs.so\n", ""},  // the first that says anything decides
        {"", ""},
        {"# nothing\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ModulePathFromConfig(c.text), c.path) << c.text;
}

TEST(ModuleConfig, NoConfigurationMeansNoModule) {
    TempDir dir;
    setenv("QRB_UKEY_MODULE_CONFIG", (dir.path() + "/missing").c_str(), 1);
    CToken* t = CToken::Instance();
    uint32_t loaded = 0, status = 7;
    EXPECT_EQ(t->GetModuleLoaded(&loaded), 0) << "not loaded";
    t->GetModuleStatus(&status);
    EXPECT_EQ(status, 0u) << "no module file was loaded";
    EXPECT_EQ(KeyCount(t), 0u);
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), 0x1003);
}

TEST_F(VkeyService, KeysPresentAtLoadInSlotOrder) {
    CToken* t = Load("slots 3\ntoken 2\nserial SN0002\ntoken 0\nserial SN0000\nlabel \"A B  \"\n");
    uint32_t loaded = 0;
    t->GetModuleLoaded(&loaded);
    EXPECT_EQ(loaded, 1u);
    EXPECT_EQ(KeyCount(t), 2u);
    const std::list<TokenRecord> table = t->Tokens();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.front().slotId, 0u);
    EXPECT_EQ(table.front().serialNumber, L"SN0000          ") << "blank padded, as the key gives it";
    EXPECT_EQ(table.front().label, L"A B");
    EXPECT_EQ(table.back().serialNumber.substr(0, 6), L"SN0002");
}

TEST_F(VkeyService, MonitorSeesTheKeyGoAndComeBack) {
    CToken* t = Load("token 0\nserial SN0001\ncertificate nospace.der\n");
    ASSERT_EQ(KeyCount(t), 1u);
    ASSERT_EQ(key.Remove(0), 0);
    EXPECT_TRUE(WaitUntil([&] { return t->Tokens().empty(); })) << "removal seen by the monitor";
    EXPECT_EQ(KeyCount(t), 0u);
    ASSERT_EQ(key.Insert(0), 0);
    EXPECT_TRUE(WaitUntil([&] {
        const std::list<TokenRecord> table = t->Tokens();
        return table.size() == 1 && table.front().certificatesRead &&
               table.front().certificates.size() == 1;
    })) << "arrival filed with its certificate";
}

TEST_F(VkeyService, SlowKeyIsAnsweredForAsSoonAsItIsCounted) {
    CToken* t = Load("token 0\nserial SLOW0001\npresent no\ncertificate nospace.der\n");
    ASSERT_EQ(KeyCount(t), 0u);
    key.SetLatency("C_GetTokenInfo", 300);
    key.SetLatency("C_FindObjects", 200);
    ASSERT_EQ(key.Insert(0), 0);
    // Counted by the module at once, filed by the monitor only after the
    // slow reads: the query waits for the record instead of saying no key.
    std::list<std::wstring> serials;
    EXPECT_EQ(t->GetUsbkeySN(serials), 0);
    ASSERT_EQ(serials.size(), 1u);
    EXPECT_EQ(serials.front().substr(0, 8), L"SLOW0001");
    std::wstring dn;
    EXPECT_EQ(t->GetCertDN(dn, -1), 0);
    EXPECT_EQ(dn, L"CN=TestUser, O=TestOrg, C=CN");
}

TEST_F(VkeyService, CertificatesByKindWithTheirTexts) {
    CToken* t = Load(kDemoLike);
    const struct {
        int kind;
        int rv;
        const wchar_t* serial;
    } cases[] = {{0, 0, L"01a2"}, {3, 0, L"008f12"}, {1, 0, L"2048"}, {2, 0, L"1024"},
                 {-1, 0, L"01a2"}, {4, 0x2009, L""}, {-2, 0x2009, L""}};
    for (const auto& c : cases) {
        std::wstring out = L"stale";
        EXPECT_EQ(t->GetCertSn(out, c.kind), c.rv) << "kind " << c.kind;
        if (c.rv == 0) {
            EXPECT_EQ(out, c.serial) << "kind " << c.kind;
        }
    }
    std::wstring out;
    ASSERT_EQ(t->GetCertDN(out, 0), 0);
    EXPECT_EQ(out, L"CN=Test User, O=Test Org, C=CN") << "Windows's text: an inner space unquoted";
    ASSERT_EQ(t->GetCertEndDate(out, 3), 0);
    EXPECT_EQ(out, L"20311231235959") << "2031-12-31 15:59:59 UTC at UTC+8";
}

// The kinds OpenSSL's reading of a certificate files it under, as the
// Windows build's does: the SM2 key usage bits one by one, no key usage at
// all, and RSA lengths from the certificate's own key where the key keeps
// no public-key object.
TEST_F(VkeyService, CertificateKindsAsTheWindowsBuildFilesThem) {
    const int kNone = 0x2009, kNotFiled = 0x2016;
    const struct {
        const char* objects;
        std::vector<std::pair<int, int>> kindAnswers;  // kind, GetCertSn's answer
    } cases[] = {
        {"certificate sm2-nonrep.der\n", {{0, 0}, {3, kNone}}},
        {"certificate sm2-dataenc.der\n", {{3, 0}, {0, kNone}}},
        {"certificate sm2-both.der\n", {{0, 0}, {3, 0}}},
        {"certificate sm2-noku.der\n", {{0, kNotFiled}, {3, kNotFiled}, {-1, kNotFiled}}},
        {"certificate rsa2048.der id=21\n", {{1, 0}, {2, kNone}}},
        {"certificate rsa1024.der id=22\n", {{2, 0}, {1, kNone}}},
        {"certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa1024.modulus\n", {{2, 0}, {1, kNone}}},
        {"certificate rsa3072.der id=31\n", {{1, kNotFiled}, {2, kNotFiled}}},
        {"certificate rsa4096.der id=41\n", {{1, kNotFiled}, {2, kNotFiled}}},
    };
    for (const auto& c : cases) {
        CToken::Shutdown(false);
        CToken* t = Load(std::string("token 0\nserial KINDS\n") + c.objects);
        for (const auto& ka : c.kindAnswers) {
            std::wstring out;
            EXPECT_EQ(t->GetCertSn(out, ka.first), ka.second) << c.objects << "kind " << ka.first;
        }
    }
}

TEST_F(VkeyService, DatesAndTheTableRecord) {
    CToken* t = Load("token 0\nserial SN1\ncertificate nospace.der\n");
    std::wstring out;
    ASSERT_EQ(t->GetCertBeginDate(out, 0), 0);
    EXPECT_EQ(out, L"20260101080000");
    ASSERT_EQ(t->GetCertEndDate(out, 0), 0);
    EXPECT_EQ(out, L"20301231235959");
    const std::list<TokenRecord> table = t->Tokens();
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.front().certificates.size(), 1u);
    const CertRecord& record = table.front().certificates.front();
    EXPECT_EQ(record.subject, L"CN=TestUser, O=TestOrg, C=CN");
    EXPECT_EQ(record.displayName, L"TestUser");
    EXPECT_EQ(record.notAfter, L"20301231235959");
}

TEST_F(VkeyService, DatesOutsideTheUsualRange) {
    CToken* t = Load("token 0\nserial SN1\ncertificate far-future.der\ncertificate long-serial.der\n");
    std::wstring out;
    ASSERT_EQ(t->GetCertEndDate(out, 0), 0);
    EXPECT_EQ(out, L"30010101080000");
    ASSERT_EQ(t->GetCertBeginDate(out, 0), 0);
    EXPECT_EQ(out, L"19700101080000") << "a year before 1900 is the epoch";
    ASSERT_EQ(t->GetCertSn(out, 1), 0);
    EXPECT_EQ(out.size(), 128u) << "at most 128 hex digits, the most significant";
    EXPECT_EQ(out.substr(0, 8), L"11020304");
}

TEST_F(VkeyService, PinVerificationAndTheKeysOwnAnswer) {
    CToken* t = Load(kDemoLike);
    EXPECT_EQ(t->VeryfyUserPin(L"000000"), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(LastPinResult(), CKR_PIN_INCORRECT);
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), 0);
    EXPECT_EQ(LastPinResult(), 0u);
    EXPECT_EQ(t->ChangeUserPin(L"123456", L"654321"), 0);
    char pin[32] = {};
    ASSERT_EQ(key.GetUserPin(0, pin, sizeof(pin)), 0);
    EXPECT_STREQ(pin, "654321");
    EXPECT_EQ(t->VeryfyUserPin(L"654321"), 0);
}

TEST_F(VkeyService, KeyInitGivesTheKeyThePinAndEmptiesItsCertificates) {
    CToken* t = Load(kDemoLike);
    ASSERT_EQ(t->KeyInit(L"112233"), 0);
    unsigned char raw[sizeof(KeyInitRecord)] = {};  // pointers of the process's width
    char label[33] = {}, initText[64] = {}, pin[64] = {};
    ASSERT_EQ(key.LastKeyInitRecord(raw, label, initText, pin, 64), 0);
    EXPECT_STREQ(pin, "112233");
    EXPECT_EQ(std::string(label), std::string("QRBank_UKey") + std::string(21, ' '));
    EXPECT_EQ(t->Tokens().front().certificates.size(), 0u);
    EXPECT_EQ(LastPinResult(), kNoPinResult);
}

TEST_F(VkeyService, NoOverlappingCallsAndNoSessionLeftOpen) {
    key.SetStrict(1);
    CToken* t = Load(kDemoLike);
    std::wstring out;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t->GetCertDN(out, 0), 0);
        ASSERT_EQ(key.Remove(0), 0);
        ASSERT_EQ(key.Insert(0), 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return t->Tokens().size() == 1 && t->Tokens().front().certificatesRead; }));
    EXPECT_EQ(key.OverlapCount(), 0u) << "every module call through one lock";
    CToken::Shutdown(false);
    EXPECT_EQ(key.OpenSessionCount(), 0u);
}
