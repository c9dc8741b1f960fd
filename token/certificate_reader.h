// Reading a token's certificate objects through one session: one walk, one
// attribute reader, one size limit and one owner of a decoded certificate,
// for the presence monitor (the token table's records) and for the
// certificate queries (the certificates by kind).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "token/decoded_cert.h"
#include "token/session.h"

class CertificateReader {
public:
    explicit CertificateReader(Session& session) : m_session(session) {}

    // An attribute's value: a length query, then the read into a buffer of
    // that length. False when either call fails or the module announces more
    // than kMaxValueBytes (taken as a module fault, not memory to allocate).
    bool ReadAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                       std::vector<unsigned char>* value);

    // Every certificate object on the token (CKA_CLASS CKO_CERTIFICATE,
    // CKA_TOKEN true), in the module's order, to `each` with its value and
    // the decoded certificate. An empty or undecodable value is left out and
    // the walk goes on; a value that cannot be read, or a failing search
    // step, ends it. Answers C_FindObjectsInit's result.
    typedef std::function<void(CK_OBJECT_HANDLE object, const std::vector<unsigned char>& der,
                               const DecodedCert& cert)>
        Each;
    CK_RV ForEachCertificate(const Each& each);

    static const CK_ULONG kMaxValueBytes = 16u << 20;

private:
    Session& m_session;
};
