// The host's stdout as the extension reads it: whole native messaging
// frames, one writer at a time, so that a key-change push from the watcher
// thread never lands inside a reply of the plug-in thread. The framing and
// the lock are shared; the write itself is the platform's (WriteFile in
// frame_output_win.cpp, write(2) in native/host/frame_output_posix.cpp).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstddef>
#include <string>

#include "token/critical_section.h"

namespace bridge {

class FrameWriter {
public:
#if defined(_WIN32)
    typedef HANDLE Output;
#else
    typedef int Output;  // a file descriptor
#endif
    explicit FrameWriter(Output out) : m_out(out) {}
    // One frame (length and JSON) in as few writes as the pipe takes, under
    // the writer lock. False once the browser's end is gone.
    bool Send(const std::string& json);

private:
    // All n bytes, a short write going on; false when the output fails.
    bool WriteAll(const char* p, size_t n);

    Output m_out;
    CriticalSection m_lock;  // held across the whole frame, never across anything else
};

}  // namespace bridge
