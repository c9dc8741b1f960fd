/*
 * Encodes the serial as a DER INTEGER and prints the bytes after its header.
 */
#include "native/platform/cert_serial.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "token/cert_record.h"

std::wstring CertSerialHex(const CertInfo* cert, size_t maxBytes) {
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &der);
    if (n < 2) {
        OPENSSL_free(der);
        return std::wstring();
    }
    // Past the tag and the length (short form, or long form 0x8N + N bytes).
    size_t at = 2;
    // 02 02 00 8F has a short length, so at stays 2 and the text is "008f"; 02 81 80 has one
    // length byte more, so at becomes 3.
    if (der[1] & 0x80) at += der[1] & 0x7F;
    std::wstring hex;
    if (at <= static_cast<size_t>(n)) {
        size_t count = static_cast<size_t>(n) - at;
        if (count > maxBytes) count = maxBytes;
        hex = ToHexLower(der + at, count);
    }
    OPENSSL_free(der);
    return hex;
}
