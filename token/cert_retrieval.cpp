// The certificates of the one present key, read afresh on every query and
// filed by kind: SM2 by key usage, RSA by the modulus length of the public
// key that shares the certificate's CKA_ID.
#include <cstring>
#include <vector>

#include "token/cert_fields.h"
#include "token/certificate_reader.h"
#include "token/session.h"
#include "token/token.h"

namespace {
// Modulus lengths of the RSA kinds, in bytes.
const CK_ULONG kRsa2048ModulusBytes = 256;
const CK_ULONG kRsa1024ModulusBytes = 128;
}  // namespace

// Returns the modulus length in bytes, or 0 on failure. Zero equals neither RSA length, so
// FileCertificate then leaves the certificate out.
CK_ULONG CToken::GetRsaModulusLength(CryptokiModule& module, CK_OBJECT_HANDLE certificate,
                                     CK_SLOT_ID slot) {
    // PKCS#11 allows one active search per session, so a session of its own keeps this search
    // apart from any open on the caller's.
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
    // Room for one handle: the first matching key decides, and no match leaves count at 0.
    if (session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
            return f->C_FindObjects(h, &key, 1, &count);
        }) == CKR_OK &&
        count == 1) {
        // A null value pointer asks only for the length; the modulus itself is not copied. A
        // 2048-bit key gives 256.
        CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
        if (session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
                return f->C_GetAttributeValue(h, key, &modulus, 1);
            }) == CKR_OK)
            length = modulus.ulValueLen;
    }
    // Runs whether or not a key was found, since the search was started and has to be ended.
    session.Call([](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) { return f->C_FindObjectsFinal(h); });
    // Cryptoki reports this length for an attribute it cannot supply; it must not pass for a size.
    return length == CK_UNAVAILABLE_INFORMATION ? 0 : length;
}

// Refills m_certificates from nothing, so a failure leaves it empty rather than holding an earlier
// key's certificates. Returning 0 means only that the walk was tried; GetCertText checks for an
// empty result itself.
int CToken::CollectCertificates(CryptokiModule& module) {
    m_certificates.clear();
    if (!ExactlyOneKey()) return kErrNoKey;
    CK_SLOT_ID slot = 0;
    // Room for one slot on input, the number found on output. With two tokens present the call
    // reports a buffer too small, which ends as kErrNoKey.
    CK_ULONG n = 1;
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetSlotList(CK_TRUE, &slot, &n); }) !=
            CKR_OK ||
        n == 0)
        return kErrNoKey;
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    // Only the return code matters here: the slot must still answer for its token. The contents of
    // info are not used.
    if (module.Call([&](CK_FUNCTION_LIST* f) { return f->C_GetTokenInfo(slot, &info); }) != CKR_OK)
        return kErrNoKey;
    Session session(module, slot);
    if (session.opened() != CKR_OK) return kErrNoKey;
    // A search that does not start, or a step that fails, ends the walk with
    // what was filed so far.
    CertificateReader(session).ForEachCertificate(
        [&](CK_OBJECT_HANDLE object, const std::vector<unsigned char>&, const DecodedCert& cert) {
            // The object handle goes along because the RSA branch reads the certificate's CKA_ID
            // through it.
            FileCertificate(module, cert, object, slot);
        });
    return 0;
}

// Files a certificate under each kind it serves; a later one of the same kind replaces the
// earlier.
void CToken::FileCertificate(CryptokiModule& module, const DecodedCert& cert,
                             CK_OBJECT_HANDLE object, CK_SLOT_ID slot) {
    const CERT_INFO* info = cert->pCertInfo;
    if (IsSm2SignatureOid(info->SignatureAlgorithm.pszObjId)) {
        BYTE usage = 0;
        // Fetches the first byte of key usage bits. A certificate without that extension makes the
        // call fail and is not filed.
        if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                     const_cast<CERT_INFO*>(info), &usage, 1))
            return;
        // The two tests are independent: usage 0xF0 files the certificate under both SM2 kinds,
        // 0xC0 under signing only, and 0x06 under neither.
        if (usage & (CERT_KEY_ENCIPHERMENT_KEY_USAGE | CERT_DATA_ENCIPHERMENT_KEY_USAGE))
            m_certificates[CertKindSM2Enc] = cert;
        if (usage & (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE))
            m_certificates[CertKindSM2Sign] = cert;
        // SM2 certificates stop here, so the key lookup on the token is made only for the others.
        return;
    }
    const CK_ULONG modulus = GetRsaModulusLength(module, object, slot);
    if (modulus == kRsa2048ModulusBytes) m_certificates[CertKindRSA2048] = cert;
    if (modulus == kRsa1024ModulusBytes) m_certificates[CertKindRSA1024] = cert;
}

// Collects afresh, then picks one certificate and forms one field. out stays empty on every error.
// isSn affects only which error a failed collection returns.
int CToken::GetCertText(std::wstring& out, int kind, CertField field, bool isSn) {
    out.clear();
    if (!ExactlyOneKey()) return kErrNoKey;
    // m_module is dereferenced only once m_bLoaded is set.
    const int collected = m_bLoaded ? CollectCertificates(*m_module) : kErrNoKey;
    if (collected != 0) return isSn ? collected : kErrCertKind;
    if (m_certificates.empty()) return kErrNoCert;
    // CertKindAny takes the first entry in the container's order; the check above ensures there is
    // one.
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

// Passes isSn as true, so a failed collection reaches the caller as kErrNoKey, where the subject
// and date getters return kErrCertKind.
int CToken::GetCertSn(std::wstring& out, int kind) {
    return GetCertText(out, kind, CertField::SerialHex, true);
}
