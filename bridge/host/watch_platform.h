// The platform's part of the host's key watch (key_watch.h): the wait for
// the plug-in's key changes, the cancel signal that ends it, and the thread
// it runs on. Windows: the DLL's QRB_WaitKeyChange, an event and
// _beginthreadex (win_watch_platform.h); Linux: the compiled-in token
// table's change notices, waitable events and a std::thread
// (native/host/posix_watch_platform.h).
#pragma once

#include <cstdint>

namespace bridge {

class WatchPlatform {
public:
    enum WaitResult {
        Changed,    // the change count differs from the one seen; *now is the new one
        Cancelled,  // the cancel signal was set (also when a change came with it)
        Failed,     // no wait can be made (no token service yet, no event)
        TimedOut,   // timeoutMs passed with no change
    };
    static const uint32_t kForever = 0xFFFFFFFFu;
    virtual ~WatchPlatform() = default;

    // False when the plug-in cannot report key changes at all.
    virtual bool Available() const = 0;
    // The change count now, without waiting (0 while there is no token
    // service).
    virtual uint32_t Count() = 0;
    // On the watch thread: blocks, without polling, until the count differs
    // from `seen`, the cancel signal is set or timeoutMs pass (kForever: no
    // limit; a wake that finds no change may wait that long once more).
    virtual WaitResult Wait(uint32_t seen, uint32_t timeoutMs, uint32_t* now) = 0;
    // The cancel signal, looked at without waiting.
    virtual bool CancelSet() = 0;
    // Blocks until the cancel signal is set.
    virtual void AwaitCancel() = 0;

    // body(argument) on a new thread, with a fresh cancel signal; false when
    // the thread could not start.
    virtual bool StartThread(void (*body)(void*), void* argument) = 0;
    // Sets the cancel signal and joins the thread: true once it has ended
    // (also when none ran), false when it did not within timeoutMs (it is
    // then still running, and still counted as such).
    virtual bool StopThread(uint32_t timeoutMs) = 0;
    virtual bool Running() const = 0;
};

}  // namespace bridge
