#include "token/cert_kind.h"

namespace {
// Modulus lengths of the RSA kinds, in bytes.
const CK_ULONG kRsa2048ModulusBytes = 256;
const CK_ULONG kRsa1024ModulusBytes = 128;
// Bits of the key usage extension's first byte (X.509: bit 0 is 0x80).
const unsigned char kDigitalSignatureUsage = 0x80;
const unsigned char kNonRepudiationUsage = 0x40;
const unsigned char kKeyEnciphermentUsage = 0x20;
const unsigned char kDataEnciphermentUsage = 0x10;

CertKinds Sm2Kinds(const CertInfo* info) {
    CertKinds k;
    unsigned char usage = 0;
    if (!CertKeyUsageByte(info, &usage)) {
        k.why = CertUnfiled::Sm2NoKeyUsage;
        return k;
    }
    if (usage & (kKeyEnciphermentUsage | kDataEnciphermentUsage)) k.kinds |= 1u << CertKindSM2Enc;
    if (usage & (kDigitalSignatureUsage | kNonRepudiationUsage)) k.kinds |= 1u << CertKindSM2Sign;
    if (!k.kinds) k.why = CertUnfiled::Sm2OtherKeyUsage;
    return k;
}
}  // namespace

CertKinds ClassifyCertificate(const CertInfo* info, CK_ULONG modulusFromKeyObject) {
    if (IsSm2Certificate(info)) return Sm2Kinds(info);
    CertKinds k;
    k.modulusBytes = modulusFromKeyObject;
    if (!k.modulusBytes) {
        // Many modules keep a certificate and its private key but no
        // public-key object: the certificate's own key tells the length.
        k.modulusBytes = CertificateRsaModulusBytes(info);
        k.modulusFromCertificate = k.modulusBytes != 0;
    }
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
