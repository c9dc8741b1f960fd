// How a certificate of the key is filed for the certificate methods: the
// kinds it stands under (SM2Sign, RSA2048, RSA1024, SM2Enc), or why it
// stands under none. The one place that decides it: the certificate
// queries file by it, and the diagnosis shows it.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "token/cryptoki.h"
#include "token/token_codes.h"

// Why a certificate stands under no kind.
enum class CertUnfiled {
    None,               // it is filed
    Sm2NoKeyUsage,      // SM2 without a key usage extension
    Sm2OtherKeyUsage,   // SM2 allowing neither signature nor encipherment
    NoRsaKey,           // not SM2, and neither a public-key object nor the
                        // certificate itself gives an RSA modulus
    RsaOtherLength,     // an RSA modulus of neither 256 nor 128 bytes
};

struct CertKinds {
    unsigned kinds = 0;  // bit (1 << CertKind) for each kind
    CertUnfiled why = CertUnfiled::None;
    CK_ULONG modulusBytes = 0;  // the RSA modulus length that decided, 0 for SM2
    bool modulusFromCertificate = false;  // taken from the certificate's own key
    bool Has(int kind) const { return (kinds >> kind) & 1u; }
};

// SM2-signed (1.2.156.10197.1.501...): filed by its key usage alone.
bool IsSm2Certificate(const CERT_INFO* info);
// The modulus length in bytes of the certificate's own RSA public key
// (SubjectPublicKeyInfo), or 0 when its key is no RSA key.
CK_ULONG CertificateRsaModulusBytes(const CERT_INFO* info);
// modulusFromKeyObject: the length the public-key object of the
// certificate's CKA_ID answers (0 when there is none); it decides where it
// answers, else the certificate's own key does. Not used for SM2.
CertKinds ClassifyCertificate(const CERT_INFO* info, CK_ULONG modulusFromKeyObject);
// "SM2Sign", "RSA2048", "RSA1024", "SM2Enc"; "" for any other code.
const char* CertKindName(int kind);
