/*
 * Runs a host program for a single question and answer over its standard streams and sorts the
 * result into an outcome. AskHostHello builds the pipes, starts the process, writes a
 * length-prefixed request and reads the reply through ReadWithin, which gives up at a deadline.
 * Interpret then judges the reply's JSON. Failures before the process runs leave the default
 * NotStarted; once it runs, the outcome is NoAnswer until a complete reply has arrived.
 */
#include "doctor/host_handshake.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "bridge/host/strict_json.h"

namespace {

const DWORD kAnswerTimeoutMs = 10000;  // a first start under Wine loads the plug-in too
// Caps the length the host announces, 1,048,576 bytes, before a buffer of that size is allocated.
const uint32_t kMaxAnswer = 1u << 20;

struct OwnedHandle {
    HANDLE h = nullptr;
    OwnedHandle() = default;
    // CreateFileW and CreateNamedPipeW report failure as INVALID_HANDLE_VALUE, other calls as
    // null. Mapping both to null lets one test of `h` cover either.
    explicit OwnedHandle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~OwnedHandle() { Close(); }
    void Close() {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    // A copy would close the same handle a second time.
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
};

// Reads exactly n bytes from an overlapped pipe, waiting at most until
// `deadline` (GetTickCount).
bool ReadWithin(HANDLE pipe, char* buffer, DWORD n, DWORD deadline) {
    OwnedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (n) {
        OVERLAPPED o = {};
        o.hEvent = done.h;
        ResetEvent(done.h);
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, n, &got, &o)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            const DWORD now = GetTickCount();
            // The signed difference stays right when the tick count wraps: with now at 0xFFFFFFFB
            // and the deadline at 5, 10 ms are left. Once the deadline has passed the wait is 0,
            // which still picks up a read that has just finished.
            const DWORD left = static_cast<int32_t>(deadline - now) > 0 ? deadline - now : 0;
            if (WaitForSingleObject(done.h, left) != WAIT_OBJECT_0) {
                CancelIo(pipe);
                // Waits until the cancelled read is really over. Until then the system may still
                // write to `o` and `buffer`, which would be gone or reused after the return.
                GetOverlappedResult(pipe, &o, &got, TRUE);
                return false;
            }
            if (!GetOverlappedResult(pipe, &o, &got, FALSE)) return false;
        }
        if (!got) return false;
        // A byte pipe may deliver less than was asked for: if 1 of 4 bytes arrives, the next round
        // asks for the remaining 3.
        buffer += got;
        n -= got;
    }
    return true;
}

HostHello Interpret(const std::string& answer) {
    HostHello hello;
    bridge::Json v;
    std::string why;
    if (!bridge::ReadStrictJson(answer, &v, &why) || !v.is_object()) {
        hello.outcome = HostHello::Malformed;
        return hello;
    }
    // Tested before the type, so a reply with an "error" member of any kind counts as TooOld; its
    // text is kept only when it is a string.
    const auto error = v.find("error");
    if (error != v.end()) {
        hello.outcome = HostHello::TooOld;
        if (error->is_string()) hello.error = error->get<std::string>();
        return hello;
    }
    const auto type = v.find("type");
    const auto value = v.find("value");
    if (type == v.end() || !type->is_string() || type->get<std::string>() != "hello" ||
        value == v.end() || !value->is_object()) {
        hello.outcome = HostHello::Malformed;
        return hello;
    }
    hello.outcome = HostHello::Answered;
    // A missing or non-text member becomes an empty string and doesn't spoil the answer;
    // ReportHost prints an empty plug-in version as "missing".
    auto text = [&](const char* name) {
        const auto m = value->find(name);
        return m != value->end() && m->is_string() ? m->get<std::string>() : std::string();
    };
    hello.protocol = text("protocol");
    hello.host = text("host");
    hello.plugin = text("plugin");
    hello.problem = text("problem");
    const auto loaded = value->find("pluginLoaded");
    hello.pluginLoaded = loaded != value->end() && loaded->is_boolean() && loaded->get<bool>();
    return hello;
}

}  // namespace

HostHello AskHostHello(const std::wstring& hostProgram) {
    HostHello failed;
    // stdout through a named pipe of our own, so the read can time out.
    wchar_t name[96];
    // Process id and tick count keep the pipe names of separate runs apart.
    wsprintfW(name, L"\\\\.\\pipe\\qrbdoctor-host-%lu-%lu", GetCurrentProcessId(), GetTickCount());
    // Overlapped mode is what allows a timeout, and the anonymous pipes of CreatePipe don't offer
    // it. Our end has no security attributes, so the child doesn't inherit it.
    OwnedHandle outRead(CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr));
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    OwnedHandle outWrite(CreateFileW(name, GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    HANDLE inReadRaw = nullptr, inWriteRaw = nullptr;
    if (!outRead.h || !outWrite.h || !CreatePipe(&inReadRaw, &inWriteRaw, &inherit, 0))
        return failed;
    OwnedHandle inRead(inReadRaw), inWrite(inWriteRaw);
    // CreatePipe made both ends inheritable. If the child held a copy of the write end, closing
    // ours would never show it the end of its stdin.
    SetHandleInformation(inWrite.h, HANDLE_FLAG_INHERIT, 0);
    OwnedHandle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr));

    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead.h;
    si.hStdOutput = outWrite.h;
    si.hStdError = nul.h;
    PROCESS_INFORMATION pi = {};
    // Quoted because the path may contain spaces, and kept in a string of its own because
    // CreateProcessW may write to the command line buffer.
    std::wstring commandLine = L"\"" + hostProgram + L"\"";
    const std::wstring folder = hostProgram.substr(0, hostProgram.find_last_of(L"\\/"));
    if (!CreateProcessW(hostProgram.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, folder.empty() ? nullptr : folder.c_str(), &si,
                        &pi))
        return failed;
    OwnedHandle process(pi.hProcess), thread(pi.hThread);
    // The child has its own copies of these ends. While ours of the output pipe stayed open, a
    // host that died would not break the pipe, and the read would wait out the whole timeout.
    inRead.Close();
    outWrite.Close();

    HostHello hello;
    hello.outcome = HostHello::NoAnswer;
    const std::string request = "{\"id\":1,\"method\":\"hello\",\"args\":[]}";
    // Native messaging puts a 4-byte length in native byte order before each message; here it is
    // 35.
    const uint32_t length = static_cast<uint32_t>(request.size());
    DWORD written = 0;
    if (WriteFile(inWrite.h, &length, 4, &written, nullptr) &&
        WriteFile(inWrite.h, request.data(), length, &written, nullptr)) {
        // One deadline covers both the length and the body, so a slow host can't use the allowance
        // twice.
        const DWORD deadline = GetTickCount() + kAnswerTimeoutMs;
        uint32_t size = 0;
        if (ReadWithin(outRead.h, reinterpret_cast<char*>(&size), 4, deadline) && size &&
            size <= kMaxAnswer) {
            std::string answer(size, '\0');
            if (ReadWithin(outRead.h, &answer[0], size, deadline)) hello = Interpret(answer);
        }
    }
    // stdin closing ends the host, as when the browser lets go of it.
    inWrite.Close();
    // Must follow the closing of stdin, which is the host's cue to leave; a host still running
    // after 5 seconds is ended by force so that none is left behind.
    if (WaitForSingleObject(process.h, 5000) != WAIT_OBJECT_0) TerminateProcess(process.h, 1);
    return hello;
}
