// A decoded certificate, as the platform's certificate decoding gives it:
// part of the platform seam. Windows: the certificate services' context
// (CertCreateCertificateContext) and its CERT_INFO; elsewhere OpenSSL's X509
// (native/platform/). The decoding, the texts script receives
// (token/cert_fields.h, token/cert_record.h) and what the kinds are decided
// by (token/cert_kind.h) take a CertInfo.
#pragma once

#include <memory>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>
typedef CERT_INFO CertInfo;
// Freed with its last owner (one certificate may stand under two kinds).
typedef std::shared_ptr<const CERT_CONTEXT> DecodedCert;
inline const CertInfo* InfoOf(const DecodedCert& cert) { return cert->pCertInfo; }
#else
typedef struct x509_st CertInfo;  // OpenSSL's X509
typedef std::shared_ptr<const CertInfo> DecodedCert;
inline const CertInfo* InfoOf(const DecodedCert& cert) { return cert.get(); }
#endif

// Null when the bytes are empty or do not decode.
DecodedCert DecodeCertificate(const std::vector<unsigned char>& der);
