// The channel's own cost, for the bridge benchmark: reads native messaging
// frames on stdin as the host does and writes each one back unchanged, with
// no JSON and no plug-in. Ends when stdin closes.
#include <windows.h>

#include <string>

#include "bridge/host/frame_reader.h"

namespace {

class StdinSource : public bridge::ByteSource {
public:
    size_t Read(void* buffer, size_t n) override {
        DWORD got = 0;
        const DWORD want = n > 0x10000 ? 0x10000 : static_cast<DWORD>(n);
        return ReadFile(m_in, buffer, want, &got, nullptr) ? got : 0;
    }

private:
    HANDLE m_in = GetStdHandle(STD_INPUT_HANDLE);
};

}  // namespace

int wmain() {
    StdinSource in;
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
