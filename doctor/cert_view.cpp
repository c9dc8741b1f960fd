/*
 * Words how pages see one certificate, or why they do not. PageView finds the certificate's entry
 * among the sights, then compares the kinds it is filed under with those it is still shown for; a
 * kind missing from the second set has gone to a later certificate.
 */
#include "doctor/cert_view.h"

#include <cstring>

namespace {

std::string KindList(unsigned kinds) {
    std::string text;
    // kinds holds one bit per kind, at the kind's number. The loop covers only the numbers from
    // SM2Sign to SM2Enc, so a kind outside that range would be left out of the text.
    for (int kind = CertKindSM2Sign; kind <= CertKindSM2Enc; ++kind)
        if (kinds & (1u << kind)) text += (text.empty() ? "" : " and ") + std::string(CertKindName(kind));
    return text;
}

std::string WhyUnfiled(const CertKinds& k) {
    switch (k.why) {
        case CertUnfiled::Sm2NoKeyUsage:
            return "an SM2 certificate without a key usage extension";
        case CertUnfiled::Sm2OtherKeyUsage:
            return "an SM2 certificate whose key usage allows neither signature nor encipherment";
        case CertUnfiled::NoRsaKey:
            return "not SM2, and no RSA key length (no public-key object on the key, no RSA key in "
                   "the certificate)";
        case CertUnfiled::RsaOtherLength:
            // A modulusBytes of 384 is worded as 3072 bits.
            return "an RSA key of " + std::to_string(k.modulusBytes * 8) +
                   " bits; pages take 1024 and 2048 bits only";
        case CertUnfiled::None:
            break;
    }
    return "not filed";
}

// Sizes are compared first, so memcmp stays inside both buffers. The result points into sights and
// lives no longer than that list.
const CertSight* SightOf(const CertRecord& cert, const std::list<CertSight>& sights) {
    for (const CertSight& sight : sights)
        if (sight.cert->cbCertEncoded == cert.encoded.size() &&
            std::memcmp(sight.cert->pbCertEncoded, cert.encoded.data(), cert.encoded.size()) == 0)
            return &sight;
    return nullptr;
}

}  // namespace

std::string PageView(const CertRecord& cert, const std::list<CertSight>* sights) {
    if (!sights) return "not seen by pages: pages see certificates only with exactly one key plugged in";
    const CertSight* sight = SightOf(cert, *sights);
    if (!sight) return "not seen by pages: the key did not list it again";
    const CertKinds& k = sight->kinds;
    if (!k.kinds) return "not seen by pages: " + WhyUnfiled(k);
    // Filed under 0110 and shown for 0010 leaves 0100 hidden. When nothing is shown, hidden equals
    // the kinds filed.
    const unsigned hidden = k.kinds & ~sight->shownKinds;
    if (!sight->shownKinds)
        return "not seen by pages: a later certificate of the key stands under " + KindList(hidden);
    std::string text = "seen by pages as " + KindList(sight->shownKinds);
    if (k.modulusFromCertificate)
        text += " (key length from the certificate: the key keeps no public-key object for it)";
    if (hidden) text += "; as " + KindList(hidden) + " a later certificate of the key is seen";
    return text;
}

bool PagesSeeACertificate(const std::list<CertSight>& sights) {
    for (const CertSight& sight : sights)
        if (sight.shownKinds) return true;
    return false;
}
