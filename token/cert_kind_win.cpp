// What the Windows certificate services tell about a certificate for its
// filing by kind.
#include "token/cert_kind.h"

#include <cstring>

#include "token/cert_fields.h"

bool IsSm2Certificate(const CertInfo* info) {
    return IsSm2SignatureOid(info->SignatureAlgorithm.pszObjId);
}

CK_ULONG CertificateRsaModulusBytes(const CertInfo* info) {
    const CERT_PUBLIC_KEY_INFO& key = info->SubjectPublicKeyInfo;
    if (!key.Algorithm.pszObjId || std::strcmp(key.Algorithm.pszObjId, szOID_RSA_RSA) != 0) return 0;
    const DWORD bits = CertGetPublicKeyLength(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                              const_cast<CERT_PUBLIC_KEY_INFO*>(&key));
    // Rounds up to whole bytes, so 2041 to 2048 bits all give 256, and a failed length query,
    // which answers 0, gives 0.
    return (bits + 7) / 8;
}

// Writes *usage only on success. False covers a certificate without the extension as well as a
// failed query, and usage bits beyond the first byte are not reported.
bool CertKeyUsageByte(const CertInfo* info, unsigned char* usage) {
    BYTE first = 0;
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, const_cast<CERT_INFO*>(info),
                                 &first, 1))
        return false;
    *usage = first;
    return true;
}
