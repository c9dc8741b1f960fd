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
    if (asked && (m_session.Call(read) != CKR_OK || a.ulValueLen > asked)) return false;
    value->resize(asked ? a.ulValueLen : 0);
    return true;
}

CK_RV CertificateReader::ForEachCertificate(const Each& each) {
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certClass, sizeof(certClass)},
                             {CKA_TOKEN, &onToken, sizeof(onToken)}};
    const CK_RV started = m_session.Call(
        [&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) { return f->C_FindObjectsInit(h, search, 2); });
    if (started != CKR_OK) return started;
    for (;;) {
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG count = 0;
        if (m_session.Call([&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
                return f->C_FindObjects(h, &object, 1, &count);
            }) != CKR_OK ||
            count != 1)
            break;
        std::vector<unsigned char> der;
        if (!ReadAttribute(object, CKA_VALUE, &der)) break;
        const DecodedCert cert = DecodeCertificate(der);
        if (cert) each(object, der, cert);
    }
    m_session.Call([](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) { return f->C_FindObjectsFinal(h); });
    return CKR_OK;
}
