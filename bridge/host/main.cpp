// Native messaging host: brings the plug-in's twelve methods to a browser
// extension. Speaks the native messaging protocol on stdin and stdout (a
// 32-bit little-endian length, then UTF-8 JSON), loads npTVAPIForQRBank.dll
// beside it as a browser does, keeps one instance and its scriptable object,
// and answers each request in order, on one thread (answer.h, reply.h). It
// runs on without the DLL, answering "hello" and refusing every method call
// with PLUGIN_MISSING. It ends, unloading the plug-in, when stdin closes.
#include <windows.h>

#include <string>

#include "bridge/host/answer.h"
#include "bridge/host/stdin_source.h"
#include "bridge/host/file_version.h"
#include "bridge/host/npapi_plugin.h"
#include "npapihost/plugin_library.h"

#ifndef QRB_BRIDGE_PROTOCOL
#error "QRB_BRIDGE_PROTOCOL: the bridge protocol version, set by the build"
#endif
#ifndef QRB_HOST_VERSION
#error "QRB_HOST_VERSION: the product version, set by the build"
#endif

namespace {

// One frame in one write, so that the browser never sees half a length.
void Send(HANDLE out, const std::string& json) {
    const uint32_t n = static_cast<uint32_t>(json.size());
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(n >> (8 * i));
    frame += json;
    const char* p = frame.data();
    size_t left = frame.size();
    while (left) {
        DWORD written = 0;
        if (!WriteFile(out, p, static_cast<DWORD>(left), &written, nullptr) || !written) return;
        p += written;
        left -= written;
    }
}

}  // namespace

int wmain() {
    const std::wstring dll = npapihost::BesideExecutable(L"npTVAPIForQRBank.dll");
    bridge::NpapiPlugin plugin;
    bridge::HelloInfo hello;
    hello.protocol = QRB_BRIDGE_PROTOCOL;
    hello.host = QRB_HOST_VERSION;
    hello.pluginLoaded = plugin.Open(dll);
    hello.plugin = bridge::FileVersion(dll);
    hello.problem = plugin.problem();

    bridge::StdinSource in;
    bridge::FrameReader frames(in);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (;;) {
        const bridge::Frame frame = frames.Next();
        if (frame.kind == bridge::Frame::End) break;  // stdin closed: the browser let go
        Send(out, bridge::Answer(frame, plugin, hello));
    }
    plugin.Close();
    return 0;
}
