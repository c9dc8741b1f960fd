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
    // the decoded certificate. The handles are asked for kFindBatch at a
    // time (a key is slow to answer each search step, not each handle), the
    // search ended, then the values read. An empty or undecodable value is
    // left out and the walk goes on; a value that cannot be read ends it; a
    // failing search step ends the search with the handles found before it.
    // Answers C_FindObjectsInit's result.
    typedef std::function<void(CK_OBJECT_HANDLE object, const std::vector<unsigned char>& der,
                               const DecodedCert& cert)>
        Each;
    CK_RV ForEachCertificate(const Each& each);

    static const CK_ULONG kMaxValueBytes = 16u << 20;
    static const CK_ULONG kFindBatch = 32;
    // More certificate objects than any key holds: a module that never ends
    // its search stops here.
    static const size_t kMaxCertificates = 1024;

private:
    // The search's handles into *found; C_FindObjectsInit's answer.
    CK_RV FindCertificates(std::vector<CK_OBJECT_HANDLE>* found);

    Session& m_session;
};
