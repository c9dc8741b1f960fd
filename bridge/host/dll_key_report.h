// The plug-in DLL's key report as its export QRB_GetKeyReport hands it over
// (plain C layout, default alignment; fields are only ever appended, and the
// DLL fills only what cbSize covers).
#pragma once

#include <cstdint>

extern "C" {
typedef struct QRB_KEY_REPORT {
    uint32_t cbSize;
    uint32_t moduleLoaded;
    uint32_t moduleStatus;
    uint32_t keyCount;
    uint32_t tokenFlags;
    uint32_t minPinLen;
    uint32_t maxPinLen;
    uint32_t lastPinResult;
    char serial[17];
} QRB_KEY_REPORT;
typedef long(__stdcall* QrbGetKeyReportFn)(QRB_KEY_REPORT* report);
}
