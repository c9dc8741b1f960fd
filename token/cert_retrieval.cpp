// The certificates of the one present key, read afresh on every query and
// filed by kind (token/cert_kind.h): SM2 by key usage, RSA by the modulus
// length of the public-key object that shares the certificate's CKA_ID, or
// else of the certificate's own key.
#include <cstring>
#include <vector>

#include "token/cert_fields.h"
#include "token/cert_kind.h"
#include "token/certificate_reader.h"
#include "token/session.h"
#include "token/token.h"

// Finds the public-key object with the certificate's CKA_ID and returns its modulus length, or 0
// when a step fails or no such key exists. It opens a session of its own because a Cryptoki
// session can run only one object search at a time.
CK_ULONG CToken::GetRsaModulusLength(CryptokiModule& module, CK_OBJECT_HANDLE certificate,
                                     CK_SLOT_ID slot) {
    Session session(module, slot);
    if (!session) return 0;
    CK_ULONG length = 0;
    std::vector<unsigned char> id;
    if (!CertificateReader(session).ReadAttribute(certificate, CKA_ID, &id)) return 0;
    CK_BBOOL onToken = CK_TRUE;
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE search[] = {{CKA_TOKEN, &onToken, sizeof(onToken)},
                             {CKA_CLASS, &keyClass, sizeof(keyClass)},
                             {CKA_ID, id.empty() ? nullptr : id.data(), static_cast<CK_ULONG>(id.size())}};
    if (session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
            return f->C_FindObjectsInit(h, search, 3);
        }) != CKR_OK)
        return 0;
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG count = 0;
    if (session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
            return f->C_FindObjects(h, &key, 1, &count);
        }) == CKR_OK &&
        count == 1) {
        // With a null buffer C_GetAttributeValue reports only the length, 256 for a 2048-bit key,
        // so the modulus itself is never fetched.
        CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
        if (session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
                return f->C_GetAttributeValue(h, key, &modulus, 1);
            }) == CKR_OK)
            length = modulus.ulValueLen;
    }
    // Runs whether or not a key was found, since a search that has started stays active in the
    // session until it is finalized.
    session.Call([](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) { return f->C_FindObjectsFinal(h); });
    // A module sets this marker as the length of an attribute it cannot give. As 0 it lets
    // ClassifyCertificate fall back to the certificate's own key.
    return length == CK_UNAVAILABLE_INFORMATION ? 0 : length;
}

// Appends to sights without clearing it, so callers pass an empty list. It returns kErrNoKey when
// the key, its slot, its token information or a session cannot be had, and 0 otherwise, even if no
// certificate was found.
int CToken::WalkCertificates(CryptokiModule& module, std::list<CertSight>& sights) {
    if (!ExactlyOneKey()) return kErrNoKey;
    CK_SLOT_ID slot = 0;
    // Goes in as the room in slot and comes back as the number of slots. Were there more than one,
    // the call would fail for lack of room and end in kErrNoKey.
    CK_ULONG n = 1;
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetSlotList(CK_TRUE, &slot, &n); }) !=
            CKR_OK ||
        n == 0)
        return kErrNoKey;
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetTokenInfo(slot, &info); }) != CKR_OK)
        return kErrNoKey;
    Session session(module, slot);
    if (session.opened() != CKR_OK) return kErrNoKey;
    // A search that does not start, or a step that fails, ends the walk with
    // what was found so far.
    CertificateReader(session).ForEachCertificate(
        [&](CK_OBJECT_HANDLE object, const std::vector<unsigned char>&, const DecodedCert& cert) {
            const CERT_INFO* certInfo = cert->pCertInfo;
            // One more session and search for every certificate not SM2.
            const CK_ULONG modulus =
                IsSm2Certificate(certInfo) ? 0 : GetRsaModulusLength(module, object, slot);
            sights.push_back(CertSight{cert, ClassifyCertificate(certInfo, modulus), 0});
        });
    // What a page is shown: of several certificates of one kind, the last
    // one the module returns.
    unsigned taken = 0;
    // Going backwards lets the last certificate claim its kinds first. With two RSA2048
    // certificates the second keeps the bit in shownKinds and the first gets 0 there, while kinds
    // still shows the bit for both.
    for (auto it = sights.rbegin(); it != sights.rend(); ++it) {
        it->shownKinds = it->kinds.kinds & ~taken;
        taken |= it->kinds.kinds;
    }
    return 0;
}

int CToken::CollectCertificates(CryptokiModule& module) {
    // Cleared before the walk, so a failed query leaves no certificates of an earlier key behind.
    m_certificates.clear();
    std::list<CertSight> sights;
    const int walked = WalkCertificates(module, sights);
    // Each kind is shown by at most one sight, so no entry is overwritten, while a certificate of
    // two kinds can fill two entries. A kind coded outside the loop's range would never be stored.
    for (const CertSight& sight : sights)
        for (int kind = CertKindSM2Sign; kind <= CertKindSM2Enc; ++kind)
            if (sight.shownKinds & (1u << kind)) m_certificates[kind] = sight.cert;
    return walked;
}

int CToken::GetCertSights(std::list<CertSight>& sights) {
    sights.clear();
    return m_bLoaded ? WalkCertificates(*m_module, sights) : kErrNoKey;
}

// Shared path of the four text getters; out stays empty on every error. A failed collection
// returns its own code only for the serial number and kErrCertKind for the other texts. After a
// good one, kErrNoCert means nothing was filed and kErrCertKind that the kind asked for is absent.
int CToken::GetCertText(std::wstring& out, int kind, CertField field, bool isSn) {
    out.clear();
    if (!ExactlyOneKey()) return kErrNoKey;
    const int collected = m_bLoaded ? CollectCertificates(*m_module) : kErrNoKey;
    if (collected != 0) return isSn ? collected : kErrCertKind;
    if (m_certificates.empty()) return kErrNoCert;
    // CertKindAny takes whichever entry the container holds first, which the emptiness test above
    // guarantees to exist.
    auto entry = kind == CertKindAny ? m_certificates.begin() : m_certificates.find(kind);
    if (entry == m_certificates.end()) return kErrCertKind;
    out = FormCertField(entry->second->pCertInfo, field);
    return 0;
}

int CToken::GetCertDN(std::wstring& out, int kind) {
    return GetCertText(out, kind, CertField::Subject, false);
}

int CToken::GetCertEndDate(std::wstring& out, int kind) {
    return GetCertText(out, kind, CertField::NotAfter, false);
}

int CToken::GetCertBeginDate(std::wstring& out, int kind) {
    return GetCertText(out, kind, CertField::NotBefore, false);
}

// Passing true makes this the one getter that reports a failed collection by its own code.
int CToken::GetCertSn(std::wstring& out, int kind) {
    return GetCertText(out, kind, CertField::SerialHex, true);
}
