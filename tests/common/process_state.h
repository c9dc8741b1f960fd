// What a test can see of its own process: threads and named objects.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <set>

inline int ThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int n = 0;
    for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snapshot);
    return n;
}

inline std::set<DWORD> ThreadIds() {
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// A handle to the one thread of this process that `start` starts (the
// presence monitor), for waiting on its end; null unless exactly one
// thread appeared.
template <class Start>
HANDLE StartedThread(Start start) {
    const std::set<DWORD> before = ThreadIds();
    start();
    DWORD started = 0;
    int n = 0;
    for (DWORD id : ThreadIds())
        if (!before.count(id)) {
            started = id;
            ++n;
        }
    return n == 1 ? OpenThread(SYNCHRONIZE, FALSE, started) : nullptr;
}

inline bool Ended(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

// Open handles of this process, found by asking for each handle value in
// turn (GetProcessHandleCount answers 0 under Wine). Windows and Wine give
// out the lowest free values first, so the search ends after a long run of
// values that are no handle.
inline int HandleCount() {
    int n = 0;
    DWORD flags = 0;
    for (uintptr_t value = 4, unused = 0; unused < 4096; value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++n;
            unused = 0;
        } else {
            ++unused;
        }
    }
    return n;
}

inline bool SharedEventExists() {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE,
                              L"D4DB97A9-5C1A-4295-B34C-3E10CD752307_NP_PLUGIN_EVENT");
    if (!event) return false;
    CloseHandle(event);
    return true;
}
