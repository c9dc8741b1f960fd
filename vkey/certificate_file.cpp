// A key file's certificate file: DER as the key holds it, or PEM (one
// "-----BEGIN CERTIFICATE-----" block, text outside it ignored as OpenSSL
// writes it), decoded exactly. Anything else is refused, so a page never
// meets a certificate the developer did not mean.
#include "vkey/certificate_file.h"

#include <cstring>

namespace vkey {
namespace {

const char kBegin[] = "-----BEGIN ";
const char kDashes[] = "-----";
const char kEnd[] = "-----END CERTIFICATE-----";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strict base64 (RFC 4648) with line breaks and blanks between the
// characters: padding only at the end, no bits left over.
bool DecodeBase64(const std::string& text, Bytes* out) {
    std::string chars;
    for (char c : text)
        if (!IsSpace(c)) chars += c;
    if (chars.empty() || chars.size() % 4) return false;
    size_t padding = 0;
    while (padding < 2 && chars[chars.size() - 1 - padding] == '=') ++padding;
    out->clear();
    unsigned long bits = 0;
    int count = 0;
    for (size_t i = 0; i < chars.size() - padding; ++i) {
        const int v = Base64Value(chars[i]);
        if (v < 0) return false;
        bits = (bits << 6) | static_cast<unsigned long>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out->push_back(static_cast<unsigned char>(bits >> count));
            bits &= (1ul << count) - 1;
        }
    }
    return bits == 0;  // the bits a padded group leaves over are zero
}

// One DER SEQUENCE that spans the bytes exactly (its length definite).
bool IsOneDerSequence(const Bytes& der) {
    if (der.size() < 2 || der[0] != 0x30) return false;
    size_t length = der[1], header = 2;
    if (length & 0x80) {
        const size_t digits = length & 0x7f;
        if (digits == 0 || digits > 4 || der.size() < 2 + digits) return false;
        length = 0;
        for (size_t i = 0; i < digits; ++i) length = (length << 8) | der[2 + i];
        header += digits;
    }
    return der.size() - header == length;
}

bool FromPem(const std::string& text, size_t begin, Bytes* der, std::string* why) {
    const size_t labelStart = begin + sizeof(kBegin) - 1;
    const size_t labelEnd = text.find(kDashes, labelStart);
    const size_t lineEnd = text.find('\n', labelStart);
    if (labelEnd == std::string::npos || (lineEnd != std::string::npos && labelEnd > lineEnd)) {
        *why = "a PEM BEGIN line without its closing -----";
        return false;
    }
    const std::string label = text.substr(labelStart, labelEnd - labelStart);
    if (label != "CERTIFICATE") {
        *why = "a PEM " + label + ", not a CERTIFICATE";
        return false;
    }
    if (text.find(kBegin, labelEnd) != std::string::npos) {
        *why = "more than one PEM block (one certificate a line)";
        return false;
    }
    const size_t bodyStart = labelEnd + sizeof(kDashes) - 1;
    const size_t end = text.find(kEnd, bodyStart);
    if (end == std::string::npos) {
        *why = "a PEM certificate without its -----END CERTIFICATE----- line";
        return false;
    }
    if (!DecodeBase64(text.substr(bodyStart, end - bodyStart), der)) {
        *why = "a PEM certificate whose base64 does not decode";
        return false;
    }
    if (!IsOneDerSequence(*der)) {
        *why = "a PEM block that holds no DER certificate";
        return false;
    }
    return true;
}

}  // namespace

bool CertificateFromFile(const Bytes& file, Bytes* der, std::string* why) {
    const std::string text(file.begin(), file.end());
    const size_t begin = text.find(kBegin);
    if (begin != std::string::npos) return FromPem(text, begin, der, why);
    // A certificate cut short or spoiled stays a certificate's bytes: keys
    // hold such ones too, and the plug-in must cope with them.
    if (file.empty() || file[0] != 0x30) {
        *why = "neither a DER nor a PEM certificate";
        return false;
    }
    *der = file;
    return true;
}

}  // namespace vkey
