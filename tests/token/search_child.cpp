// A browser-like program without the Cryptoki module linked in, for the
// tests of where the plug-in finds the module:
//   search_child.exe PLUGIN.dll
// loads the plug-in as a browser does, asks for the key's state and serial
// number, and prints the two answers and whether the module was loaded:
//   int 3
//   string(16) "PLANTED         "
//   module loaded
#include <cstdio>

#include "npapihost/page.h"

using namespace npapihost;

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    OpenPage page;
    if (!page.Open(argv[1])) return 3;
    const std::string state = page.Call("GetUsbkeyState");
    const std::string serial = page.Call("GetUsbkeySN");
    const bool loaded = GetModuleHandleW(L"QRBankHalvorkey7K.dll") != nullptr;
    std::printf("%s\n%s\n%s\n", state.c_str(), serial.c_str(),
                loaded ? "module loaded" : "module not loaded");
    page.Close();
    return 0;
}
