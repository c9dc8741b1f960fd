// What the plug-in calls in the vendor's Cryptoki module, in one place: the
// standard PKCS#11 v2.40 declarations (p11-kit's pkcs11.h, which selects the
// Windows conventions itself: 1-byte packing, cdecl), the vendor's auxiliary
// table, and the key-initialisation record its entry 1 takes.
#pragma once

#include <stddef.h>

#include <p11-kit/pkcs11.h>

// Name of the vendor's module file (found by name in trusted folders only).
#define QRB_CRYPTOKI_MODULE L"QRBankHalvorkey7K.dll"

extern "C" {

#if defined(_WIN32)
#pragma pack(push, qrb_aux, 1)
#endif

// Auxiliary entries, known by position.
// 1: initialise the token in `slot` from a KeyInitRecord; 0 on success.
typedef CK_RV (*AuxInitTokenFunc)(CK_SLOT_ID slot, void* keyInitRecord);
typedef CK_RV (*AuxUnusedFunc)(void);
// 3: fill an 8-byte record the caller zeroed; byte 3 is an unsigned number.
typedef CK_RV (*AuxTokenExtInfoFunc)(CK_SLOT_ID slot, unsigned char* record8);
// 4: the next slot event, without waiting; 0 when one is reported.
//    kind 1: token inserted in *slot, kind 2: removed.
typedef CK_RV (*AuxPollSlotEventFunc)(CK_ULONG one, CK_SLOT_ID* slot, CK_ULONG* kind,
                                      CK_ULONG* third, void* reserved);

struct AUX_FUNCTION_LIST {
    unsigned char head[2];
    AuxInitTokenFunc entry1;
    AuxUnusedFunc entry2;
    AuxTokenExtInfoFunc entry3;
    AuxPollSlotEventFunc entry4;
};

typedef CK_RV (*C_GetFunctionListFunc)(CK_FUNCTION_LIST** list);
typedef CK_RV (*E_GetAuxFunctionListFunc)(AUX_FUNCTION_LIST** list);
// The module's export (declared here for the virtual key and its tests).
CK_RV E_GetAuxFunctionList(AUX_FUNCTION_LIST** list);

enum : CK_ULONG { kAuxEventInserted = 1, kAuxEventRemoved = 2 };

// The record auxiliary entry 1 receives: 51 bytes, pointers of the
// process's width (4 bytes in the 32-bit plug-in process).
struct KeyInitRecord {
    unsigned char firmwareMajor;      // 0
    unsigned char firmwareMinor;      // 1
    const char* label;                // 2: 32 blank-padded UTF-8 bytes + NUL
    unsigned int reserved6;           // 6: 0
    const char* initText;             // 10: the vendor's initialisation text
    const char* userPin;              // 14: ANSI bytes + NUL
    unsigned char fixed[4];           // 18: 0, 6, 6, 0
    unsigned int totalPublicMemory;   // 22
    unsigned int totalPrivateMemory;  // 26
    unsigned char reserved30[21];     // 30
};

#if defined(_WIN32)
#pragma pack(pop, qrb_aux)
#endif

}  // extern "C"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2, "CK_FUNCTION_LIST: 2-byte version");
static_assert(sizeof(CK_TOKEN_INFO) == 160, "CK_TOKEN_INFO layout");
static_assert(sizeof(CK_ATTRIBUTE) == 12, "CK_ATTRIBUTE layout");
static_assert(offsetof(AUX_FUNCTION_LIST, entry1) == 2, "auxiliary table: 2-byte head");
static_assert(offsetof(AUX_FUNCTION_LIST, entry4) == 14, "auxiliary entry 4");
static_assert(sizeof(KeyInitRecord) == 51, "KeyInitRecord is 51 bytes");
static_assert(offsetof(KeyInitRecord, initText) == 10, "KeyInitRecord init text");
static_assert(offsetof(KeyInitRecord, userPin) == 14, "KeyInitRecord PIN");
static_assert(offsetof(KeyInitRecord, totalPublicMemory) == 22, "KeyInitRecord memory");
static_assert(offsetof(KeyInitRecord, reserved30) == 30, "KeyInitRecord tail");
#endif
