// qrbank_ukey_host, the Linux native messaging host: the same protocol,
// handshake, twelve methods and host requests (warm, watch, unwatch) as the
// Windows host (bridge/host/host_answer.h), with the plug-in's dispatcher
// and the token service compiled in (linux_plugin_port.h) and the vendor's
// Cryptoki module named by /etc/qrbank-ukey/module. Speaks the native
// messaging protocol on stdin and stdout (a 32-bit little-endian length,
// then UTF-8 JSON), one request at a time. While the extension watches, a
// second thread pushes key changes (bridge/host/key_watch.h,
// posix_watch_platform.h); both write whole frames under one writer lock.
// Ends, joining the watch and then finalising the module, when stdin closes.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "bridge/host/answer.h"
#include "bridge/host/frame_reader.h"
#include "bridge/host/frame_writer.h"
#include "bridge/host/serve.h"
#include "bridge/host/key_watch.h"
#include "native/host/linux_plugin_port.h"
#include "native/host/posix_watch_platform.h"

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
    bridge::FrameWriter out(STDOUT_FILENO);
    CriticalSection pluginLock;
    bridge::PosixWatchPlatform watchPlatform;
    bridge::KeyWatch watch(plugin, pluginLock, out, watchPlatform);
    // A watch still inside a key call keeps the module: the process ends
    // without finalising it, and says so in its exit code.
    if (!bridge::ServeUntilEnd(frames, out, plugin, pluginLock, hello, watch)) _exit(1);
    plugin.Close();
    return 0;
}
