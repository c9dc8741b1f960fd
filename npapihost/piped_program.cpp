/*
 * Runs a program with its stdin and stdout on two pipes and exchanges length-prefixed frames with
 * it. The constructor makes the pipes and starts the program; Write feeds one pipe, and Reply
 * reads the other through ReadAll. A null pipe handle means that side is closed or was never
 * opened, and the methods test for it. Calls block on the pipe, so Readable comes before Reply
 * where a frame may not arrive.
 */
#include "npapihost/piped_program.h"

#include "npapihost/child_process.h"

namespace npapihost {

PipedProgram::PipedProgram(const std::wstring& path) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &m_toProgram, &sa, 0)) return;
    if (!CreatePipe(&m_fromProgram, &childOut, &sa, 0)) {
        CloseHandle(childIn);
        return;
    }
    // Only the child's ends are inherited: the program sees its stdin close
    // when this side closes its end.
    SetHandleInformation(m_toProgram, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_fromProgram, HANDLE_FLAG_INHERIT, 0);
    m_started = StartProgram(path, std::wstring(), std::wstring(), childIn, childOut, GetStdHandle(STD_ERROR_HANDLE),
                             &m_process);
    // The child holds its own copies by now. Were childOut left open here, reads would not see the
    // end of output after the program exits.
    CloseHandle(childIn);
    CloseHandle(childOut);
}

PipedProgram::~PipedProgram() {
    CloseInput();
    if (m_started) {
        if (WaitForSingleObject(m_process.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(m_process.hProcess, 1);
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
    if (m_fromProgram) CloseHandle(m_fromProgram);
}

std::string PipedProgram::Length(uint32_t n) {
    std::string bytes(4, '\0');
    // Lowest byte first: 258 becomes the bytes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(n >> (8 * i));
    return bytes;
}

std::string PipedProgram::Frame(const std::string& bytes) {
    return Length(static_cast<uint32_t>(bytes.size())) + bytes;
}

void PipedProgram::Write(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left && m_toProgram) {
        DWORD written = 0;
        if (!WriteFile(m_toProgram, p, static_cast<DWORD>(left), &written, nullptr) || !written) return;
        // WriteFile may take fewer bytes than offered, so the loop goes on from what was written.
        p += written;
        left -= written;
    }
}

std::string PipedProgram::Reply() {
    uint32_t n = 0;
    unsigned char length[4];
    if (!ReadAll(length, 4)) return "<closed>";
    // Built from the highest byte down, the reverse of Length: 2, 1, 0, 0 gives 258.
    for (int i = 3; i >= 0; --i) n = (n << 8) | length[i];
    std::string bytes(n, '\0');
    // An empty frame gives an empty string without a read; one cut short by the end of output
    // gives "<closed>".
    if (n && !ReadAll(&bytes[0], n)) return "<closed>";
    return bytes;
}

bool PipedProgram::Readable(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD waiting = 0;
        // A missing pipe or failed peek also counts as readable, because a read then fails instead
        // of waiting.
        if (!m_fromProgram || !PeekNamedPipe(m_fromProgram, nullptr, 0, nullptr, &waiting, nullptr) || waiting)
            return true;
        // Unsigned subtraction holds when the tick count wraps. A timeout of 0 still peeks once.
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(5);
    }
}

void PipedProgram::CloseInput() {
    if (m_toProgram) CloseHandle(m_toProgram);
    // Null makes a second close, such as the destructor's, do nothing, and keeps Write from using
    // the closed handle.
    m_toProgram = nullptr;
}

DWORD PipedProgram::ExitCode(DWORD timeoutMs) {
    if (!m_started || WaitForSingleObject(m_process.hProcess, timeoutMs) != WAIT_OBJECT_0) return 999;
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return code;
}

bool PipedProgram::ReadAll(void* buffer, DWORD n) {
    char* p = static_cast<char*>(buffer);
    while (n) {
        DWORD got = 0;
        // A read may return part of what was asked, so the loop runs until n bytes are in or the
        // pipe ends.
        if (!m_fromProgram || !ReadFile(m_fromProgram, p, n, &got, nullptr) || got == 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

}  // namespace npapihost
