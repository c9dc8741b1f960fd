// The token service built for Linux against Debian's SoftHSM2 through the
// wrapper module libqrbsofthsm.so: tokens made with softhsm2-util and
// certificates imported with OpenSC's pkcs11-tool from the OpenSSL
// fixtures, all in a folder of the test's own (SOFTHSM2_CONF). SoftHSM2
// keeps certificates without public-key objects, so the RSA kinds come from
// the certificates' own keys. Runs with TZ=CST-8.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "native/softhsm/softhsm_wrapper.h"
#include "native_key.h"
#include "token/pin_result.h"
#include "token/token.h"

using namespace nativetest;

namespace {

const char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

uint32_t KeyCount(CToken* t) {
    uint32_t n = 0;
    t->GetUsbkeyState(n);
    return n;
}

class SoftHsm : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string conf = dir.path() + "/softhsm2.conf";
        ASSERT_EQ(Shell("mkdir -p '" + dir.path() + "/tokens'"), 0);
        std::ofstream(conf) << "directories.tokendir = " << dir.path() << "/tokens\n"
                            << "objectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
        setenv("SOFTHSM2_CONF", conf.c_str(), 1);
        setenv("QRB_SOFTHSM2_MODULE", kSoftHsm, 1);
        WriteModuleConfig(dir, std::string(QRB_SOFTHSM_WRAPPER) + "\n");
    }
    // A token as a bank's key would be: the vendor's initialisation text as
    // security officer PIN, the user PIN, the certificates given.
    void MakeToken(const std::string& label, const std::string& soPin,
                   const std::vector<std::pair<std::string, std::string>>& certsById) {
        ASSERT_EQ(Shell("softhsm2-util --init-token --free --label '" + label + "' --so-pin " + soPin +
                      " --pin 123456"),
                  0);
        for (const auto& c : certsById)
            ASSERT_EQ(Shell(std::string("pkcs11-tool --module ") + kSoftHsm + " --token-label '" + label +
                          "' --login --pin 123456 --write-object " + FixtureDir() + "/" + c.second +
                          " --type cert --id " + c.first),
                      0)
                << c.second;
    }
    TempDir dir;
};

}  // namespace

TEST(SoftHsmWrapper, SlotEventsOneAtATimeRemovalsFirst) {
    std::set<CK_SLOT_ID> known{1, 2};
    CK_SLOT_ID slot = 0;
    CK_ULONG kind = 0;
    const std::set<CK_SLOT_ID> now{2, 3};
    ASSERT_TRUE(softhsmwrap::NextSlotEvent(known, now, &slot, &kind));
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(kind, kAuxEventRemoved);
    ASSERT_TRUE(softhsmwrap::NextSlotEvent(known, now, &slot, &kind));
    EXPECT_EQ(slot, 3u);
    EXPECT_EQ(kind, kAuxEventInserted);
    EXPECT_FALSE(softhsmwrap::NextSlotEvent(known, now, &slot, &kind));
    EXPECT_EQ(known, now);
}

TEST_F(SoftHsm, OneKeyCountedTheSpareSlotHidden) {
    MakeToken("QRB Key", "dunvel", {{"21", "rsa2048.der"}, {"11", "sm2-sign.der"}});
    CToken* t = CToken::Instance();
    uint32_t loaded = 0;
    t->GetModuleLoaded(&loaded);
    ASSERT_EQ(loaded, 1u);
    EXPECT_EQ(KeyCount(t), 1u) << "SoftHSM2's uninitialised spare slot is not a key";
    std::list<std::wstring> serials;
    ASSERT_EQ(t->GetUsbkeySN(serials), 0);
    ASSERT_EQ(serials.size(), 1u);
    EXPECT_EQ(serials.front().size(), 16u);
    const std::list<TokenRecord> table = t->Tokens();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.front().label, L"QRB Key");
    EXPECT_EQ(table.front().certificates.size(), 2u);
    int32_t info = -1;
    EXPECT_EQ(t->GetUsbkeyInfoBySN(serials.front(), &info), 0) << "auxiliary entry 3";
    EXPECT_EQ(info, 0);
}

TEST_F(SoftHsm, CertificatesWithoutPublicKeyObjectsAreFiledByTheirOwnKeys) {
    MakeToken("QRB Key", "dunvel", {{"21", "rsa2048.der"}, {"22", "rsa1024.der"}, {"11", "sm2-sign.der"}});
    CToken* t = CToken::Instance();
    const struct {
        int kind;
        int rv;
        const wchar_t* serial;
    } cases[] = {{1, 0, L"2048"}, {2, 0, L"1024"}, {0, 0, L"01a2"}, {3, 0x2009, L""}};
    for (const auto& c : cases) {
        std::wstring out;
        EXPECT_EQ(t->GetCertSn(out, c.kind), c.rv) << "kind " << c.kind;
        if (c.rv == 0) {
            EXPECT_EQ(out, c.serial) << "kind " << c.kind;
        }
    }
    std::wstring out;
    ASSERT_EQ(t->GetCertDN(out, 1), 0);
    EXPECT_EQ(out, L"CN=Test User, O=Test Org, C=CN");
    ASSERT_EQ(t->GetCertBeginDate(out, 0), 0);
    EXPECT_EQ(out.size(), 14u);
}

TEST_F(SoftHsm, PinVerificationChangeAndTheKeysOwnAnswer) {
    MakeToken("QRB Key", "dunvel", {});
    CToken* t = CToken::Instance();
    EXPECT_EQ(t->VeryfyUserPin(L"000000"), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(LastPinResult(), CKR_PIN_INCORRECT);
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), 0);
    EXPECT_EQ(t->ChangeUserPin(L"123456", L"246810"), 0);
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(t->VeryfyUserPin(L"246810"), 0);
    CK_FLAGS flags = 0;
    std::list<std::wstring> serials;
    t->GetUsbkeySN(serials);
    ASSERT_EQ(t->GetTokenFlags(serials.front(), &flags), 0);
    EXPECT_TRUE(flags & CKF_TOKEN_INITIALIZED);
}

TEST_F(SoftHsm, KeyInitWithTheInitialisationTextAsSecurityOfficerPin) {
    MakeToken("QRB Key", "dunvel", {{"21", "rsa2048.der"}});
    CToken* t = CToken::Instance();
    ASSERT_EQ(t->KeyInit(L"135790"), 0);
    EXPECT_EQ(t->Tokens().front().certificates.size(), 0u);
    std::wstring out;
    EXPECT_EQ(t->GetCertSn(out, -1), 0x2016) << "the key holds no certificate now";
    EXPECT_EQ(t->VeryfyUserPin(L"135790"), 0) << "the new user PIN";
    std::list<std::wstring> serials;
    t->GetUsbkeySN(serials);
    ASSERT_EQ(serials.size(), 1u);
}

TEST_F(SoftHsm, KeyInitRefusedForAnotherInitialisationText) {
    MakeToken("QRB Key", "other1", {{"21", "rsa2048.der"}});
    CToken* t = CToken::Instance();
    EXPECT_EQ(t->KeyInit(L"135790"), 0x1003);
    EXPECT_EQ(t->VeryfyUserPin(L"123456"), 0) << "the key is as it was";
    std::wstring out;
    EXPECT_EQ(t->GetCertSn(out, 1), 0);
}

TEST_F(SoftHsm, ATokenInitialisedInTheSpareSlotArrives) {
    // SoftHSM2 reads its token folder once, at C_Initialize: a token made by
    // another process meanwhile is not seen, and no PKCS#11 call deletes
    // one. A token initialised in the spare slot through SoftHSM2 itself (the
    // same library the wrapper loaded) is the arrival it can show.
    MakeToken("QRB Key", "dunvel", {});
    CToken* t = CToken::Instance();
    ASSERT_EQ(KeyCount(t), 1u);
    void* softhsm = dlopen(kSoftHsm, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(softhsm) << "the wrapper's SoftHSM2";
    auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(dlsym(softhsm, "C_GetFunctionList"));
    CK_FUNCTION_LIST* f = nullptr;
    ASSERT_TRUE(get && get(&f) == CKR_OK);
    CK_SLOT_ID slots[8];
    CK_ULONG n = 8;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
    CK_SLOT_ID spare = 0;
    bool found = false;
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_TOKEN_INFO info = {};
        if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK && !(info.flags & CKF_TOKEN_INITIALIZED)) {
            spare = slots[i];
            found = true;
        }
    }
    ASSERT_TRUE(found);
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', 32);
    std::memcpy(label, "Second", 6);
    ASSERT_EQ(f->C_InitToken(spare, (CK_UTF8CHAR*)"dunvel", 6, label), CKR_OK);
    EXPECT_TRUE(WaitUntil([&] { return t->Tokens().size() == 2; })) << "the monitor files the new token";
    EXPECT_EQ(KeyCount(t), 2u);
    EXPECT_EQ(t->Tokens().back().label, L"Second");
    dlclose(softhsm);
}

// The spare slot is no slot to the plug-in or to any other caller of the
// wrapper; a slot list that does not fit is told so, not overrun.
TEST_F(SoftHsm, TheSpareSlotAnswersAsNoSlot) {
    MakeToken("QRB Key", "dunvel", {});
    ASSERT_EQ(KeyCount(CToken::Instance()), 1u);  // both libraries loaded and initialised
    const auto functions = [](const char* path) {
        void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        auto get = library ? reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(dlsym(library, "C_GetFunctionList"))
                           : nullptr;
        CK_FUNCTION_LIST* f = nullptr;
        if (get) get(&f);
        if (library) dlclose(library);
        return f;
    };
    CK_FUNCTION_LIST* real = functions(kSoftHsm);
    CK_FUNCTION_LIST* wrapped = functions(QRB_SOFTHSM_WRAPPER);
    ASSERT_TRUE(real && wrapped);
    CK_SLOT_ID slots[8];
    CK_ULONG n = 8;
    ASSERT_EQ(real->C_GetSlotList(CK_FALSE, slots, &n), CKR_OK);
    ASSERT_EQ(n, 2u) << "SoftHSM2's token and its spare slot";
    CK_SLOT_ID visible = 0;
    CK_ULONG one = 1;
    ASSERT_EQ(wrapped->C_GetSlotList(CK_TRUE, &visible, &one), CKR_OK);
    ASSERT_EQ(one, 1u);
    const CK_SLOT_ID spare = slots[0] == visible ? slots[1] : slots[0];
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(wrapped->C_GetSlotInfo(spare, &slotInfo), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(wrapped->C_GetTokenInfo(spare, &tokenInfo), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(wrapped->C_OpenSession(spare, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
              CKR_SLOT_ID_INVALID);
    CK_SLOT_ID none[1] = {0x5A5A};
    CK_ULONG zero = 0;
    EXPECT_EQ(wrapped->C_GetSlotList(CK_TRUE, none, &zero), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(zero, 1u);
    EXPECT_EQ(none[0], 0x5A5Au) << "nothing written into a list too short";
}

TEST_F(SoftHsm, SoftHsmWithoutTheWrapperIsRefused) {
    MakeToken("QRB Key", "dunvel", {});
    WriteModuleConfig(dir, std::string(kSoftHsm) + "\n");
    CToken* t = CToken::Instance();
    uint32_t loaded = 0, status = 0;
    t->GetModuleLoaded(&loaded);
    t->GetModuleStatus(&status);
    EXPECT_EQ(loaded, 0u) << "no auxiliary table";
    EXPECT_EQ(status, 4u) << "the module file was loaded";
    EXPECT_EQ(KeyCount(t), 0u);
}
