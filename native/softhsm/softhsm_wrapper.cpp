// libqrbsofthsm.so: Debian's SoftHSM2 as the plug-in expects a vendor's
// Cryptoki module to be. SoftHSM2's own function table, with:
//   - E_GetAuxFunctionList, the vendor's auxiliary table: entry 4 reports
//     slot events by comparing, on each call, the slots holding an
//     initialised token with those last reported; entry 3 gives the token's
//     firmware version (byte 3, a vendor value, stays 0); entry 1
//     initialises the token from the key-init record, the vendor's
//     initialisation text standing as SoFTHSM2's security officer PIN;
//   - the spare slot hidden: SoftHSM2 always offers one more slot with an
//     uninitialised token, where `softhsm2-util --init-token --free` would
//     put the next one. No real key looks like that; the plug-in would count
//     it as a second key and answer "several keys" to every page. Slot lists
//     give only slots whose token is initialised, and the hidden slot
//     answers CKR_SLOT_ID_INVALID.
//   - for tests, QRB_SOFTHSM_CONTROL naming a control file
//     (softhsm_wrapper.h): a token pulled out and plugged in again from
//     outside the process, and a key's slowness. SoftHSM2 itself sees no
//     token come or go while it runs.
// SoftHSM2 is loaded from QRB_SOFTHSM2_MODULE, else Debian's path.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "native/softhsm/softhsm_wrapper.h"

namespace {

const char kDebianSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";

struct Wrapper {
    std::mutex lock;  // the wrapper's own state; SoftHSM2 locks for itself
    void* library = nullptr;
    CK_FUNCTION_LIST* real = nullptr;
    CK_FUNCTION_LIST list;
    std::set<CK_SLOT_ID> reported;  // the slots entry 4 last told of
};

Wrapper& W() {
    static Wrapper w;
    return w;
}

// The test control as its file says now (none: nothing pulled out, no
// latency).
softhsmwrap::Control ControlNow() {
    const char* path = std::getenv("QRB_SOFTHSM_CONTROL");
    if (!path || !*path) return softhsmwrap::Control();
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return softhsmwrap::ReadControl(text.str());
}

// The slots holding an initialised token that the test control has not
// pulled out.
std::set<CK_SLOT_ID> InitialisedSlots() {
    const softhsmwrap::Control control = ControlNow();
    std::set<CK_SLOT_ID> slots;
    CK_FUNCTION_LIST* f = W().real;
    CK_ULONG n = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n == 0) return slots;
    std::vector<CK_SLOT_ID> all(n);
    if (f->C_GetSlotList(CK_TRUE, all.data(), &n) != CKR_OK) return slots;
    for (CK_ULONG i = 0; i < n && i < all.size(); ++i) {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof(info));
        if (f->C_GetTokenInfo(all[i], &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) &&
            !control.out.count(softhsmwrap::LabelText(info.label, sizeof info.label)))
            slots.insert(all[i]);
    }
    return slots;
}

bool Visible(CK_SLOT_ID slot) { return InitialisedSlots().count(slot) != 0; }

CK_RV Initialize(void* args) {
    const CK_RV rv = W().real->C_Initialize(args);
    if (rv == CKR_OK) {
        // The keys present at the start are the caller's to enumerate.
        std::lock_guard<std::mutex> hold(W().lock);
        W().reported = InitialisedSlots();
    }
    return rv;
}

CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
    if (!count) return CKR_ARGUMENTS_BAD;
    // Every SoftHSM2 slot holds a token: present or not, the list is the
    // initialised ones.
    CK_ULONG n = 0;
    const CK_RV rv = W().real->C_GetSlotList(tokenPresent, nullptr, &n);
    if (rv != CKR_OK) return rv;
    const std::set<CK_SLOT_ID> slots = InitialisedSlots();
    if (!list) {
        *count = static_cast<CK_ULONG>(slots.size());
        return CKR_OK;
    }
    if (*count < slots.size()) {
        *count = static_cast<CK_ULONG>(slots.size());
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG i = 0;
    for (CK_SLOT_ID s : slots) list[i++] = s;
    *count = i;
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    return Visible(slot) ? W().real->C_GetSlotInfo(slot, info) : CKR_SLOT_ID_INVALID;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    return Visible(slot) ? W().real->C_GetTokenInfo(slot, info) : CKR_SLOT_ID_INVALID;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify, CK_SESSION_HANDLE* session) {
    return Visible(slot) ? W().real->C_OpenSession(slot, flags, app, notify, session) : CKR_SLOT_ID_INVALID;
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count) {
    const unsigned long latency = ControlNow().findLatencyMs;
    if (latency) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    return W().real->C_FindObjects(session, objects, max, count);
}

// Auxiliary entry 1: the token initialised afresh with the record's label,
// the initialisation text as security officer PIN, then the user PIN.
CK_RV AuxInitToken(CK_SLOT_ID slot, void* recordPointer) {
    if (!recordPointer) return CKR_ARGUMENTS_BAD;
    if (!Visible(slot)) return CKR_SLOT_ID_INVALID;
    KeyInitRecord record;
    std::memcpy(&record, recordPointer, sizeof(record));
    if (!record.label || !record.initText || !record.userPin) return CKR_ARGUMENTS_BAD;
    CK_FUNCTION_LIST* f = W().real;
    CK_UTF8CHAR* so = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(record.initText));
    const CK_ULONG soLen = static_cast<CK_ULONG>(strnlen(record.initText, 256));
    CK_UTF8CHAR* pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(record.userPin));
    const CK_ULONG pinLen = static_cast<CK_ULONG>(strnlen(record.userPin, 256));
    CK_UTF8CHAR label[32];
    std::memcpy(label, record.label, 32);
    CK_RV rv = f->C_InitToken(slot, so, soLen, label);
    if (rv != CKR_OK) return rv;
    CK_SESSION_HANDLE session = 0;
    rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return rv;
    rv = f->C_Login(session, CKU_SO, so, soLen);
    if (rv == CKR_OK) {
        rv = f->C_InitPIN(session, pin, pinLen);
        f->C_Logout(session);
    }
    f->C_CloseSession(session);
    return rv;
}

CK_RV AuxUnused() { return CKR_FUNCTION_NOT_SUPPORTED; }

// Auxiliary entry 3: the firmware version in bytes 0 and 1.
CK_RV AuxTokenExtInfo(CK_SLOT_ID slot, unsigned char* record) {
    if (!record) return CKR_ARGUMENTS_BAD;
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    const CK_RV rv = GetTokenInfo(slot, &info);
    if (rv != CKR_OK) return rv;
    record[0] = info.firmwareVersion.major;
    record[1] = info.firmwareVersion.minor;
    return CKR_OK;
}

// Auxiliary entry 4: one slot event, without waiting; CKR_NO_EVENT when
// nothing changed.
CK_RV AuxPollSlotEvent(CK_ULONG, CK_SLOT_ID* slot, CK_ULONG* kind, CK_ULONG* third, void*) {
    if (!slot || !kind || !third) return CKR_ARGUMENTS_BAD;
    const std::set<CK_SLOT_ID> now = InitialisedSlots();
    std::lock_guard<std::mutex> hold(W().lock);
    *third = 0;
    return softhsmwrap::NextSlotEvent(W().reported, now, slot, kind) ? CKR_OK : CKR_NO_EVENT;
}

bool Load() {
    Wrapper& w = W();
    if (w.real) return true;
    const char* named = std::getenv("QRB_SOFTHSM2_MODULE");
    w.library = dlopen(named && *named ? named : kDebianSoftHsm, RTLD_NOW | RTLD_LOCAL);
    if (!w.library) return false;
    auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(dlsym(w.library, "C_GetFunctionList"));
    CK_FUNCTION_LIST* real = nullptr;
    if (!get || get(&real) != CKR_OK || !real) return false;
    w.real = real;
    w.list = *real;
    w.list.C_Initialize = &Initialize;
    w.list.C_GetSlotList = &GetSlotList;
    w.list.C_GetSlotInfo = &GetSlotInfo;
    w.list.C_GetTokenInfo = &GetTokenInfo;
    w.list.C_OpenSession = &OpenSession;
    w.list.C_FindObjects = &FindObjects;
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    if (!Load()) return CKR_GENERAL_ERROR;
    *list = &W().list;
    return CKR_OK;
}

extern "C" __attribute__((visibility("default"))) CK_RV E_GetAuxFunctionList(AUX_FUNCTION_LIST** list) {
    static AUX_FUNCTION_LIST s_list = {{1, 0}, &AuxInitToken, &AuxUnused, &AuxTokenExtInfo, &AuxPollSlotEvent};
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &s_list;
    return CKR_OK;
}
