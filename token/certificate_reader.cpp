#include "token/certificate_reader.h"

bool CertificateReader::ReadAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                      std::vector<unsigned char>* value) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    auto read = [&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
        return f->C_GetAttributeValue(h, object, &a, 1);
    };
    if (m_session.Call(read) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
        a.ulValueLen > kMaxValueBytes)
        return false;
    const CK_ULONG asked = a.ulValueLen;
    value->assign(asked + 1, 0);
    a.pValue = value->data();
    // The length may shrink between the calls: 100 announced and 90 read leaves 90 bytes, while
    // 101 fails. An announced 0 skips the second call and succeeds with an empty vector.
    if (asked && (m_session.Call(read) != CKR_OK || a.ulValueLen > asked)) return false;
    value->resize(asked ? a.ulValueLen : 0);
    return true;
}

CK_RV CertificateReader::FindCertificates(std::vector<CK_OBJECT_HANDLE>* found) {
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certClass, sizeof(certClass)},
                             {CKA_TOKEN, &onToken, sizeof(onToken)}};
    const CK_RV started = m_session.Call(
        [&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) { return f->C_FindObjectsInit(h, search, 2); });
    if (started != CKR_OK) return started;
    // Until the module answers none: fewer than asked for does not mean the
    // last of them. A count above the batch is a module fault, and that
    // batch is not taken.
    CK_OBJECT_HANDLE batch[kFindBatch];
    while (found->size() < kMaxCertificates) {
        CK_ULONG count = 0;
        if (m_session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
                return f->C_FindObjects(h, batch, kFindBatch, &count);
            }) != CKR_OK ||
            count == 0 || count > kFindBatch)
            break;
        found->insert(found->end(), batch, batch + count);
    }
    if (found->size() > kMaxCertificates) found->resize(kMaxCertificates);
    m_session.Call([](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) { return f->C_FindObjectsFinal(h); });
    return CKR_OK;
}

CK_RV CertificateReader::ForEachCertificate(const Each& each) {
    std::vector<CK_OBJECT_HANDLE> found;
    const CK_RV started = FindCertificates(&found);
    if (started != CKR_OK) return started;
    for (CK_OBJECT_HANDLE object : found) {
        std::vector<unsigned char> der;
        if (!ReadAttribute(object, CKA_VALUE, &der)) break;
        const DecodedCert cert = DecodeCertificate(der);
        if (cert) each(object, der, cert);
    }
    return CKR_OK;
}
