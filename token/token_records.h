// Records of the token service: module entries, the token table and the
// texts kept for certificates.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "token/cryptoki.h"

struct ModuleEntry {
    CK_FUNCTION_LIST* pFunctionList;
    AUX_FUNCTION_LIST* pAuxFunctionList;
    int moduleKey;
    // C_Initialize of this process initialised the module (it did not answer
    // CKR_CRYPTOKI_ALREADY_INITIALIZED); only then does teardown finalise it.
    bool initializedHere;
};

struct CertRecord {
    std::wstring displayName;
    std::wstring subject;
    std::wstring serialHex;
    std::wstring notBefore;
    std::wstring notAfter;
    std::vector<unsigned char> encoded;
};

struct TokenRecord {
    CK_SLOT_ID slotId;
    int moduleKey;
    std::wstring label;
    std::wstring serialNumber;
    std::list<CertRecord> certificates;
};

// A certificate filed under a kind: the decoded certificate, shared when one
// certificate stands under two kinds. Its texts are formed when asked for.
struct FiledCert {
    std::shared_ptr<const CERT_CONTEXT> context;
};

// The texts of one certificate.
struct CertFields {
    std::wstring serialHex;
    std::wstring subject;
    std::wstring notBefore;
    std::wstring notAfter;
};
