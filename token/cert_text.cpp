// The certificate texts that need no platform: hex digits and the SM2
// signature identifier.
#include <cstring>

#include "token/cert_fields.h"
#include "token/cert_record.h"

bool IsSm2SignatureOid(const char* oid) {
    static const char kSm2WithSm3[] = "1.2.156.10197.1.501";
    return oid && std::strncmp(oid, kSm2WithSm3, sizeof(kSm2WithSm3) - 1) == 0;
}

std::wstring ToHexLower(const unsigned char* bytes, size_t n) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}
