// Result codes of the key operations, and the certificate kinds.
//
// Two kinds of answer travel as int: the system's own codes below, and a
// Cryptoki module's CK_RV passed on unchanged. Which operation answers which:
//   VeryfyUserPin   0x1003, or C_Login's CK_RV (0 when the PIN was accepted)
//   ChangeUserPin   0x1003, or C_SetPIN's CK_RV (0 when the PIN was changed)
//   KeyInit         0, 0x1003, or CKR_TOKEN_NOT_PRESENT (0xE0) when the key is
//                   counted but the monitor did not file its record within
//                   the arrival wait
//   every other operation: the system's codes only. Inside the service a
//   module's answer stays a CK_RV until one of these passes it on.
#pragma once

// Codes of the key operations.
enum : int {
    kErrNoModuleUsable = 0x1001,
    kErrNoKey = 0x1003,
    kErrPinRejected = 0x1004,
    kErrLength = 0x1005,
    kErrNewPinRefused = 0x1007,
    kErrNoTokenModule = 0x2002,  // the token information unreadable (not passed on)
    kErrNoCertOfName = 0x2008,
    kErrCertKind = 0x2009,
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
