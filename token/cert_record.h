// The texts of a token table's certificate record, formed when the
// presence monitor reads the certificate.
#pragma once

#include <string>
#include <vector>

#include "token/decoded_cert.h"
#include "token/token_records.h"

// 2n lower-case hex digits, high nibble first.
std::wstring ToHexLower(const unsigned char* bytes, size_t n);
// The subject in X.500 form, reverse order (CN first); empty when none.
std::wstring SubjectText(const CertInfo* info);
// The record of a decoded certificate and its DER bytes.
CertRecord MakeCertRecord(const std::vector<unsigned char>& der, const DecodedCert& cert);
