// Result codes of the key operations, and the certificate kinds.
#pragma once

// Codes of the key operations.
enum : int {
    kErrNoModuleUsable = 0x1001,
    kErrNoKey = 0x1003,
    kErrPinRejected = 0x1004,
    kErrLength = 0x1005,
    kErrNewPinRefused = 0x1007,
    kErrNoTokenModule = 0x2002,
    kErrNoCertOfName = 0x2008,
    kErrCertKind = 0x2009,
    kErrCertDecode = 0x2011,
    kErrNoCert = 0x2016,
    kErrNoCertOnKeys = 0x2023,
};

// The key of the one module file the service loads; every token record
// carries it.
const int kModuleKey = 3;
// GetModuleStatus: the bit set once the module file is loaded (also when it
// was refused afterwards); the doctor reads it.
const unsigned long kStatusModuleFileLoaded = 4;

// Certificate kinds named by script.
enum CertKind : int {
    CertKindAny = -1,
    CertKindSM2Sign = 0,
    CertKindRSA2048 = 1,
    CertKindRSA1024 = 2,
    CertKindSM2Enc = 3,
};
