// The records of the token table: one per key present, each with the
// certificates read from it.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "token/cryptoki.h"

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
    // False from the moment an arrival files the record until its
    // certificates are read: the serial number and label are there first.
    bool certificatesRead = true;
    // Which filing of the slot the record is: the certificates read for an
    // earlier one (a refreshed record, an initialised key) are not taken.
    unsigned long arrival = 0;
};

