// Records of the token service: module entries, the token table and the
// texts kept for certificates.
#pragma once

#include <windows.h>

#include <list>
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

// The texts of one certificate filed by kind.
struct CertFields {
    std::wstring serialHex;
    std::wstring subject;
    std::wstring notBefore;
    std::wstring notAfter;
};
