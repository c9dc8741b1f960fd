// The exported control interface (vkey_control.h).
#include <cstring>

#include "vkey/functions.h"
#include "vkey/vkey_control.h"

using namespace vkey;

namespace {

#define VK_CONTROL()  \
    State& s = TheState(); \
    std::lock_guard<std::mutex> guard_(s.lock)

void CopyText(const std::string& text, char* out, unsigned long size) {
    if (!out || !size) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

void VK_Reset(void) {
    VK_CONTROL();
    ResetLocked(s);
}

int VK_Describe(const char* text, const char* baseDir, int replaceAll, char* error,
                unsigned long errorSize) {
    VK_CONTROL();
    std::string message;
    const int line = ParseDescriptionLocked(s, text ? text : "", baseDir ? baseDir : "",
                                            replaceAll != 0, &message);
    CopyText(message, error, errorSize);
    return line;
}

int VK_LoadKeyFile(const char* path) {
    if (!path) return -1;
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
    std::string p(path);
    const size_t slash = p.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string(".") : p.substr(0, slash);
    return VK_Describe(text.c_str(), dir.c_str(), 1, nullptr, 0);
}

int VK_InsertToken(unsigned long slot) {
    VK_CONTROL();
    if (slot >= s.slots.size() || !s.slots[slot].hasToken) return -1;
    InsertLocked(s, slot);
    return 0;
}

int VK_RemoveToken(unsigned long slot) {
    VK_CONTROL();
    if (slot >= s.slots.size()) return -1;
    RemoveLocked(s, slot);
    return 0;
}

int VK_QueueEvent(unsigned long slot, unsigned long kind) {
    VK_CONTROL();
    s.events.push_back(std::make_pair(static_cast<CK_SLOT_ID>(slot), static_cast<CK_ULONG>(kind)));
    return 0;
}

unsigned long VK_PendingEvents(void) {
    VK_CONTROL();
    return static_cast<unsigned long>(s.events.size());
}

int VK_SetSessionLimit(unsigned long limit) {
    VK_CONTROL();
    s.sessionLimit = limit;
    return 0;
}

int VK_SetPinRetryLimit(unsigned long slot, unsigned long tries) {
    VK_CONTROL();
    if (slot >= s.slots.size() || !tries) return -1;
    s.slots[slot].token.maxPinTries = s.slots[slot].token.pinTriesLeft = tries;
    return 0;
}

int VK_FailCalls(const char* function, unsigned long skip, unsigned long count, unsigned long rv) {
    VK_CONTROL();
    if (!function) return -1;
    if (!count) {
        s.faults.erase(function);
        return 0;
    }
    Fault fault;
    fault.skip = skip;
    fault.count = count;
    fault.rv = rv;
    s.faults[function] = fault;
    return 0;
}

int VK_SetLatency(const char* function, unsigned long milliseconds) {
    VK_CONTROL();
    if (!function) return -1;
    if (milliseconds)
        s.latencyMs[function] = milliseconds;
    else
        s.latencyMs.erase(function);
    return 0;
}

unsigned long VK_Latency(const char* function) {
    VK_CONTROL();
    auto it = s.latencyMs.find(function ? function : "");
    return it == s.latencyMs.end() ? 0 : it->second;
}

int VK_SetHostile(const char* mode, int on, unsigned long value) {
    VK_CONTROL();
    if (!mode) return -1;
    if (on)
        s.hostile[mode] = value;
    else
        s.hostile.erase(mode);
    return 0;
}

unsigned long VK_CallCount(const char* function) {
    VK_CONTROL();
    auto it = s.calls.find(function ? function : "");
    return it == s.calls.end() ? 0 : it->second;
}

void VK_ResetCallCounts(void) {
    VK_CONTROL();
    s.calls.clear();
}

unsigned long VK_OpenSessionCount(void) {
    VK_CONTROL();
    return static_cast<unsigned long>(s.sessions.size());
}

int VK_IsLoggedIn(unsigned long slot) {
    VK_CONTROL();
    return slot < s.slots.size() && s.slots[slot].token.loggedIn ? 1 : 0;
}

int VK_IsInitialized(void) {
    VK_CONTROL();
    return s.initialized ? 1 : 0;
}

int VK_GetUserPin(unsigned long slot, char* out, unsigned long size) {
    VK_CONTROL();
    if (slot >= s.slots.size() || !s.slots[slot].hasToken) return -1;
    CopyText(s.slots[slot].token.userPin, out, size);
    return 0;
}

unsigned long VK_ObjectCount(unsigned long slot) {
    VK_CONTROL();
    return slot < s.slots.size() ? static_cast<unsigned long>(s.slots[slot].token.objects.size())
                                 : 0;
}

int VK_LastKeyInitRecord(unsigned char* raw51, char* label33, char* initText, char* pin,
                         unsigned long textSize) {
    VK_CONTROL();
    const LastKeyInit& last = s.lastKeyInit;
    if (!last.seen) return -1;
    if (raw51) std::memcpy(raw51, last.raw, sizeof(last.raw));
    CopyText(last.label, label33, 33);
    CopyText(last.initText, initText, textSize);
    CopyText(last.pin, pin, textSize);
    return 0;
}

void VK_SetStrict(int on) {
    VK_CONTROL();
    s.strict = on != 0;
    s.overlaps = 0;
}

unsigned long VK_OverlapCount(void) { return TheState().overlaps.load(); }

int VK_KeyFileProblem(char* text, unsigned long size) {
    VK_CONTROL();
    CopyText(s.keyFileProblem, text, size);
    return s.keyFileLine;
}

}  // extern "C"
