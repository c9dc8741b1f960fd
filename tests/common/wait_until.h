// Waits, with a deadline, for something another thread or process brings
// about (the presence monitor polls every 100 ms).
#pragma once

#include <windows.h>

template <class Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs = 10000) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > deadline) return false;
        Sleep(10);
    }
    return true;
}
