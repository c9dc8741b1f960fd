// What a test can see of its own process: threads and named objects.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

// Lets a test compare its thread count before and after, and see whether the plug-in's named event
// exists.
inline int ThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int n = 0;
    // A thread snapshot covers the whole system, so threads are picked by owner.
    for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snapshot);
    return n;
}

inline bool SharedEventExists() {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE,
                              L"D4DB97A9-5C1A-4295-B34C-3E10CD752307_NP_PLUGIN_EVENT");
    if (!event) return false;
    CloseHandle(event);
    return true;
}
