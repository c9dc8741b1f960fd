// The texts script receives for a certificate, from OpenSSL's decoding.
#include "token/cert_fields.h"

#include <openssl/x509.h>

#include "native/platform/cert_serial.h"
#include "native/platform/local_date.h"
#include "token/cert_record.h"

// The serial is cut to its first 64 bytes. Both dates go through FormatCertDate, so one before
// 1900 reads as the epoch, unlike in MakeCertRecord. An unlisted field gives an empty text.
std::wstring FormCertField(const CertInfo* info, CertField field) {
    switch (field) {
        case CertField::SerialHex: return CertSerialHex(info, kMaxScriptSerialBytes);
        case CertField::Subject: return SubjectText(info);
        case CertField::NotBefore: return FormatCertDate(X509_get0_notBefore(info));
        case CertField::NotAfter: return FormatCertDate(X509_get0_notAfter(info));
    }
    return std::wstring();
}
