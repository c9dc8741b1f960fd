// The native messaging host alone, as a browser drives it: framing, bad
// messages, and its end when stdin closes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testhost/plugin_library.h"
#include "vkey_fixture.h"

namespace {

// Runs the host as a child process whose stdin and stdout are two pipes held here. Send and Reply
// carry one framed message each; closing the input is what makes the host end, so the destructor
// does that before it waits.
class Host {
public:
    Host() {
        SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        CreatePipe(&childIn, &m_toHost, &sa, 0);
        CreatePipe(&m_fromHost, &childOut, &sa, 0);
        // `sa` makes all four pipe handles inheritable, so the two ends kept here are excluded
        // again. A child holding its own copy of m_toHost would never see its stdin close.
        SetHandleInformation(m_toHost, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_fromHost, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn;
        si.hStdOutput = childOut;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // The quotes keep a path with spaces in one piece. CreateProcessW may write into the
        // command line, so it gets the string's own buffer.
        std::wstring command = L"\"" + testhost::BesideExecutable(L"qrbank_ukey_host.exe") + L"\"";
        m_started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                   &m_process) != FALSE;
        // The child has its own copies by now. If childOut stayed open here, a read after the
        // host's exit would block instead of failing, and Reply could not return "<closed>".
        CloseHandle(childIn);
        CloseHandle(childOut);
    }
    ~Host() {
        CloseInput();
        if (m_started) {
            WaitForSingleObject(m_process.hProcess, 10000);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
        CloseHandle(m_fromHost);
    }
    bool started() const { return m_started; }
    void Write(const std::string& bytes) {
        DWORD written = 0;
        WriteFile(m_toHost, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    // Native messaging puts the length before the JSON as four bytes in native byte order:
    // `{"id":1}` has 8 bytes and goes out as 08 00 00 00 and then the text.
    static std::string Frame(const std::string& json) {
        const uint32_t n = static_cast<uint32_t>(json.size());
        return std::string(reinterpret_cast<const char*>(&n), 4) + json;
    }
    void Send(const std::string& json) { Write(Frame(json)); }
    // The next reply, or "<closed>".
    std::string Reply() {
        // Blocks until a whole frame is there or the pipe ends; there is no timeout. A frame of
        // length 0 gives an empty string, which stays distinct from "<closed>".
        uint32_t n = 0;
        if (!ReadAll(&n, 4)) return "<closed>";
        std::string json(n, '\0');
        if (n && !ReadAll(&json[0], n)) return "<closed>";
        return json;
    }
    void CloseInput() {
        if (m_toHost) CloseHandle(m_toHost);
        // Null marks the input as closed, so the destructor's call after an explicit one does
        // nothing.
        m_toHost = nullptr;
    }
    DWORD ExitCode(DWORD timeoutMs = 10000) {
        // 999 stands for a host still running at the timeout; the tests expect 0 or 1.
        if (WaitForSingleObject(m_process.hProcess, timeoutMs) != WAIT_OBJECT_0) return 999;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

private:
    // One read from a pipe may bring fewer bytes than asked for, so it goes on until `n` are
    // there: 1 of 4, then the other 3. False means the pipe ended first.
    bool ReadAll(void* buffer, DWORD n) {
        char* p = static_cast<char*>(buffer);
        while (n) {
            DWORD got = 0;
            if (!ReadFile(m_fromHost, p, n, &got, nullptr) || got == 0) return false;
            p += got;
            n -= got;
        }
        return true;
    }
    HANDLE m_toHost = nullptr, m_fromHost = nullptr;
    PROCESS_INFORMATION m_process = {};
    bool m_started = false;
};

}  // namespace

TEST(NativeHost, AnswersInOrderWithTypes) {
    Host host;
    ASSERT_TRUE(host.started());
    // All four requests go out before a reply is read, so the host must keep their order. The
    // second has no "args", and the third's text id must come back as text.
    host.Send(R"({"id":1,"method":"GetCtrlVersion","args":[]})");
    host.Send(R"({"id":2,"method":"GetUsbkeyState"})");
    host.Send(R"({"id":"three","method":"VeryfyUserPin","args":["123456"]})");
    host.Send(R"({"id":4,"method":"GetUsbkeySN","args":[]})");
    EXPECT_EQ(host.Reply(), R"({"id":1,"type":"string","value":"1,0,0,1"})");
    EXPECT_EQ(host.Reply(), R"({"id":2,"type":"int","value":3})");
    EXPECT_EQ(host.Reply(), R"({"id":"three","type":"bool","value":true})");
    EXPECT_EQ(host.Reply(), R"({"id":4,"type":"string","value":"QRB2026000000001"})");
    host.CloseInput();
    EXPECT_EQ(host.Reply(), "<closed>");
    EXPECT_EQ(host.ExitCode(), 0u) << "ends cleanly when stdin closes";
}

TEST(NativeHost, PartialReadsAreOneMessage) {
    Host host;
    const std::string frame = Host::Frame(R"({"id":7,"method":"GetCtrlVersion","args":[null, true, 1.5]})");
    // One byte per write, with a pause, splits both the length and the JSON over many reads.
    for (char c : frame) {
        host.Write(std::string(1, c));
        Sleep(1);
    }
    EXPECT_EQ(host.Reply(), R"({"id":7,"type":"string","value":"1,0,0,1"})");
}

// One host process takes the whole series, so each reply also shows that it survived the message
// before. An error carries the id only if the message was a JSON object; `[1,2,3]` is valid JSON
// but counts as invalid here.
TEST(NativeHost, BadMessagesGetErrorsAndTheHostGoesOn) {
    Host host;
    host.Write(std::string(4, '\0'));  // a zero-length frame
    EXPECT_EQ(host.Reply(), R"({"error":"empty message"})");
    host.Send("{not json");
    EXPECT_EQ(host.Reply(), R"({"error":"invalid JSON"})");
    host.Send(R"([1,2,3])");
    EXPECT_EQ(host.Reply(), R"({"error":"invalid JSON"})");
    host.Send(R"({"id":1})");
    EXPECT_EQ(host.Reply(), R"({"id":1,"error":"no method"})");
    host.Send(R"({"id":2,"method":"NoSuchMethod","args":[]})");
    EXPECT_EQ(host.Reply(), R"({"id":2,"error":"script error: NoSuchMethod"})");
    host.Send(R"({"id":3,"method":"KeyInit","args":[{"pin":"1"}]})");
    EXPECT_EQ(host.Reply(), R"({"id":3,"error":"wrong argument types"})");
    host.Send(R"({"id":4,"method":"KeyInit","args":"123456"})");
    EXPECT_EQ(host.Reply(), R"({"id":4,"error":"args is not an array"})");
    host.Send(R"({"id":5,"method":"KeyInit","args":[735904]})");
    EXPECT_EQ(host.Reply(), R"({"id":5,"error":"script error: KeyInit"})") << "an integer is no PIN";
    host.Send(R"({"id":6,"method":"GetCertSnNew","args":["\u0052SA2048"]})");
    EXPECT_EQ(host.Reply(), R"({"id":6,"type":"string","value":"2048"})");
    host.Send(std::string(R"({"id":8,"method":"GetCtrlVersion","args":[)") + std::string(40, '[') + "]}");
    EXPECT_EQ(host.Reply(), R"({"error":"invalid JSON"})") << "nesting beyond the limit";
}

TEST(NativeHost, AnOversizedFrameEndsTheHostCleanly) {
    Host host;
    // Only the four length bytes are sent, announcing 2147483647 bytes. The host has to refuse on
    // the length alone, without waiting for a body.
    const uint32_t huge = 0x7FFFFFFF;
    host.Write(std::string(reinterpret_cast<const char*>(&huge), 4));
    EXPECT_EQ(host.Reply(), R"({"error":"message too large"})");
    EXPECT_EQ(host.Reply(), "<closed>");
    EXPECT_EQ(host.ExitCode(), 1u);
}

TEST(NativeHost, StdinClosingInsideAFrame) {
    Host host;
    // 12 bytes are the length and the first 8 of the 34 JSON bytes it announces. Ending there
    // counts as a normal close, with exit code 0 and no reply.
    host.Write(Host::Frame(R"({"id":1,"method":"GetCtrlVersion"})").substr(0, 12));
    host.CloseInput();
    EXPECT_EQ(host.Reply(), "<closed>");
    EXPECT_EQ(host.ExitCode(), 0u);
}
