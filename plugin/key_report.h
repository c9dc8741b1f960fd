/* The plug-in's report for the native messaging host: what the script
 * methods cannot tell (the module's state, the key's own PIN flags and PIN
 * lengths, the key's answer to the last PIN operation). Only the native
 * host calls it; no script method reaches it. C, so that the host can
 * include it too; plain fixed-size types, default alignment. */
#ifndef QRB_PLUGIN_KEY_REPORT_H
#define QRB_PLUGIN_KEY_REPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* lastPinResult when the last PIN operation never reached the key. */
#define QRB_KEY_REPORT_NO_PIN_RESULT 0xFFFFFFFFu

typedef struct QRB_KEY_REPORT {
    /* in: sizeof(QRB_KEY_REPORT) as the caller knows it. The plug-in fills
     * only the fields that fit whole, so fields are only ever appended. */
    uint32_t cbSize;
    /* 1 when a Cryptoki module is loaded and initialised, else 0. */
    uint32_t moduleLoaded;
    /* 4 once the module file was loaded (also when it was refused), else 0. */
    uint32_t moduleStatus;
    /* The number of keys present, as GetUsbkeyState counts them. */
    uint32_t keyCount;
    /* CK_TOKEN_INFO.flags of the one present key; 0 unless keyCount == 1. */
    uint32_t tokenFlags;
    /* ulMinPinLen and ulMaxPinLen of the one present key; 0 unless keyCount == 1. */
    uint32_t minPinLen;
    uint32_t maxPinLen;
    /* The key's answer (a CK_RV: C_Login's or C_SetPIN's) in the most
     * recent VeryfyUserPin, ChangeUserPin or KeyInit of this process;
     * QRB_KEY_REPORT_NO_PIN_RESULT when that operation never reached the
     * key's PIN check (no key, several keys, no PIN given, no session, and
     * always for KeyInit, which checks no PIN). Reset at the start of each of
     * those operations. */
    uint32_t lastPinResult;
    /* serialNumber of the one present key: the token's 16 bytes as it gives
     * them (ANSI code page, blanks kept) up to the first NUL, NUL-terminated;
     * empty unless keyCount == 1. */
    char serial[17];
} QRB_KEY_REPORT;

/* 0 on success; 9 when report is null or cbSize is smaller than the fields
 * up to keyCount; 1 when the report could not be made (out of memory).
 * Runs on the caller's thread and never throws. */
long __stdcall QRB_GetKeyReport(QRB_KEY_REPORT* report);

#ifdef __cplusplus
}
#endif

#endif
