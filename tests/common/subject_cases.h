// Distinguished names and the subject text the plug-in gives for each
// (CertNameToStrW with CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG on
// Windows): one table for the Windows build under Wine
// (tests/token/subject_table_test.cpp) and the Linux build
// (tests/native/subject_text_test.cpp). The names are encoded here, in DER,
// so both builds read the same bytes.
//
// Microsoft's rule: a value is quoted when it is empty, begins or ends with
// white space, or holds , + = " line break < > # ; (an inner " doubled).
// Where Wine's text is not Windows's, the row says so and the Windows suite
// leaves it out: Wine quotes values with an inner space and values of
// Chinese characters, does not quote an empty value or one ending in a
// space, and writes an unknown identifier without "OID.".
#pragma once

#include <string>
#include <vector>

namespace subjectcases {

struct Attribute {
    const char* oid;  // dotted
    unsigned char tag;  // 0x0C UTF8String, 0x13 PrintableString, 0x16 IA5String
    const char* utf8;
};

struct Case {
    std::vector<std::vector<Attribute>> rdns;  // in encoded order
    const wchar_t* text;                       // the text Windows gives
    bool wineAgrees;
};

inline void AppendLength(std::vector<unsigned char>& out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
        return;
    }
    std::vector<unsigned char> digits;
    for (; n; n >>= 8) digits.insert(digits.begin(), static_cast<unsigned char>(n & 0xFF));
    out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

inline std::vector<unsigned char> Tlv(unsigned char tag, const std::vector<unsigned char>& body) {
    std::vector<unsigned char> out{tag};
    AppendLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<unsigned char> OidBody(const std::string& dotted) {
    std::vector<unsigned long> arcs;
    size_t at = 0;
    while (at <= dotted.size()) {
        const size_t dot = dotted.find('.', at);
        arcs.push_back(std::stoul(dotted.substr(at, dot - at)));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    std::vector<unsigned char> body{static_cast<unsigned char>(arcs[0] * 40 + arcs[1])};
    for (size_t i = 2; i < arcs.size(); ++i) {
        std::vector<unsigned char> base128;
        unsigned long v = arcs[i];
        base128.insert(base128.begin(), static_cast<unsigned char>(v & 0x7F));
        for (v >>= 7; v; v >>= 7) base128.insert(base128.begin(), static_cast<unsigned char>(0x80 | (v & 0x7F)));
        body.insert(body.end(), base128.begin(), base128.end());
    }
    return body;
}

// The Name (SEQUENCE OF SET OF AttributeTypeAndValue) in DER. The
// attributes of a set are kept in the order given (each case gives them in
// DER's sorted order).
inline std::vector<unsigned char> EncodeName(const Case& c) {
    std::vector<unsigned char> rdns;
    for (const auto& rdn : c.rdns) {
        std::vector<unsigned char> set;
        for (const Attribute& a : rdn) {
            std::vector<unsigned char> atv = Tlv(0x06, OidBody(a.oid));
            const std::string v(a.utf8);
            const std::vector<unsigned char> value = Tlv(a.tag, std::vector<unsigned char>(v.begin(), v.end()));
            atv.insert(atv.end(), value.begin(), value.end());
            const std::vector<unsigned char> seq = Tlv(0x30, atv);
            set.insert(set.end(), seq.begin(), seq.end());
        }
        const std::vector<unsigned char> s = Tlv(0x31, set);
        rdns.insert(rdns.end(), s.begin(), s.end());
    }
    return Tlv(0x30, rdns);
}

const char kCN[] = "2.5.4.3", kC[] = "2.5.4.6", kL[] = "2.5.4.7", kS[] = "2.5.4.8", kO[] = "2.5.4.10",
           kOU[] = "2.5.4.11", kE[] = "1.2.840.113549.1.9.1", kDC[] = "0.9.2342.19200300.100.1.25";

inline std::vector<Case> Cases() {
    const unsigned char U = 0x0C, P = 0x13, I = 0x16;
    return {
        {{{{kC, P, "CN"}}, {{kO, U, "TestOrg"}}, {{kCN, U, "TestUser"}}},
         L"CN=TestUser, O=TestOrg, C=CN", true},
        {{{{kC, P, "CN"}}, {{kO, U, "Test Org"}}, {{kCN, U, "Test User"}}},
         L"CN=Test User, O=Test Org, C=CN", false},
        {{{{kCN, U, "a,b"}}}, L"CN=\"a,b\"", true},
        {{{{kCN, U, "a+b"}}}, L"CN=\"a+b\"", true},
        {{{{kCN, U, "a=b"}}}, L"CN=\"a=b\"", true},
        {{{{kCN, U, "say \"hi\""}}}, L"CN=\"say \"\"hi\"\"\"", true},
        {{{{kCN, U, "a<b>c"}}}, L"CN=\"a<b>c\"", true},
        {{{{kCN, U, "#1"}}}, L"CN=\"#1\"", true},
        {{{{kCN, U, "a;b"}}}, L"CN=\"a;b\"", true},
        {{{{kCN, U, "a\nb"}}}, L"CN=\"a\nb\"", true},
        {{{{kCN, U, " lead"}}}, L"CN=\" lead\"", true},
        {{{{kCN, U, "trail "}}}, L"CN=\"trail \"", false},
        {{{{kCN, U, ""}}}, L"CN=\"\"", false},
        {{{{kCN, U, "a\\b"}}}, L"CN=a\\b", true},
        {{{{kCN, U, "\xE5\xBC\xA0\xE4\xB8\x89"}}}, L"CN=\x5F20\x4E09", false},
        {{{{kDC, I, "com"}}, {{kDC, I, "example"}}, {{kE, I, "u@example.com"}}},
         L"E=u@example.com, DC=example, DC=com", true},
        {{{{kC, P, "CN"}}, {{kS, U, "Beijing"}}, {{kL, U, "Haidian"}}, {{kO, U, "Bank"}},
          {{kOU, U, "Retail"}}},
         L"OU=Retail, O=Bank, L=Haidian, S=Beijing, C=CN", true},
        {{{{kCN, U, "Zhang"}, {kOU, U, "Ops"}}, {{kO, U, "Bank"}}},
         L"O=Bank, CN=Zhang + OU=Ops", true},
        {{{{"1.2.3.4", U, "x"}}}, L"OID.1.2.3.4=x", false},
    };
}

}  // namespace subjectcases
