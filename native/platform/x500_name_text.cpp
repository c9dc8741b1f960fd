/*
 * Writes an OpenSSL name as one line of text. X500NameText walks the entries in encoded order,
 * groups those of one relative name, and joins the groups from last to first. For each attribute,
 * DottedOid and X500KeyName give the key, while ValueText and X500QuotedValue give the value.
 * Nothing is kept between calls, and the name is only read.
 */
#include "native/platform/x500_name_text.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <vector>

#include "text/text_convert.h"
#include "token/cert_record.h"

namespace {

struct X500Key {
    const char* oid;
    const wchar_t* key;
};

// The keys CertNameToStr and CertStrToName share.
const X500Key kX500Keys[] = {
    {"2.5.4.3", L"CN"},           {"2.5.4.4", L"SN"},
    {"2.5.4.5", L"SERIALNUMBER"}, {"2.5.4.6", L"C"},
    {"2.5.4.7", L"L"},            {"2.5.4.8", L"S"},
    {"2.5.4.9", L"STREET"},       {"2.5.4.10", L"O"},
    {"2.5.4.11", L"OU"},          {"2.5.4.12", L"T"},
    {"2.5.4.13", L"Description"}, {"2.5.4.17", L"PostalCode"},
    {"2.5.4.18", L"POBox"},       {"2.5.4.20", L"Phone"},
    {"2.5.4.24", L"X21Address"},  {"2.5.4.42", L"G"},
    {"2.5.4.43", L"I"},           {"2.5.4.46", L"dnQualifier"},
    {"1.2.840.113549.1.9.1", L"E"}, {"0.9.2342.19200300.100.1.25", L"DC"},
};

bool IsWhiteSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

bool NeedsQuotes(const std::wstring& value) {
    // The empty test must come first: front() and back() are undefined on an empty string.
    if (value.empty() || IsWhiteSpace(value.front()) || IsWhiteSpace(value.back())) return true;
    return value.find_first_of(L",+=\"\r\n<>#;") != std::wstring::npos;
}

std::string DottedOid(const ASN1_OBJECT* object) {
    char text[128] = {};
    const int n = OBJ_obj2txt(text, sizeof(text), object, 1);
    if (n <= 0) return std::string();
    // OBJ_obj2txt returns the full length without the terminator, even when the text was cut to
    // fit. So 127 still fits in text, while 128 or more needs the second call, with one byte added
    // for the terminator.
    if (n < static_cast<int>(sizeof(text))) return std::string(text);
    std::vector<char> longer(static_cast<size_t>(n) + 1, '\0');
    OBJ_obj2txt(longer.data(), n + 1, object, 1);
    return std::string(longer.data());
}

// A string value in Unicode; any other type as '#' and the hex digits of its
// encoding.
std::wstring ValueText(const ASN1_STRING* value) {
    switch (ASN1_STRING_type(value)) {
        case V_ASN1_UTF8STRING: case V_ASN1_PRINTABLESTRING: case V_ASN1_IA5STRING:
        case V_ASN1_T61STRING: case V_ASN1_BMPSTRING: case V_ASN1_UNIVERSALSTRING:
        case V_ASN1_NUMERICSTRING: case V_ASN1_VISIBLESTRING: {
            unsigned char* utf8 = nullptr;
            const int n = ASN1_STRING_to_UTF8(&utf8, value);
            // A failed conversion becomes an empty value, which X500QuotedValue then shows as a
            // pair of quotes.
            if (n < 0) return std::wstring();
            const std::wstring text = ToWide(std::string(reinterpret_cast<char*>(utf8), n), CP_UTF8);
            // OpenSSL allocated this buffer, so its own free must release it, once the text is
            // copied out.
            OPENSSL_free(utf8);
            return text;
        }
        default: {
            const unsigned char* bytes = ASN1_STRING_get0_data(value);
            return L"#" + ToHexLower(bytes, static_cast<size_t>(ASN1_STRING_length(value)));
        }
    }
}

}  // namespace

std::wstring X500KeyName(const std::string& dottedOid) {
    for (const X500Key& k : kX500Keys)
        if (dottedOid == k.oid) return k.key;
    return L"OID." + ToWide(dottedOid, CP_UTF8);
}

std::wstring X500QuotedValue(const std::wstring& value) {
    if (!NeedsQuotes(value)) return value;
    std::wstring quoted = L"\"";
    for (wchar_t c : value) {
        // The inner quote is written twice, so a"b comes out as "a""b".
        if (c == L'"') quoted += L'"';
        quoted += c;
    }
    return quoted + L"\"";
}

std::wstring X500NameText(const X509_NAME* name) {
    const int count = X509_NAME_entry_count(name);
    // Entries in encoded order, each with the number of its relative name.
    std::vector<std::vector<std::wstring>> rdns;
    int lastSet = -1;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // A changed set number starts a new relative name: entries numbered 0, 1, 1, 2 give three
        // groups, the middle one with two attributes. This relies on the entries of one set
        // standing next to each other.
        if (rdns.empty() || set != lastSet) rdns.emplace_back();
        lastSet = set;
        rdns.back().push_back(X500KeyName(DottedOid(X509_NAME_ENTRY_get_object(entry))) + L"=" +
                              X500QuotedValue(ValueText(X509_NAME_ENTRY_get_data(entry))));
    }
    std::wstring text;
    // Only the groups are reversed, not the attributes inside them: C=DE, then O=X with OU=Y, then
    // CN=Z reads "CN=Z, O=X + OU=Y, C=DE".
    for (auto rdn = rdns.rbegin(); rdn != rdns.rend(); ++rdn) {
        if (!text.empty()) text += L", ";
        for (size_t k = 0; k < rdn->size(); ++k) text += (k ? L" + " : L"") + (*rdn)[k];
    }
    return text;
}
