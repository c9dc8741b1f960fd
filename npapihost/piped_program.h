// A program on two pipes, as a browser starts a native messaging host: its
// stdin and stdout are the channel, framed as native messaging frames it
// (a 32-bit little-endian length, then the bytes). For the tests, tools and
// benchmarks that drive the native host as Chromium and Firefox do.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace npapihost {

class PipedProgram {
public:
    explicit PipedProgram(const std::wstring& path);
    // Closes the program's stdin (a native host ends on it), waits for it
    // up to 10 s, and ends it if it is still running then.
    ~PipedProgram();
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    bool started() const { return m_started; }
    DWORD pid() const { return m_process.dwProcessId; }

    static std::string Length(uint32_t n);
    static std::string Frame(const std::string& bytes);
    // Raw bytes onto the program's stdin, whole.
    void Write(const std::string& bytes);
    // The next frame's bytes from its stdout, or "<closed>".
    std::string Reply();
    // True once a byte of the program's output waits to be read (or its
    // end came), within timeoutMs; for a test that must not block on a
    // frame that may never come.
    bool Readable(DWORD timeoutMs);
    std::string Exchange(const std::string& frame) {
        Write(frame);
        return Reply();
    }
    std::string Ask(const std::string& json) { return Exchange(Frame(json)); }
    void CloseInput();
    // The exit code once the program has ended, or 999 after timeoutMs.
    DWORD ExitCode(DWORD timeoutMs = 10000);

private:
    bool ReadAll(void* buffer, DWORD n);
    HANDLE m_toProgram = nullptr, m_fromProgram = nullptr;
    PROCESS_INFORMATION m_process = {};
    bool m_started = false;
};

}  // namespace npapihost
