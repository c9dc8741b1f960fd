// The host's stdout as the extension reads it: whole native messaging
// frames, one writer at a time, so that a key-change push from the watcher
// thread never lands inside a reply of the plug-in thread.
#pragma once

#include <windows.h>

#include <string>

#include "token/critical_section.h"

namespace bridge {

class FrameWriter {
public:
    explicit FrameWriter(HANDLE out) : m_out(out) {}
    // One frame (length and JSON) in as few writes as the pipe takes, under
    // the writer lock. False once the browser's end is gone.
    bool Send(const std::string& json);

private:
    HANDLE m_out;
    CriticalSection m_lock;  // held across the whole frame, never across anything else
};

}  // namespace bridge
