// A second process with the plug-in loaded, for the tests that need one.
//   plugin_child.exe unload   load, one key operation, NP_Shutdown, FreeLibrary
//   plugin_child.exe exit     load, one key operation, then end the process
//                             with the plug-in and its monitor still running
//   plugin_child.exe watch N [EVENT]
//                             load, then N times plug the virtual key's token
//                             in and out and wait for the page to see it;
//                             exit code 5 when it does not. With EVENT (a
//                             named event) the rounds start once it is set;
//                             exit code 6 when it is not within 30 s
#include <cstring>

#include "npapihost/page.h"
#include "vkey/vkey_control.h"

using namespace npapihost;

int wmain(int argc, wchar_t** argv) {
    const bool unload = argc > 1 && wcscmp(argv[1], L"unload") == 0;
    const int watch = argc > 2 && wcscmp(argv[1], L"watch") == 0 ? _wtoi(argv[2]) : 0;
    if (watch) VK_Describe("token 0\nserial CHILD\npresent no\n", "", 1, nullptr, 0);
    PluginLibrary* library = new PluginLibrary;
    if (library->Load(BesideExecutable(L"npTVAPIForQRBank.dll"), kQrbMimeType) != LoadError::None ||
        library->Start() != NPERR_NO_ERROR)
        return 2;
    EmbeddedObject* embed = new EmbeddedObject(*library);
    if (embed->New() != NPERR_NO_ERROR || !embed->Object()) return 3;
    if (Call(embed->Object(), "GetUsbkeyState").compare(0, 4, "int ") != 0) return 4;
    if (watch && argc > 3) {
        HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
        const bool started = go && WaitForSingleObject(go, 30000) == WAIT_OBJECT_0;
        if (go) CloseHandle(go);
        if (!started) return 6;
    }
    for (int i = 0; i < watch; ++i) {
        const std::string seen = "string(16) \"CHILD           \"";
        VK_InsertToken(0);
        bool ok = false;
        for (int t = 0; t < 500 && !(ok = Call(embed->Object(), "GetUsbkeySN") == seen); ++t) Sleep(10);
        if (!ok) return 5;
        VK_RemoveToken(0);
        for (int t = 0; t < 500 && Call(embed->Object(), "GetUsbkeySN") != "string(0) \"\""; ++t) Sleep(10);
    }
    if (unload || watch) {
        delete embed;
        delete library;
    }
    return 0;  // in "exit" mode the plug-in is still loaded here
}
