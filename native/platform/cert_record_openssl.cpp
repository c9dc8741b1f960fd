// The token table's certificate record, from OpenSSL's decoding.
#include "token/cert_record.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "native/platform/cert_serial.h"
#include "native/platform/local_date.h"
#include "native/platform/x500_name_text.h"
#include "text/text_convert.h"

namespace {

std::wstring Utf8Text(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0) return std::wstring();
    const std::wstring text = ToWide(std::string(reinterpret_cast<char*>(utf8), n), CP_UTF8);
    OPENSSL_free(utf8);
    return text;
}

// The name Windows shows for a certificate (CERT_NAME_SIMPLE_DISPLAY_TYPE):
// the subject's first common name, else organisational unit, else
// organisation, else e-mail address; else the first e-mail name of the
// subject's alternative names; else none.
std::wstring DisplayName(const CertInfo* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                    NID_pkcs9_emailAddress}) {
        const int at = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (at >= 0) return Utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    }
    std::wstring mail;
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_EMAIL) {
            mail = Utf8Text(name->d.rfc822Name);
            break;
        }
    }
    GENERAL_NAMES_free(names);
    return mail;
}

// The token table's date texts (GetCertEndDateBySN): local time on that
// date; a date before 1900 keeps its own fields here, where the script's
// text gives the epoch.
std::wstring RecordDate(const ASN1_TIME* utc) {
    struct tm local = {};
    return LocalTimeOf(utc, &local) ? DateDigits(local) : std::wstring();
}

}  // namespace

std::wstring SubjectText(const CertInfo* info) { return X500NameText(X509_get_subject_name(info)); }

CertRecord MakeCertRecord(const std::vector<unsigned char>& der, const DecodedCert& cert) {
    CertRecord record;
    const CertInfo* info = InfoOf(cert);
    record.displayName = DisplayName(info);
    record.subject = SubjectText(info);
    record.serialHex = CertSerialHex(info);
    record.notBefore = RecordDate(X509_get0_notBefore(info));
    record.notAfter = RecordDate(X509_get0_notAfter(info));
    record.encoded = der;
    return record;
}
