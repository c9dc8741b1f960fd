// The virtual key's state: slots, the tokens in them, their objects, open
// sessions, and the test controls (faults, latency, counters). One lock
// guards it all; every function of the module takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "token/cryptoki.h"

namespace vkey {

typedef std::vector<unsigned char> Bytes;

struct Object {
    CK_OBJECT_HANDLE handle = 0;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    bool isPrivate = false;
};

struct Token {
    std::string serial;  // up to 16 bytes
    std::string label;   // up to 32 bytes
    std::string userPin;
    std::string soPin = "12345678";
    unsigned char firmwareMajor = 1, firmwareMinor = 0;
    CK_ULONG totalPublic = 65536, freePublic = 32768, totalPrivate = 65536, freePrivate = 32768;
    unsigned char info3 = 0;  // byte 3 of auxiliary entry 3's record
    CK_ULONG maxPinTries = 6;
    CK_ULONG pinTriesLeft = 6;
    std::vector<Object> objects;
    bool loggedIn = false;  // the application's user login, shared by its sessions
};

struct Slot {
    bool hasToken = false;  // a token is described for this slot
    bool present = false;   // and plugged in
    Token token;
};

struct FindState {
    bool active = false;
    std::vector<CK_OBJECT_HANDLE> results;
    size_t next = 0;
};

struct Session {
    CK_SLOT_ID slot = 0;
    bool readWrite = false;
    FindState find;
};

struct Fault {
    CK_ULONG skip = 0;   // calls to let through first
    CK_ULONG count = 0;  // calls to fail after that (CK_ULONG(-1): every call)
    CK_RV rv = CKR_GENERAL_ERROR;
};

struct LastKeyInit {
    bool seen = false;
    unsigned char raw[sizeof(KeyInitRecord)] = {};
    std::string label, initText, pin;
};

struct State {
    std::mutex lock;
    bool initialized = false;
    bool initializedWithNull = false;
    bool configured = false;  // tokens came from a description; C_Initialize keeps them
    std::vector<Slot> slots;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextSession = 1;
    CK_OBJECT_HANDLE nextObject = 1;
    CK_ULONG sessionLimit = 16;
    std::deque<std::pair<CK_SLOT_ID, CK_ULONG>> events;
    std::string expectedInitText = "dunvel";
    std::map<std::string, Fault> faults;
    std::map<std::string, unsigned> latencyMs;
    std::map<std::string, CK_ULONG> calls;
    LastKeyInit lastKeyInit;
    // Answers no well-behaved module gives, for tests of a caller's defences.
    std::map<std::string, CK_ULONG> hostile;
    bool strict = false;
    // Why the description file the module read at C_Initialize was refused:
    // line 0 and an empty text when it was read whole (or none was looked
    // for), -1 when it could not be read, else the line of the first error.
    int keyFileLine = 0;
    std::string keyFileProblem;
    // The remote control's mailslot (a HANDLE on Windows), opened while the
    // module is initialised.
    void* controlSlot = nullptr;
    std::atomic<int> active{0};
    std::atomic<unsigned long> overlaps{0};
};

State& TheState();

// The value of a hostile mode, or false when it is off.
bool HostileLocked(const State& s, const char* mode, CK_ULONG* value = nullptr);

// Resets everything to a module with no slots, not initialised.
void ResetLocked(State& s);

// Called first by every entry of the module: counts the call, records an
// overlap with another call in progress, waits the configured latency (with
// the lock released, so another thread can overlap it) and answers an
// injected fault. Returns CKR_OK when the call should go on.
class CallScope {
public:
    explicit CallScope(const char* name);
    ~CallScope();
    CK_RV fault() const { return m_fault; }

private:
    CK_RV m_fault;
};

// The names calls are counted, delayed and failed under: the functions the
// module answers itself ("C_FindObjects", "AUX_4", ...), not those that
// answer CKR_FUNCTION_NOT_SUPPORTED.
bool IsModuleFunction(const std::string& name);

// The longest delay a key file may give a function.
const CK_ULONG kMaxLatencyMs = 60000;

// Token helpers (lock held).
CK_RV CheckSlotLocked(State& s, CK_SLOT_ID slot, bool needToken);
Session* FindSessionLocked(State& s, CK_SESSION_HANDLE h);
void CloseSlotSessionsLocked(State& s, CK_SLOT_ID slot);
size_t SessionsOnSlotLocked(const State& s, CK_SLOT_ID slot);
Object* FindObjectLocked(Token& t, CK_OBJECT_HANDLE h, bool loggedIn);
void InsertLocked(State& s, CK_SLOT_ID slot);
void RemoveLocked(State& s, CK_SLOT_ID slot);

// Object construction.
Bytes UlongBytes(CK_ULONG v);
Bytes BoolBytes(bool v);
Object MakeCertificate(const Bytes& der, const Bytes& id, const std::string& label);
Object MakePublicKey(const Bytes& id, const Bytes& modulus, const std::string& label);
Object MakePrivateKey(const Bytes& id, const std::string& label);

// Key description text (see README): builds slots and tokens. Returns 0, or
// the number of the first line it cannot read; `error` says why.
int ParseDescriptionLocked(State& s, const std::string& text, const std::string& baseDir,
                           bool replaceAll, std::string* error);
// The description file named by QRB_VKEY_FILE, or the default beside the
// module. False when there is none or it is malformed: the module then has
// no slots at all, and keyFileLine and keyFileProblem say why.
bool LoadDefaultDescriptionLocked(State& s);
// Reads a description file whole before anything changes: on any error the
// slots stay as they were. Returns 0, -1 (file unreadable) or the line of
// the first error; `error` gets "PATH:LINE: why" or "PATH: not readable".
int LoadDescriptionFileLocked(State& s, const std::string& path, std::string* error);

// The remote control (vkeyctl): a mailslot named after the process, read
// whenever the plug-in polls the module, so the module needs no thread.
void OpenRemoteControlLocked(State& s);
void CloseRemoteControlLocked(State& s);
void PollRemoteControlLocked(State& s);

}  // namespace vkey
