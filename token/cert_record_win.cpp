#include "token/cert_record.h"

#include <algorithm>
#include <vector>

#include "text/text_convert.h"
#include "token/cert_fields.h"

namespace {

std::wstring DisplayName(PCCERT_CONTEXT context) {
    // One call for a usual name; the measured two for a longer one.
    wchar_t usual[256];
    const DWORD written = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, usual, 256);
    if (written >= 1 && written < 256) return std::wstring(usual);
    DWORD n = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::vector<wchar_t> buffer(n + 1, L'\0');
    CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer.data(), n);
    return std::wstring(buffer.data());
}

// The token table's date texts (GetCertEndDateBySN): local time on that
// date, as the script's (FormatCertDate, for GetCertBeginDate and
// GetCertEndDate); a date before 1900 keeps its own fields here, where the
// script's text gives the epoch as it always has.
std::wstring RecordDate(const FILETIME& utc) {
    SYSTEMTIME local = {};
    return LocalTimeOnThatDate(utc, &local) ? DateDigits(local) : std::wstring();
}

}  // namespace

std::wstring SubjectText(const CERT_INFO* info) {
    const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    CERT_NAME_BLOB subject = info->Subject;
    // The conversion costs several times a decode: one call into a buffer
    // that fits any usual name, and the measured two only for a longer one.
    wchar_t usual[512];
    const DWORD written = CertNameToStrW(X509_ASN_ENCODING, &subject, flags, usual, 512);
    if (written == 0) return std::wstring();
    if (written < 512) {
        usual[written - 1] = L'\0';
        return std::wstring(usual);
    }
    DWORD n = CertNameToStrW(X509_ASN_ENCODING, &subject, flags, nullptr, 0);
    if (n == 0) return std::wstring();
    std::vector<wchar_t> buffer(n + 1, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &subject, flags, buffer.data(), n);
    buffer[n] = L'\0';
    return std::wstring(buffer.data());
}

CertRecord MakeCertRecord(const std::vector<unsigned char>& der, const DecodedCert& decoded) {
    CertRecord record;
    const CERT_CONTEXT& cert = *decoded;
    const CERT_INFO* info = cert.pCertInfo;
    record.displayName = DisplayName(&cert);
    record.subject = SubjectText(info);
    // The certificate services keep the serial least significant byte first.
    const CRYPT_INTEGER_BLOB& serial = info->SerialNumber;
    std::vector<unsigned char> mostFirst(serial.pbData, serial.pbData + serial.cbData);
    std::reverse(mostFirst.begin(), mostFirst.end());
    record.serialHex = ToHexLower(mostFirst.data(), mostFirst.size());
    record.notBefore = RecordDate(info->NotBefore);
    record.notAfter = RecordDate(info->NotAfter);
    record.encoded = der;
    return record;
}
