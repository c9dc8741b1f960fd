// The channel's own cost, for the bridge benchmark: reads native messaging
// frames on stdin as the host does and writes each one back unchanged, with
// no JSON and no plug-in. Ends when stdin closes.
#include <windows.h>

#include <string>

#include "bridge/host/stdin_source.h"

int wmain() {
    bridge::StdinSource in;
    bridge::FrameReader frames(in);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (;;) {
        const bridge::Frame frame = frames.Next();
        if (frame.kind == bridge::Frame::End) break;
        std::string reply(reinterpret_cast<const char*>(&frame.length), 4);
        reply += frame.bytes;
        DWORD written = 0;
        WriteFile(out, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
    }
    return 0;
}
