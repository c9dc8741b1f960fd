// Native messaging host: brings the plug-in's twelve methods to a browser
// extension. Speaks the native messaging protocol on stdin and stdout (a
// 32-bit little-endian length, then UTF-8 JSON), loads npTVAPIForQRBank.dll
// beside it as a browser does, keeps one instance and its scriptable object,
// and answers each request in order, on one thread (answer.h, reply.h). While
// the extension watches, a second thread pushes key changes (key_watch.h);
// both write whole frames under one writer lock. It runs on without the DLL,
// answering "hello" and refusing every method call with PLUGIN_MISSING. It
// ends, joining the watch and unloading the plug-in, when stdin closes.
#include <windows.h>

#include <cstdlib>

#include <string>

#include "bridge/host/answer.h"
#include "bridge/host/frame_writer.h"
#include "bridge/host/serve.h"
#include "bridge/host/key_watch.h"
#include "bridge/host/stdin_source.h"
#include "bridge/host/file_version.h"
#include "bridge/host/npapi_plugin.h"
#include "bridge/host/win_watch_platform.h"
#include "npapihost/plugin_library.h"

#ifndef QRB_BRIDGE_PROTOCOL
#error "QRB_BRIDGE_PROTOCOL: the bridge protocol version, set by the build"
#endif
#ifndef QRB_HOST_VERSION
#error "QRB_HOST_VERSION: the product version, set by the build"
#endif

namespace {

// The plug-in's wait for key changes, when the loaded DLL has one.
bridge::WinWatchPlatform::WaitFunc KeyChangeWait() {
    const HMODULE dll = GetModuleHandleW(L"npTVAPIForQRBank.dll");
    return dll ? reinterpret_cast<bridge::WinWatchPlatform::WaitFunc>(
                     reinterpret_cast<void*>(GetProcAddress(dll, "QRB_WaitKeyChange")))
               : nullptr;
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
    bridge::FrameWriter out(GetStdHandle(STD_OUTPUT_HANDLE));
    CriticalSection pluginLock;
    bridge::WinWatchPlatform watchPlatform(hello.pluginLoaded ? KeyChangeWait() : nullptr);
    bridge::KeyWatch watch(plugin, pluginLock, out, watchPlatform);
    // A watch still inside the plug-in keeps it loaded: the process ends
    // without unloading it, and says so in its exit code.
    if (!bridge::ServeUntilEnd(frames, out, plugin, pluginLock, hello, watch)) _exit(1);
    plugin.Close();
    return 0;
}
