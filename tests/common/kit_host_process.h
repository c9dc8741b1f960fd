// A native messaging host started as a browser starts it (its stdin and
// stdout are the channel), for the developer-kit tests: method calls, and
// the process id that vkeyctl aims at.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "npapihost/plugin_library.h"

class KitHostProcess {
public:
    KitHostProcess() {
        SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        CreatePipe(&childIn, &m_toHost, &sa, 0);
        CreatePipe(&m_fromHost, &childOut, &sa, 0);
        SetHandleInformation(m_toHost, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_fromHost, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn;
        si.hStdOutput = childOut;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = L"\"" + npapihost::BesideExecutable(L"qrbank_ukey_host.exe") + L"\"";
        m_started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &si, &m_process) != FALSE;
        CloseHandle(childIn);
        CloseHandle(childOut);
    }
    ~KitHostProcess() {
        if (m_toHost) CloseHandle(m_toHost);  // stdin closing ends the host
        if (m_started) {
            if (WaitForSingleObject(m_process.hProcess, 10000) != WAIT_OBJECT_0)
                TerminateProcess(m_process.hProcess, 1);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
        CloseHandle(m_fromHost);
    }
    KitHostProcess(const KitHostProcess&) = delete;
    KitHostProcess& operator=(const KitHostProcess&) = delete;

    bool started() const { return m_started; }
    DWORD pid() const { return m_process.dwProcessId; }

    // The host's reply to one call without arguments, or "<closed>".
    std::string Call(const std::string& method) {
        const std::string json =
            "{\"id\":" + std::to_string(++m_id) + ",\"method\":\"" + method + "\",\"args\":[]}";
        const uint32_t n = static_cast<uint32_t>(json.size());
        const std::string frame = std::string(reinterpret_cast<const char*>(&n), 4) + json;
        DWORD written = 0;
        WriteFile(m_toHost, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr);
        uint32_t length = 0;
        if (!ReadAll(&length, 4)) return "<closed>";
        std::string reply(length, '\0');
        if (length && !ReadAll(&reply[0], length)) return "<closed>";
        return reply;
    }
    // Just the "value" part of a reply: `3`, `"QRB..."`, `true`.
    std::string Value(const std::string& method) {
        const std::string reply = Call(method);
        const size_t at = reply.find("\"value\":");
        if (at == std::string::npos) return reply;
        return reply.substr(at + 8, reply.size() - at - 9);
    }

private:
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
    int m_id = 0;
};
