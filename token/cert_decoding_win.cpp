// Certificate decoding by the Windows certificate services.
#include "token/decoded_cert.h"

// Empty or oversized input gives an empty DecodedCert, as does DER the services reject; a decoded
// context carries CertFreeCertificateContext along for its release.
DecodedCert DecodeCertificate(const std::vector<unsigned char>& der) {
    if (der.empty() || der.size() > 0x7FFFFFFF) return DecodedCert();
    PCCERT_CONTEXT decoded = CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    return decoded ? DecodedCert(decoded, CertFreeCertificateContext) : DecodedCert();
}
