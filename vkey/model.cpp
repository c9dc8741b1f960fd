#include "vkey/model.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace vkey {

State& TheState() {
    static State* s_state = new State;  // never destroyed: calls may come during exit
    return *s_state;
}

bool HostileLocked(const State& s, const char* mode, CK_ULONG* value) {
    auto it = s.hostile.find(mode);
    if (it == s.hostile.end()) return false;
    if (value) *value = it->second;
    return true;
}

void ResetLocked(State& s) {
    s.hostile.clear();
    s.initialized = false;
    s.initializedWithNull = false;
    s.configured = false;
    s.slots.clear();
    s.sessions.clear();
    s.nextSession = 1;
    s.nextObject = 1;
    s.sessionLimit = 16;
    s.events.clear();
    s.expectedInitText = "dunvel";
    s.faults.clear();
    s.latencyMs.clear();
    s.calls.clear();
    s.lastKeyInit = LastKeyInit();
    s.strict = false;
    s.overlaps = 0;
    s.keyFileLine = 0;
    s.keyFileProblem.clear();
    CloseRemoteControlLocked(s);
}

CallScope::CallScope(const char* name) : m_fault(CKR_OK) {
    State& s = TheState();
    const int already = s.active.fetch_add(1);
    unsigned latency = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (already > 0 && s.strict && s.initializedWithNull) ++s.overlaps;
        ++s.calls[name];
        auto lat = s.latencyMs.find(name);
        if (lat != s.latencyMs.end()) latency = lat->second;
        auto f = s.faults.find(name);
        if (f != s.faults.end()) {
            Fault& fault = f->second;
            if (fault.skip) {
                --fault.skip;
            } else if (fault.count) {
                if (fault.count != CK_ULONG(-1)) --fault.count;
                m_fault = fault.rv;
            }
        }
    }
    if (latency) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
}

CallScope::~CallScope() { TheState().active.fetch_sub(1); }

CK_RV CheckSlotLocked(State& s, CK_SLOT_ID slot, bool needToken) {
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot >= s.slots.size()) return CKR_SLOT_ID_INVALID;
    if (needToken && !s.slots[slot].present) return CKR_TOKEN_NOT_PRESENT;
    return CKR_OK;
}

Session* FindSessionLocked(State& s, CK_SESSION_HANDLE h) {
    auto it = s.sessions.find(h);
    return it == s.sessions.end() ? nullptr : &it->second;
}

size_t SessionsOnSlotLocked(const State& s, CK_SLOT_ID slot) {
    size_t n = 0;
    for (const auto& entry : s.sessions)
        if (entry.second.slot == slot) ++n;
    return n;
}

void CloseSlotSessionsLocked(State& s, CK_SLOT_ID slot) {
    for (auto it = s.sessions.begin(); it != s.sessions.end();)
        it = it->second.slot == slot ? s.sessions.erase(it) : std::next(it);
    if (slot < s.slots.size()) s.slots[slot].token.loggedIn = false;
}

Object* FindObjectLocked(Token& t, CK_OBJECT_HANDLE h, bool loggedIn) {
    for (Object& o : t.objects)
        if (o.handle == h && (!o.isPrivate || loggedIn)) return &o;
    return nullptr;
}

void InsertLocked(State& s, CK_SLOT_ID slot) {
    if (slot >= s.slots.size()) s.slots.resize(slot + 1);
    Slot& sl = s.slots[slot];
    sl.hasToken = true;
    if (sl.present) return;
    sl.present = true;
    s.events.push_back(std::make_pair(slot, kAuxEventInserted));
}

void RemoveLocked(State& s, CK_SLOT_ID slot) {
    if (slot >= s.slots.size() || !s.slots[slot].present) return;
    s.slots[slot].present = false;
    CloseSlotSessionsLocked(s, slot);
    s.events.push_back(std::make_pair(slot, kAuxEventRemoved));
}

Bytes UlongBytes(CK_ULONG v) {
    Bytes b(sizeof(CK_ULONG));
    std::memcpy(b.data(), &v, sizeof(v));
    return b;
}

Bytes BoolBytes(bool v) { return Bytes(1, v ? CK_TRUE : CK_FALSE); }

namespace {
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Object Base(CK_OBJECT_CLASS cls, const Bytes& id, const std::string& label, bool isPrivate) {
    Object o;
    o.handle = TheState().nextObject++;
    o.isPrivate = isPrivate;
    o.attributes[CKA_CLASS] = UlongBytes(cls);
    o.attributes[CKA_TOKEN] = BoolBytes(true);
    o.attributes[CKA_PRIVATE] = BoolBytes(isPrivate);
    o.attributes[CKA_ID] = id;
    o.attributes[CKA_LABEL] = Text(label);
    return o;
}
}  // namespace

Object MakeCertificate(const Bytes& der, const Bytes& id, const std::string& label) {
    Object o = Base(CKO_CERTIFICATE, id, label, false);
    o.attributes[CKA_CERTIFICATE_TYPE] = UlongBytes(CKC_X_509);
    o.attributes[CKA_VALUE] = der;
    return o;
}

Object MakePublicKey(const Bytes& id, const Bytes& modulus, const std::string& label) {
    Object o = Base(CKO_PUBLIC_KEY, id, label, false);
    o.attributes[CKA_KEY_TYPE] = UlongBytes(CKK_RSA);
    o.attributes[CKA_MODULUS] = modulus;
    o.attributes[CKA_MODULUS_BITS] = UlongBytes(static_cast<CK_ULONG>(modulus.size() * 8));
    o.attributes[CKA_PUBLIC_EXPONENT] = Bytes{0x01, 0x00, 0x01};
    o.attributes[CKA_ENCRYPT] = BoolBytes(true);
    o.attributes[CKA_VERIFY] = BoolBytes(true);
    o.attributes[CKA_WRAP] = BoolBytes(false);
    o.attributes[CKA_DERIVE] = BoolBytes(false);
    o.attributes[CKA_LOCAL] = BoolBytes(false);
    o.attributes[CKA_MODIFIABLE] = BoolBytes(false);
    return o;
}

Object MakePrivateKey(const Bytes& id, const std::string& label) {
    Object o = Base(CKO_PRIVATE_KEY, id, label, true);
    o.attributes[CKA_KEY_TYPE] = UlongBytes(CKK_RSA);
    o.attributes[CKA_SIGN] = BoolBytes(true);
    o.attributes[CKA_DECRYPT] = BoolBytes(true);
    o.attributes[CKA_UNWRAP] = BoolBytes(false);
    o.attributes[CKA_DERIVE] = BoolBytes(false);
    o.attributes[CKA_LOCAL] = BoolBytes(false);
    o.attributes[CKA_SENSITIVE] = BoolBytes(true);
    o.attributes[CKA_EXTRACTABLE] = BoolBytes(false);
    o.attributes[CKA_ALWAYS_AUTHENTICATE] = BoolBytes(false);
    o.attributes[CKA_MODIFIABLE] = BoolBytes(false);
    return o;
}

}  // namespace vkey
