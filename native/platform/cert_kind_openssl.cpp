// What OpenSSL tells about a certificate for its filing by kind.
#include "token/cert_kind.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "token/cert_fields.h"

bool IsSm2Certificate(const CertInfo* info) {
    // The signature algorithm the signed part names, as the Windows build
    // reads it (CERT_INFO.SignatureAlgorithm).
    const X509_ALGOR* algorithm = X509_get0_tbs_sigalg(info);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    char text[128] = {};
    if (!oid || OBJ_obj2txt(text, sizeof(text), oid, 1) <= 0) return false;
    return IsSm2SignatureOid(text);
}

CK_ULONG CertificateRsaModulusBytes(const CertInfo* info) {
    X509_PUBKEY* key = X509_get_X509_PUBKEY(info);
    ASN1_OBJECT* algorithm = nullptr;
    if (!key || !X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, key) ||
        OBJ_obj2nid(algorithm) != NID_rsaEncryption)
        return 0;
    const EVP_PKEY* rsa = X509_PUBKEY_get0(key);
    const int bits = rsa ? EVP_PKEY_get_bits(rsa) : 0;
    return bits > 0 ? (static_cast<CK_ULONG>(bits) + 7) / 8 : 0;
}

bool CertKeyUsageByte(const CertInfo* info, unsigned char* usage) {
    X509* cert = const_cast<X509*>(info);  // X509_get_key_usage caches the extensions
    if (!(X509_get_extension_flags(cert) & EXFLAG_KUSAGE)) return false;
    *usage = static_cast<unsigned char>(X509_get_key_usage(cert) & 0xFF);
    return true;
}
