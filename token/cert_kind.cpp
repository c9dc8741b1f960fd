/*
 * Decides under which kinds a certificate is filed. ClassifyCertificate asks IsSm2Certificate
 * first: an SM2 certificate goes to Sm2Kinds, which reads its key usage, and any other is judged
 * by an RSA modulus length, the caller's or else the certificate's own. The answer is a set of
 * kind bits, with the reason in why when no bit is set.
 */
#include "token/cert_kind.h"

#include <cstring>

#include "token/cert_fields.h"

namespace {
// Modulus lengths of the RSA kinds, in bytes.
const CK_ULONG kRsa2048ModulusBytes = 256;
const CK_ULONG kRsa1024ModulusBytes = 128;

CertKinds Sm2Kinds(const CERT_INFO* info) {
    CertKinds k;
    BYTE usage = 0;
    // A missing extension and a failed query both return false here, so both end as Sm2NoKeyUsage.
    // One byte is enough, as the four usages tested below lie in the first.
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                 const_cast<CERT_INFO*>(info), &usage, 1)) {
        k.why = CertUnfiled::Sm2NoKeyUsage;
        return k;
    }
    // The two tests are independent, so one certificate can stand under both SM2 kinds: usage
    // 0xA0, signature and key encipherment, sets both bits.
    if (usage & (CERT_KEY_ENCIPHERMENT_KEY_USAGE | CERT_DATA_ENCIPHERMENT_KEY_USAGE))
        k.kinds |= 1u << CertKindSM2Enc;
    if (usage & (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE))
        k.kinds |= 1u << CertKindSM2Sign;
    if (!k.kinds) k.why = CertUnfiled::Sm2OtherKeyUsage;
    return k;
}
}  // namespace

bool IsSm2Certificate(const CERT_INFO* info) {
    return IsSm2SignatureOid(info->SignatureAlgorithm.pszObjId);
}

CK_ULONG CertificateRsaModulusBytes(const CERT_INFO* info) {
    const CERT_PUBLIC_KEY_INFO& key = info->SubjectPublicKeyInfo;
    if (!key.Algorithm.pszObjId || std::strcmp(key.Algorithm.pszObjId, szOID_RSA_RSA) != 0) return 0;
    const DWORD bits = CertGetPublicKeyLength(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                              const_cast<CERT_PUBLIC_KEY_INFO*>(&key));
    // Rounds up to whole bytes: 2048 bits give 256 and 1023 give 128. A length of 0, the answer on
    // failure, stays 0.
    return (bits + 7) / 8;
}

CertKinds ClassifyCertificate(const CERT_INFO* info, CK_ULONG modulusFromKeyObject) {
    if (IsSm2Certificate(info)) return Sm2Kinds(info);
    CertKinds k;
    k.modulusBytes = modulusFromKeyObject;
    if (!k.modulusBytes) {
        // Many modules keep a certificate and its private key but no
        // public-key object: the certificate's own key tells the length.
        k.modulusBytes = CertificateRsaModulusBytes(info);
        k.modulusFromCertificate = k.modulusBytes != 0;
    }
    // Only exact lengths are filed: a 3072-bit key has 384 bytes and ends as RsaOtherLength.
    if (k.modulusBytes == kRsa2048ModulusBytes)
        k.kinds = 1u << CertKindRSA2048;
    else if (k.modulusBytes == kRsa1024ModulusBytes)
        k.kinds = 1u << CertKindRSA1024;
    else
        k.why = k.modulusBytes ? CertUnfiled::RsaOtherLength : CertUnfiled::NoRsaKey;
    return k;
}

const char* CertKindName(int kind) {
    switch (kind) {
        case CertKindSM2Sign: return "SM2Sign";
        case CertKindRSA2048: return "RSA2048";
        case CertKindRSA1024: return "RSA1024";
        case CertKindSM2Enc: return "SM2Enc";
        default: return "";
    }
}
