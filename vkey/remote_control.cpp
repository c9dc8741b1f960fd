// The virtual key's remote control: a developer plugs keys in and out of a
// running process's virtual key from outside it (vkeyctl). The module owns a
// mailslot named after its process while it is initialised and reads it
// whenever the plug-in polls the module (the slot-event poll the presence
// monitor makes every 100 ms, and a slot count), so it needs no thread.
//
// A request is one mailslot message of lines:
//   REPLY-MAILSLOT-NAME
//   insert SLOT | remove SLOT | swap KEYFILE | status
// The answer goes to the reply mailslot: "ok" or "refused", then lines
// about the slots (status, swap) or why.
#include <sstream>

#include "vkey/model.h"
#include "vkey/remote_control.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vkey {

#if defined(_WIN32)
namespace {

std::string SlotLines(const State& s) {
    std::string lines;
    for (size_t i = 0; i < s.slots.size(); ++i) {
        const Slot& slot = s.slots[i];
        if (!slot.hasToken) continue;
        const Token& t = slot.token;
        lines += "slot " + std::to_string(i) + ": " + (slot.present ? "in" : "out") + ", serial \"" +
                 t.serial + "\", label \"" + t.label + "\", PIN tries left " +
                 std::to_string(t.pinTriesLeft) + " of " + std::to_string(t.maxPinTries) + "\n";
    }
    if (lines.empty()) lines = "no key described\n";
    for (const auto& latency : s.latencyMs)
        lines += "latency " + latency.first + " " + std::to_string(latency.second) + " ms\n";
    if (s.keyFileLine) lines += "key file refused: " + s.keyFileProblem + "\n";
    return lines;
}

bool SlotNumber(const std::string& word, CK_SLOT_ID* slot) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
        word.size() > 2)
        return false;
    *slot = std::stoul(word);
    return true;
}

// Takes every key out, reads the new description whole, and plugs in what
// it says is present, each change queued as the slot event a real reader
// would report. A description that does not read changes nothing.
std::string Swap(State& s, const std::string& path) {
    std::vector<Slot> before = s.slots;
    std::deque<std::pair<CK_SLOT_ID, CK_ULONG>> events = s.events;
    std::string why;
    const int line = LoadDescriptionFileLocked(s, path, &why);
    if (line) {
        s.events = events;
        return "refused\n" + why + "\n";
    }
    std::vector<Slot> after = s.slots;
    s.slots = before;
    s.events = events;
    for (CK_SLOT_ID i = 0; i < s.slots.size(); ++i) RemoveLocked(s, i);
    s.sessions.clear();
    s.slots.resize(after.size() > s.slots.size() ? after.size() : s.slots.size());
    for (CK_SLOT_ID i = 0; i < s.slots.size(); ++i) {
        const bool plug = i < after.size() && after[i].present;
        s.slots[i] = i < after.size() ? after[i] : Slot();
        s.slots[i].present = false;
        if (plug) InsertLocked(s, i);
    }
    s.keyFileLine = 0;
    s.keyFileProblem.clear();
    return "ok\n" + SlotLines(s);
}

std::string Execute(State& s, const std::string& command, const std::string& argument) {
    CK_SLOT_ID slot = 0;
    if (command == "status") return "ok\n" + SlotLines(s);
    if (command == "insert" || command == "remove") {
        if (!SlotNumber(argument, &slot)) return "refused\nexpected a slot number\n";
        if (slot >= s.slots.size() || !s.slots[slot].hasToken)
            return "refused\nno key is described for slot " + argument + "\n";
        if (command == "insert")
            InsertLocked(s, slot);
        else
            RemoveLocked(s, slot);
        return "ok\n" + SlotLines(s);
    }
    if (command == "swap") {
        if (argument.empty()) return "refused\nexpected a key file\n";
        return Swap(s, argument);
    }
    return "refused\nunknown command '" + command + "'\n";
}

void Answer(const std::string& replySlot, const std::string& text) {
    HANDLE reply = CreateFileA(replySlot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reply == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(reply, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(reply);
}

void HandleRequest(State& s, const std::string& message) {
    std::istringstream lines(message);
    std::string replySlot, request;
    std::getline(lines, replySlot);
    std::getline(lines, request);
    // Only a reply slot of the control's own form: the module writes nowhere else.
    if (replySlot.compare(0, sizeof(kRemoteReplyPrefix) - 1, kRemoteReplyPrefix) != 0) return;
    const size_t space = request.find(' ');
    const std::string command = request.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : request.substr(space + 1);
    Answer(replySlot, Execute(s, command, argument));
}

}  // namespace

void OpenRemoteControlLocked(State& s) {
    if (s.controlSlot) return;
    const std::string name = kRemoteControlPrefix + std::to_string(GetCurrentProcessId());
    HANDLE slot = CreateMailslotA(name.c_str(), kRemoteMessageMax, 0, nullptr);
    if (slot != INVALID_HANDLE_VALUE) s.controlSlot = slot;
}

void CloseRemoteControlLocked(State& s) {
    if (!s.controlSlot) return;
    CloseHandle(static_cast<HANDLE>(s.controlSlot));
    s.controlSlot = nullptr;
}

void PollRemoteControlLocked(State& s) {
    if (!s.controlSlot) return;
    HANDLE slot = static_cast<HANDLE>(s.controlSlot);
    for (;;) {
        DWORD next = 0, count = 0;
        if (!GetMailslotInfo(slot, nullptr, &next, &count, nullptr) || next == MAILSLOT_NO_MESSAGE)
            return;
        std::string message(next, '\0');
        DWORD read = 0;
        if (!ReadFile(slot, &message[0], next, &read, nullptr)) return;
        message.resize(read);
        HandleRequest(s, message);
    }
}

#else  // the native build (pkcs11-tool) has no remote control

void OpenRemoteControlLocked(State&) {}
void CloseRemoteControlLocked(State&) {}
void PollRemoteControlLocked(State&) {}

#endif

}  // namespace vkey
