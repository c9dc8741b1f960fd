// A second process with the plug-in loaded, for the tests that need one.
//   plugin_child.exe unload   load, one key operation, NP_Shutdown, FreeLibrary
//   plugin_child.exe exit     load, one key operation, then end the process
//                             with the plug-in and its monitor still running
#include <cstring>

#include "testhost/page.h"

using namespace testhost;

int wmain(int argc, wchar_t** argv) {
    const bool unload = argc > 1 && wcscmp(argv[1], L"unload") == 0;
    PluginLibrary* library = new PluginLibrary;
    if (library->Load(BesideExecutable(L"npTVAPIForQRBank.dll"), kQrbMimeType) != LoadError::None ||
        library->Start() != NPERR_NO_ERROR)
        return 2;
    EmbeddedObject* embed = new EmbeddedObject(*library);
    if (embed->New() != NPERR_NO_ERROR || !embed->Object()) return 3;
    if (Call(embed->Object(), "GetUsbkeyState").compare(0, 4, "int ") != 0) return 4;
    if (unload) {
        delete embed;
        delete library;
    }
    return 0;  // in "exit" mode the plug-in is still loaded here
}
