// vkeyctl: plugs virtual keys in and out of running processes from outside
// them, for a developer trying a page's "no key" and "try again" paths while
// the browser (and its native host) keep running.
//
//   vkeyctl.exe [--pid PID] status | insert SLOT | remove SLOT | swap KEYFILE
//
// Every process whose virtual key is initialised owns a mailslot named after
// its process id; without --pid the command goes to each of them. The
// module reads it when the plug-in next polls the key (within 100 ms while
// the key monitor runs). Exit codes: 0 every process did it; 1 a process
// refused it (bad slot, malformed key file); 2 usage; 3 no process with a
// virtual key; 4 a process did not answer in time.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vkey/remote_control.h"

namespace {

enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kNoProcess = 3, kNoAnswer = 4 };

const DWORD kAnswerTimeoutMs = 5000;
// Other controls may hold the same mailslot open for writing at the same
// moment (Wine refuses a second writer that does not share writing, with
// ERROR_SHARING_VIOLATION); every control opens it sharing both.
const DWORD kClientShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE && h; }
};

std::string ControlSlot(DWORD pid) { return kRemoteControlPrefix + std::to_string(pid); }

// Processes with a virtual key: those whose control mailslot can be opened.
std::vector<DWORD> KeyProcesses() {
    std::vector<DWORD> found;
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.ok()) return found;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot.h, &entry); more; more = Process32Next(snapshot.h, &entry)) {
        Handle slot(CreateFileA(ControlSlot(entry.th32ProcessID).c_str(), GENERIC_WRITE,
                                kClientShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (slot.ok()) found.push_back(entry.th32ProcessID);
    }
    return found;
}

// Sends one request and waits for its answer. False when none came.
bool Ask(DWORD pid, const std::string& request, std::string* answer) {
    const std::string replyName = kRemoteReplyPrefix + std::to_string(GetCurrentProcessId()) + "\\" +
                                  std::to_string(pid);
    Handle reply(CreateMailslotA(replyName.c_str(), kRemoteMessageMax, kAnswerTimeoutMs, nullptr));
    if (!reply.ok()) return false;
    Handle target(CreateFileA(ControlSlot(pid).c_str(), GENERIC_WRITE, kClientShare, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target.ok()) return false;
    const std::string message = replyName + "\n" + request + "\n";
    DWORD written = 0;
    if (!WriteFile(target.h, message.data(), static_cast<DWORD>(message.size()), &written, nullptr))
        return false;
    std::vector<char> buffer(kRemoteMessageMax);
    DWORD read = 0;
    // The mailslot's read timeout bounds the wait.
    if (!ReadFile(reply.h, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
        return false;
    answer->assign(buffer.data(), read);
    return true;
}

// A key file's full Windows path: the target process has its own folder.
std::string FullPath(const std::string& path) {
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return n && n < MAX_PATH ? std::string(full) : path;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: vkeyctl [--pid PID] status | insert SLOT | remove SLOT | swap KEYFILE\n");
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    DWORD onlyPid = 0;
    if (args.size() >= 2 && args[0] == "--pid") {
        onlyPid = strtoul(args[1].c_str(), nullptr, 10);
        if (!onlyPid) return Usage();
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    std::string request;
    if (command == "status" && args.size() == 1)
        request = command;
    else if ((command == "insert" || command == "remove") && args.size() == 2)
        request = command + " " + args[1];
    else if (command == "swap" && args.size() == 2)
        request = command + " " + FullPath(args[1]);
    else
        return Usage();

    std::vector<DWORD> targets = onlyPid ? std::vector<DWORD>{onlyPid} : KeyProcesses();
    if (targets.empty()) {
        std::fprintf(stderr,
                     "vkeyctl: no running process has the virtual key initialised (the plug-in "
                     "loads it at the page's first key call)\n");
        return kNoProcess;
    }
    int result = kOk;
    for (DWORD pid : targets) {
        std::string answer;
        if (!Ask(pid, request, &answer)) {
            std::fprintf(stderr,
                         "vkeyctl: process %lu did not answer (no virtual key there, or the plug-in "
                         "has not polled it)\n",
                         static_cast<unsigned long>(pid));
            if (result == kOk) result = kNoAnswer;
            continue;
        }
        const bool ok = answer.compare(0, 3, "ok\n") == 0;
        const std::string body = answer.substr(answer.find('\n') + 1);
        std::printf("process %lu: %s\n%s", static_cast<unsigned long>(pid), ok ? "done" : "refused",
                    body.c_str());
        if (!ok) result = kRefused;
    }
    return result;
}
