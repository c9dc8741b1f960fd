// qrbank_ukey_host, the Linux native messaging host: the same protocol,
// handshake and twelve methods as the Windows host (bridge/host/answer.h),
// with the plug-in's dispatcher and the token service compiled in
// (linux_plugin_port.h) and the vendor's Cryptoki module named by
// /etc/qrbank-ukey/module. Speaks the native messaging protocol on stdin and
// stdout (a 32-bit little-endian length, then UTF-8 JSON), one request at a
// time; ends, finalising the module, when stdin closes.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "bridge/host/answer.h"
#include "bridge/host/frame_reader.h"
#include "native/host/linux_plugin_port.h"

#ifndef QRB_BRIDGE_PROTOCOL
#error "QRB_BRIDGE_PROTOCOL: the bridge protocol version, set by the build"
#endif
#ifndef QRB_HOST_VERSION
#error "QRB_HOST_VERSION: the product version, set by the build"
#endif

namespace {

class StdinSource : public bridge::ByteSource {
public:
    size_t Read(void* buffer, size_t n) override {
        const size_t want = n > 0x10000 ? 0x10000 : n;
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, buffer, want);
            if (got >= 0) return static_cast<size_t>(got);
            if (errno != EINTR) return 0;
        }
    }
};

// One frame in one buffer, written whole (a short write goes on).
void Send(const std::string& json) {
    const uint32_t n = static_cast<uint32_t>(json.size());
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(n >> (8 * i));
    frame += json;
    const char* p = frame.data();
    size_t left = frame.size();
    while (left) {
        const ssize_t written = write(STDOUT_FILENO, p, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        p += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

int main() {
    // A browser gone away is a closed pipe: the write fails, the host ends
    // at its next read instead of being killed mid-call.
    signal(SIGPIPE, SIG_IGN);
    bridge::LinuxPluginPort plugin;
    bridge::HelloInfo hello;
    hello.protocol = QRB_BRIDGE_PROTOCOL;
    hello.host = QRB_HOST_VERSION;
    hello.pluginLoaded = true;  // compiled in
    hello.plugin = QRB_HOST_VERSION;

    StdinSource in;
    bridge::FrameReader frames(in);
    for (;;) {
        const bridge::Frame frame = frames.Next();
        if (frame.kind == bridge::Frame::End) break;  // stdin closed: the browser let go
        Send(bridge::Answer(frame, plugin, hello));
    }
    plugin.Close();
    return 0;
}
