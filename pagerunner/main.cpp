// Page runner: loads the plug-in as a browser does and calls its script
// methods, printing what page script would see for each call.
//
//   pagerunner.exe [path\to\npTVAPIForQRBank.dll]
#include <cstdio>
#include <string>
#include <vector>

#include "testhost/page.h"

using namespace testhost;

namespace {

struct PageCall {
    const char* shown;
    const char* method;
    std::vector<NPVariant> args;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring path = argc > 1 ? argv[1] : BesideExecutable(L"npTVAPIForQRBank.dll");
    PluginLibrary library;
    LoadError loaded = library.Load(path, kQrbMimeType);
    if (loaded != LoadError::None) {
        std::fprintf(stderr, "pagerunner: %ls: %s\n", path.c_str(), Describe(loaded));
        return loaded == LoadError::FileMissing ? 3 : 4;
    }
    if (library.Start() != NPERR_NO_ERROR) {
        std::fprintf(stderr, "pagerunner: the plug-in refused NP_Initialize\n");
        return 4;
    }
    EmbeddedObject embed(library);
    NPObject* object = embed.New() == NPERR_NO_ERROR ? embed.Object() : nullptr;
    if (!object) {
        std::fprintf(stderr, "pagerunner: no scriptable object\n");
        return 4;
    }

    const std::string pin = "123456", newPin = "654321", kind = "RSA2048";
    const std::vector<PageCall> page = {
        {"GetCtrlVersion()", "GetCtrlVersion", {}},
        {"GetUsbkeyState()", "GetUsbkeyState", {}},
        {"GetUsbkeySN()", "GetUsbkeySN", {}},
        {"GetCertDN()", "GetCertDN", {}},
        {"GetCertSn()", "GetCertSn", {}},
        {"GetCertSnNew(\"RSA2048\")", "GetCertSnNew", {StringValue(kind)}},
        {"GetCertBeginDate()", "GetCertBeginDate", {}},
        {"GetCertEndDate()", "GetCertEndDate", {}},
        {"VeryfyUserPin(\"123456\")", "VeryfyUserPin", {StringValue(pin)}},
        {"ChangeUserPin(\"123456\", \"654321\")", "ChangeUserPin",
         {StringValue(pin), StringValue(newPin)}},
        {"KeyInit(null)", "KeyInit", {NullValue()}},
        {"Uninst()", "Uninst", {}},
    };
    for (const PageCall& call : page)
        std::printf("%-40s %s\n", call.shown, Call(object, call.method, call.args).c_str());

    embed.Destroy();
    library.Unload();
    return 0;
}
