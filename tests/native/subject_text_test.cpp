// The subject text of the Linux build against Microsoft's quoting rule and
// the table the Windows build is held to under Wine (common/subject_cases.h),
// and the fixtures' certificates as the Windows suite reads them.
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "../common/subject_cases.h"
#include "native/platform/x500_name_text.h"
#include "native_key.h"
#include "token/cert_record.h"
#include "token/decoded_cert.h"

namespace {

std::wstring NameText(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (!name) return L"<undecodable>";
    const std::wstring text = X500NameText(name);
    X509_NAME_free(name);
    return text;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SubjectText, TheTableOfNames) {
    for (const subjectcases::Case& c : subjectcases::Cases())
        EXPECT_EQ(NameText(subjectcases::EncodeName(c)), c.text);
}

TEST(SubjectText, QuotingRuleValueByValue) {
    const struct {
        const wchar_t* value;
        const wchar_t* shown;
    } cases[] = {
        {L"plain", L"plain"},           {L"inner space", L"inner space"},
        {L"two  spaces", L"two  spaces"}, {L"", L"\"\""},
        {L" x", L"\" x\""},             {L"x\t", L"\"x\t\""},
        {L"\"", L"\"\"\"\""},           {L"a\rb", L"\"a\rb\""},
        {L"a\\nb", L"a\\nb"},           {L"a/b", L"a/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(X500QuotedValue(c.value), c.shown) << "[" << c.value << "]";
    for (const wchar_t* special : {L",", L"+", L"=", L"<", L">", L"#", L";", L"\n"}) {
        const std::wstring value = std::wstring(L"a") + special + L"b";
        EXPECT_EQ(X500QuotedValue(value), L"\"" + value + L"\"") << "[" << value << "]";
    }
}

TEST(SubjectText, KeyNames) {
    EXPECT_EQ(X500KeyName("2.5.4.3"), L"CN");
    EXPECT_EQ(X500KeyName("2.5.4.8"), L"S");
    EXPECT_EQ(X500KeyName("1.2.840.113549.1.9.1"), L"E");
    EXPECT_EQ(X500KeyName("2.5.4.99"), L"OID.2.5.4.99");
}

TEST(SubjectText, FixtureCertificatesAsTheWindowsSuiteReadsThem) {
    const struct {
        const char* file;
        const wchar_t* subject;
        const wchar_t* display;
    } cases[] = {
        {"nospace.der", L"CN=TestUser, O=TestOrg, C=CN", L"TestUser"},
        {"sm2-sign.der", L"CN=Test User, O=Test Org, C=CN", L"Test User"},
        {"rsa2048.der", L"CN=Test User, O=Test Org, C=CN", L"Test User"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> der = ReadFile(nativetest::FixtureDir() + "/" + c.file);
        const DecodedCert cert = DecodeCertificate(der);
        ASSERT_TRUE(cert) << c.file;
        EXPECT_EQ(SubjectText(InfoOf(cert)), c.subject) << c.file;
        const CertRecord record = MakeCertRecord(der, cert);
        EXPECT_EQ(record.subject, c.subject) << c.file;
        EXPECT_EQ(record.displayName, c.display) << c.file;
    }
    EXPECT_FALSE(DecodeCertificate(ReadFile(nativetest::FixtureDir() + "/bad.der")));
    EXPECT_FALSE(DecodeCertificate({}));
}
