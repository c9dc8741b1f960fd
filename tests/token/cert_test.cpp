// Certificates of the present key by kind, and the texts formed for them.
// Runs with TZ=CST-8 (UTC+8, no daylight saving).
#include <gtest/gtest.h>

#include "facade/pellomar_win32_impl.h"
#include "token/cert_fields.h"
#include "token/token.h"
#include "vkey_fixture.h"

using namespace vkeytest;

namespace {

// One query and its whole answer: the kind asked for, the code returned and the serial number
// written, which is empty whenever the code is not 0.
struct KindAnswer {
    int kind;
    int code;
    std::wstring serial;
};

class Certificates : public ::testing::Test {
protected:
    // The key's objects, read afresh by every query. The module stays
    // initialised under the service once it has loaded it.
    void Key(const std::string& objects) {
        // The test framework builds a new fixture for each test, so t is null only at a test's
        // first call. Later calls change the description under the running service without a
        // reset.
        if (!t) VK_Reset();
        Describe("token 0\nserial CERT-KEY\n" + objects);
        t = CToken::Instance();
    }
    void ExpectKinds(const std::vector<KindAnswer>& answers) {
        for (const KindAnswer& a : answers) {
            // The count is compared with the one before the query, so the check does not depend on
            // how many sessions were open already.
            const unsigned long sessions = VK_OpenSessionCount();
            // Starting from a text that no certificate has shows that a failed query empties the
            // output instead of leaving it alone.
            std::wstring out = L"stale";
            EXPECT_EQ(t->GetCertSn(out, a.kind), a.code) << "kind " << a.kind;
            EXPECT_EQ(out, a.serial) << "kind " << a.kind;
            EXPECT_EQ(VK_OpenSessionCount(), sessions) << "a collection left a session open";
        }
    }
    CToken* t = nullptr;
};

// A certificate and its public key belong together by an equal id. The serial numbers 2048 and
// 1024 in the answers are those of these two certificates.
const char kRsa2048[] = "certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa2048.modulus\n";
const char kRsa1024[] = "certificate rsa1024.der id=22\npublic-key id=22 modulus=rsa1024.modulus\n";

}  // namespace

TEST_F(Certificates, Sm2SigningAndEncryption) {
    Key("certificate sm2-sign.der\ncertificate sm2-enc.der\n");
    // Kind 0 is SM2 signing, 3 is SM2 encryption, and -1 takes a filed certificate without naming
    // a kind, here the signing one. 0x2009 means that certificates were filed but none under the
    // kind asked for; the unknown kinds 4 and -2 get the same answer.
    ExpectKinds({{-1, 0, L"01a2"}, {0, 0, L"01a2"}, {3, 0, L"008f12"}, {1, 0x2009, L""},
                 {2, 0x2009, L""}, {4, 0x2009, L""}, {-2, 0x2009, L""}});
}

TEST_F(Certificates, BothUsagesStandUnderTwoKinds) {
    Key("certificate sm2-both.der\n");
    ExpectKinds({{0, 0, L"00"}, {3, 0, L"00"}, {-1, 0, L"00"}});
}

TEST_F(Certificates, RsaByTheModulusOfItsPublicKey) {
    Key(std::string(kRsa2048) + kRsa1024);
    // The 2048-bit key files its certificate under kind 1, the 1024-bit key under kind 2.
    ExpectKinds({{-1, 0, L"2048"}, {1, 0, L"2048"}, {2, 0, L"1024"}, {0, 0x2009, L""}});
}

// Many modules keep a certificate and its private key but no public-key
// object: the certificate's own key tells the modulus length. Where the
// key's public-key object answers, it decides.
TEST_F(Certificates, RsaWithoutItsPublicKeyObjectByTheCertificatesOwnKey) {
    const struct {
        const char* objects;
        std::vector<KindAnswer> answers;
    } cases[] = {
        {"certificate rsa2048.der id=21\n", {{-1, 0, L"2048"}, {1, 0, L"2048"}, {2, 0x2009, L""}}},
        {"certificate rsa2048.der id=21\npublic-key id=99 modulus=rsa1024.modulus\n",
         {{1, 0, L"2048"}, {2, 0x2009, L""}}},
        {"certificate rsa1024.der id=22\nprivate-key id=22\n", {{2, 0, L"1024"}, {1, 0x2009, L""}}},
        {"certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa1024.modulus\n",
         {{2, 0, L"2048"}, {1, 0x2009, L""}}},
        {"certificate rsa1024.der id=22\npublic-key id=22 modulus=rsa2048.modulus\n",
         {{1, 0, L"1024"}, {2, 0x2009, L""}}},
    };
    for (const auto& c : cases) {
        Key(c.objects);
        ExpectKinds(c.answers);
    }
}

// Only moduli of exactly 256 and 128 bytes are RSA2048 and RSA1024, from
// the public-key object or from the certificate.
TEST_F(Certificates, RsaOfOtherLengthsIsNeitherKind) {
    for (const char* objects :
         {"certificate rsa3072.der id=31\npublic-key id=31 modulus=rsa3072.modulus\n",
          "certificate rsa4096.der id=41\npublic-key id=41 modulus=rsa4096.modulus\n",
          "certificate rsa3072.der id=31\n", "certificate rsa4096.der id=41\n"}) {
        Key(objects);
        ExpectKinds({{1, 0x2016, L""}, {2, 0x2016, L""}, {-1, 0x2016, L""}});
        Key(std::string(objects) + kRsa2048 + kRsa1024);
        ExpectKinds({{1, 0, L"2048"}, {2, 0, L"1024"}});
    }
}

TEST_F(Certificates, Sm2NonRepudiationSignsAndDataEnciphermentEncrypts) {
    Key("certificate sm2-nonrep.der\n");
    ExpectKinds({{0, 0, L"4e52"}, {3, 0x2009, L""}, {-1, 0, L"4e52"}});
    Key("certificate sm2-dataenc.der\n");
    ExpectKinds({{3, 0, L"0de0"}, {0, 0x2009, L""}, {-1, 0, L"0de0"}});
}

TEST_F(Certificates, TheLaterOfTwoOfOneKindWins) {
    // Both certificates carry id 21 and so share one public key and land in kind 1, where serial
    // 0b20 replaces 2048.
    Key(std::string(kRsa2048) + "certificate rsa2048-b.der id=21\n");
    ExpectKinds({{1, 0, L"0b20"}});
}

TEST_F(Certificates, Sm2WithoutKeyUsageIsNotFiled) {
    Key("certificate sm2-noku.der\n");
    ExpectKinds({{-1, 0x2016, L""}, {0, 0x2016, L""}});
}

TEST_F(Certificates, EmptyAndUndecodableCertificatesAreSkipped) {
    // The bad and the empty certificate stand between good ones, so the answers also show that the
    // collection goes on after each of them.
    Key(std::string("certificate sm2-sign.der\ncertificate bad.der\n") + kRsa2048 +
        "certificate hex:\n" + kRsa1024);
    ExpectKinds({{0, 0, L"01a2"}, {1, 0, L"2048"}, {2, 0, L"1024"}});
    Key("certificate bad.der\ncertificate hex:\n");
    ExpectKinds({{-1, 0x2016, L""}});
}

TEST_F(Certificates, NoKeyOrTwoKeys) {
    Key("certificate sm2-sign.der\npresent no\n");
    std::wstring out = L"stale";
    EXPECT_EQ(t->GetCertSn(out, -1), 0x1003);
    EXPECT_EQ(t->GetCertDN(out, -1), 0x1003);
    EXPECT_EQ(out, L"");
    // The second key holds no certificate, yet its presence alone makes the query fail: exactly
    // one key must be present.
    Describe("token 0\nserial A\ncertificate sm2-sign.der\ntoken 1\nserial B\n");
    for (auto get : {&CToken::GetCertDN, &CToken::GetCertSn, &CToken::GetCertBeginDate,
                     &CToken::GetCertEndDate}) {
        out = L"stale";
        EXPECT_EQ((t->*get)(out, -1), 0x1003);
        EXPECT_EQ(out, L"");
    }
    // In the same state the facade returns 0 for the subject, where the service gives 0x1003, but
    // passes the serial number's code through. A caller of the facade cannot tell from the
    // subject's code that the key is missing.
    CPellomarWin32Impl facade;
    EXPECT_EQ(facade.GetCertDN(out, -1), 0);
    EXPECT_EQ(facade.GetCertSn(out, -1), 0x1003);
}

// More certificate objects than one search step asks for, from a module that
// fills each step and from one that gives a handle a step: every one is
// seen, in the table and by the queries (the signing one is the last). A
// module that fills each step is asked in few steps, not one a certificate
// (a real key is slow to answer each). A module that reports more handles
// than it was asked for has that step's handles left alone: none is filed.
TEST_F(Certificates, EveryObjectOfALongSearch) {
    std::string objects;
    for (int i = 0; i < 39; ++i) objects += "certificate sm2-enc.der\n";
    objects += "certificate sm2-sign.der\n";
    const struct {
        const char* mode;
        size_t filed;
        std::vector<KindAnswer> kinds;
        unsigned long maxSteps;  // C_FindObjects calls of one query
    } cases[] = {
        {"", 40, {{0, 0, L"01a2"}, {3, 0, L"008f12"}}, 3},
        {"find-one", 40, {{0, 0, L"01a2"}, {3, 0, L"008f12"}}, 41},
        {"find-overcount", 0, {{0, 0x2016, L""}, {3, 0x2016, L""}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CToken::Shutdown(false);
        VK_Reset();
        if (*c.mode) VK_SetHostile(c.mode, 1, 0);
        Describe("token 0\nserial CERT-KEY\n" + objects);
        t = CToken::Instance();
        const std::list<TokenRecord> table = t->Tokens();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table.front().certificates.size(), c.filed);
        ExpectKinds(c.kinds);
        VK_ResetCallCounts();
        std::wstring out;
        t->GetCertSn(out, 0);
        EXPECT_LE(VK_CallCount("C_FindObjects"), c.maxSteps);
        if (*c.mode) VK_SetHostile(c.mode, 0, 0);
    }
}

TEST_F(Certificates, FailuresInsideTheCollection) {
    Key("certificate sm2-sign.der\n");
    std::wstring out;
    // Each of the next two queries meets one of the two failures. The same failed open is 0x2009
    // from the subject query and 0x1003 from the serial number query.
    ASSERT_EQ(VK_FailCalls("C_OpenSession", 0, 2, CKR_DEVICE_ERROR), 0);
    EXPECT_EQ(t->GetCertDN(out, -1), 0x2009);
    EXPECT_EQ(t->GetCertSn(out, -1), 0x1003);
    ASSERT_EQ(VK_FailCalls("C_FindObjectsInit", 0, 1, CKR_DEVICE_ERROR), 0);
    EXPECT_EQ(t->GetCertSn(out, -1), 0x2016) << "a search that does not start files nothing";
    ASSERT_EQ(VK_FailCalls("C_FindObjects", 0, 1, CKR_DEVICE_ERROR), 0);
    EXPECT_EQ(t->GetCertSn(out, -1), 0x2016);
    // The session is closed even when the search in it failed. The query after this one succeeds,
    // so an earlier failure is not remembered.
    EXPECT_EQ(VK_OpenSessionCount(), 0u);
    EXPECT_EQ(t->GetCertSn(out, -1), 0);
}

TEST_F(Certificates, FieldsOfTheFiledCertificate) {
    Key("certificate nospace.der\n");
    std::wstring out;
    ASSERT_EQ(t->GetCertDN(out, 0), 0);
    EXPECT_EQ(out, L"CN=TestUser, O=TestOrg, C=CN") << "reverse order of the encoding";
    const std::list<TokenRecord> table = t->Tokens();
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.front().certificates.size(), 1u);
    EXPECT_EQ(table.front().certificates.front().subject, L"CN=TestUser, O=TestOrg, C=CN")
        << "the token table's subject";
    ASSERT_EQ(t->GetCertBeginDate(out, 0), 0);
    // Midnight UTC, written as local time at UTC+8.
    EXPECT_EQ(out, L"20260101080000");
    ASSERT_EQ(t->GetCertEndDate(out, 0), 0);
    EXPECT_EQ(out, L"20301231235959") << "2030-12-31 15:59:59 UTC at UTC+8";
}

TEST_F(Certificates, DatesOutsideTheRuntimesRangeStillFormText) {
    Key("certificate far-future.der\ncertificate sm2-enc.der\n");
    std::wstring out;
    ASSERT_EQ(t->GetCertEndDate(out, 0), 0);
    // Midnight UTC plus eight hours: the shift to local time still applies in the year 3001.
    EXPECT_EQ(out, L"30010101080000");
    ASSERT_EQ(t->GetCertBeginDate(out, 0), 0);
    EXPECT_EQ(out, L"19700101080000") << "a year before 1900 is the epoch";
    ASSERT_EQ(t->GetCertSn(out, 3), 0) << "the other certificates go on";
    EXPECT_EQ(out, L"008f12");
}

TEST(CertFields, SerialNumbersMostSignificantFirst) {
    const struct {
        std::vector<unsigned char> mostFirst;
        std::wstring text;
    } cases[] = {{{0x01, 0xA2}, L"01a2"}, {{0x00, 0x8F, 0x12}, L"008f12"}, {{0x00}, L"00"}};
    for (const auto& c : cases) {
        // CryptoAPI integer blobs hold the least significant byte first, so the readable order is
        // reversed to build one. The text must turn it back and keep leading zero bytes: 12 8F 00
        // gives 008f12.
        std::vector<unsigned char> leastFirst(c.mostFirst.rbegin(), c.mostFirst.rend());
        CRYPT_INTEGER_BLOB blob = {static_cast<DWORD>(leastFirst.size()), leastFirst.data()};
        EXPECT_EQ(FormatCertSerial(blob), c.text);
    }
    std::vector<unsigned char> seventy(70);
    std::wstring expected;
    // The most significant byte, at index 69, is 1 and the least significant, at index 0, is 70.
    // The text expected below runs from 01 to 40 in hex, so bytes 65 to 70 are the ones dropped.
    for (int i = 0; i < 70; ++i) seventy[69 - i] = static_cast<unsigned char>(i + 1);
    for (int i = 0; i < 64; ++i) {
        wchar_t hex[3];
        swprintf(hex, 3, L"%02x", i + 1);
        expected += hex;
    }
    CRYPT_INTEGER_BLOB blob = {70, seventy.data()};
    EXPECT_EQ(FormatCertSerial(blob), expected) << "the 64 most significant bytes";
}

TEST_F(Certificates, SeventyByteSerialFromACertificate) {
    // The certificate has no id and the key an empty one; they still pair, or kind 1 would have no
    // certificate.
    Key("certificate long-serial.der\npublic-key id= modulus=rsa2048.modulus\n");
    std::wstring out;
    ASSERT_EQ(t->GetCertSn(out, 1), 0);
    // 64 bytes at two hex digits each, the same limit as for a blob formatted directly.
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out.substr(0, 8), L"11020304");
}

TEST(CertFields, SubjectWithSpacesAsThePlatformFormsIt) {
    // The point here is the platform's own text for a spaced subject, which
    // Windows and Wine write differently (see TestUserSubjects).
    VK_Reset();
    Describe("token 0\nserial S\ncertificate sm2-sign.der\n");
    std::wstring dn;
    ASSERT_EQ(CToken::Instance()->GetCertDN(dn, 0), 0);
    EXPECT_TRUE(IsTestUserSubject(dn)) << std::string(dn.begin(), dn.end());
    std::list<TokenRecord> table = CToken::Instance()->Tokens();
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.front().certificates.size(), 1u);
    // The token table keeps its own subject text, so it is checked apart from the query's answer.
    const std::wstring& recorded = table.front().certificates.front().subject;
    EXPECT_TRUE(IsTestUserSubject(recorded)) << std::string(recorded.begin(), recorded.end());
}

TEST(CertFields, DatesBefore1900AreTheEpoch) {
    SYSTEMTIME st = {};
    st.wYear = 1850;
    st.wMonth = 6;
    st.wDay = 1;
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // The epoch is midnight UTC, hence 08:00 at UTC+8.
    EXPECT_EQ(FormatCertDate(ft), L"19700101080000");
}

TEST(CertFields, Sm2IsRecognisedByTheOidPrefix) {
    EXPECT_TRUE(IsSm2SignatureOid("1.2.156.10197.1.501"));
    // Only the start is compared, so a longer last number passes too, while a text shorter than
    // the prefix does not.
    EXPECT_TRUE(IsSm2SignatureOid("1.2.156.10197.1.5011"));
    EXPECT_FALSE(IsSm2SignatureOid("1.2.156.10197.1.50"));
    EXPECT_FALSE(IsSm2SignatureOid("1.2.840.113549.1.1.11"));
    EXPECT_FALSE(IsSm2SignatureOid(nullptr));
}
