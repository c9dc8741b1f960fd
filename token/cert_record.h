// Decoding a certificate object's value into the texts of a CertRecord.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "token/token_records.h"

// Owns a decoded certificate.
class CertContext {
public:
    CertContext(const unsigned char* der, size_t length);
    ~CertContext() {
        if (m_context) CertFreeCertificateContext(m_context);
    }
    CertContext(const CertContext&) = delete;
    CertContext& operator=(const CertContext&) = delete;
    PCCERT_CONTEXT get() const { return m_context; }

private:
    PCCERT_CONTEXT m_context;
};

// 2n lower-case hex digits, high nibble first.
std::wstring ToHexLower(const unsigned char* bytes, size_t n);
// The subject in X.500 form, reverse order (CN first); empty when none.
std::wstring SubjectText(const CERT_INFO* info);
// Fills the texts of a record from its encoded bytes; 0 or 0x2011 when
// the bytes do not decode.
int ParseCertificate(CertRecord& record);
