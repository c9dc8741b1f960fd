// A lock owned by its object, and a lock held for a scope: no Enter without
// its Leave. Windows: a critical section (the win32 thread model that builds
// the shipped files for Windows XP has no std::mutex); elsewhere std::mutex.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

class CriticalSection {
public:
#if defined(_WIN32)
    CriticalSection() { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }
#else
    CriticalSection() = default;
    void Enter() { m_section.lock(); }
    void Leave() { m_section.unlock(); }
#endif
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
#if defined(_WIN32)
    CRITICAL_SECTION m_section;
#else
    std::mutex m_section;
#endif
};

class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& section) : m_section(section) { m_section.Enter(); }
    ~ScopedLock() { m_section.Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& m_section;
};
