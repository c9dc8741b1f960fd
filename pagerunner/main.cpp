// Page runner: does with the plug-in what a browser does, and runs a page of
// script calls and virtual-key actions against it, printing for each call
// what page script would see.
//
//   pagerunner.exe [--dll PLUGIN.dll | --discover] [--key KEYFILE] [PAGE]
//
// --discover finds the plug-in as a browser does, through the plug-ins
// registered under SOFTWARE\MozillaPlugins.
// PAGE defaults to the demo page beside the runner (demo.page); the plug-in
// to npTVAPIForQRBank.dll beside it; the key description to the virtual
// key's own default (QRB_VKEY_FILE, or QRBankHalvorkey7K.key beside it).
//
// Exit codes: 0 the page ran; 2 usage; 3 plug-in file missing; 4 the file is
// no plug-in for application/npTVAPIForQRBank (or refused to start);
// 5 key description missing or malformed; 6 page file missing; 7 malformed
// page line; 8 a key action without the virtual key.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pagerunner/page_script.h"
#include "pagerunner/virtual_key.h"
#include "npapihost/page.h"
#include "npapihost/plugin_discovery.h"
#include "text/text_convert.h"

using namespace npapihost;

namespace {

enum Exit { kOk = 0, kUsage = 2, kNoPlugin = 3, kNotPlugin = 4, kBadKey = 5, kNoPage = 6,
            kBadLine = 7, kNoVirtualKey = 8 };

struct Options {
    bool discover = false;
    std::wstring dll;
    std::wstring key;
    std::wstring page;
};

std::string Narrow(const std::wstring& w) { return ToMultiByte(w, CP_UTF8); }

bool ReadFile(const std::wstring& path, std::string* text) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text->append(buffer, n);
    fclose(f);
    return true;
}

bool ParseOptions(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if ((a == L"--dll" || a == L"--key") && i + 1 < argc) {
            (a == L"--dll" ? o->dll : o->key) = argv[++i];
        } else if (a == L"--discover") {
            o->discover = true;
        }
        else if (!a.empty() && a[0] != L'-' && o->page.empty())
            o->page = a;
        else
            return false;
    }
    if (o->discover && !o->dll.empty()) return false;
    if (o->dll.empty() && !o->discover) o->dll = BesideExecutable(L"npTVAPIForQRBank.dll");
    if (o->page.empty()) o->page = BesideExecutable(L"demo.page");
    return true;
}

NPVariant ToVariant(const PageArgument& a) {
    switch (a.kind) {
        case PageArgument::Null: return NullValue();
        case PageArgument::Bool: return BoolValue(a.boolValue);
        case PageArgument::Int: return IntValue(a.intValue);
        case PageArgument::Double: return DoubleValue(a.doubleValue);
        case PageArgument::String: return StringValue(a.text);
        default: return VoidValue();
    }
}

// The key description the virtual key starts from.
std::string KeyFile(const Options& o) {
    if (!o.key.empty()) return Narrow(o.key);
    const char* setting = getenv("QRB_VKEY_FILE");
    if (setting && *setting) return setting;
    return Narrow(BesideExecutable(L"QRBankHalvorkey7K.key"));
}

int RunPage(NPObject* object, VirtualKey& vkey, const std::vector<PageStep>& steps,
            const std::string& pageName) {
    for (const PageStep& step : steps) {
        switch (step.kind) {
            case PageStep::Echo:
                std::printf("\n== %s\n", step.text.c_str());
                break;
            case PageStep::Wait:
                Sleep(step.number);
                break;
            case PageStep::Insert:
            case PageStep::Remove: {
                const bool done = step.kind == PageStep::Insert ? vkey.Insert(step.number)
                                                                : vkey.Remove(step.number);
                if (!vkey.loaded()) {
                    std::fprintf(stderr, "pagerunner: %s:%d: key actions need the virtual key\n",
                                 pageName.c_str(), step.line);
                    return kNoVirtualKey;
                }
                std::printf("%-44s %s\n", step.source.c_str(), done ? "done" : "no such token");
                break;
            }
            case PageStep::Call: {
                std::vector<NPVariant> args;
                for (const PageArgument& a : step.args) args.push_back(ToVariant(a));
                std::printf("%-44s %s\n", step.source.c_str(),
                            Call(object, step.method.c_str(), args).c_str());
                break;
            }
        }
        std::fflush(stdout);
    }
    return kOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: pagerunner [--dll PLUGIN.dll | --discover] [--key KEYFILE] [PAGE]\n");
        return kUsage;
    }
    const std::string pageName = Narrow(options.page);
    std::string pageText;
    if (!ReadFile(options.page, &pageText)) {
        std::fprintf(stderr, "pagerunner: %s: page file not found\n", pageName.c_str());
        return kNoPage;
    }
    std::vector<PageStep> steps;
    int errorLine = 0;
    std::string error;
    if (!ParsePage(pageText, &steps, &errorLine, &error)) {
        std::fprintf(stderr, "pagerunner: %s:%d: %s\n", pageName.c_str(), errorLine, error.c_str());
        return kBadLine;
    }

    // The virtual key first, so the plug-in's load by bare name finds it.
    VirtualKey vkey;
    if (vkey.Load(BesideExecutable(L"QRBankHalvorkey7K.dll"))) {
        const std::string keyFile = KeyFile(options);
        const int line = vkey.LoadKeyFile(keyFile);
        if (line != 0) {
            if (line < 0)
                std::fprintf(stderr, "pagerunner: %s: key description not found\n", keyFile.c_str());
            else
                std::fprintf(stderr, "pagerunner: %s:%d: malformed key description\n",
                             keyFile.c_str(), line);
            return kBadKey;
        }
    } else if (!options.key.empty()) {
        std::fprintf(stderr, "pagerunner: --key needs the virtual key beside the runner\n");
        return kNoVirtualKey;
    }

    if (options.discover) {
        const std::vector<std::wstring> found = DiscoverPlugins(kQrbMimeType);
        if (found.empty()) {
            std::fprintf(stderr, "pagerunner: no plug-in for %s is registered\n", kQrbMimeType);
            return kNoPlugin;
        }
        options.dll = found.front();
        std::printf("plug-in: %s\n", Narrow(options.dll).c_str());
    }
    PluginLibrary library;
    const LoadError loaded = library.Load(options.dll, kQrbMimeType);
    if (loaded != LoadError::None) {
        std::fprintf(stderr, "pagerunner: %s: %s\n", Narrow(options.dll).c_str(), Describe(loaded));
        return loaded == LoadError::FileMissing ? kNoPlugin : kNotPlugin;
    }
    if (library.Start() != NPERR_NO_ERROR) {
        std::fprintf(stderr, "pagerunner: the plug-in refused NP_Initialize\n");
        return kNotPlugin;
    }
    EmbeddedObject embed(library);
    NPObject* object = embed.New() == NPERR_NO_ERROR ? embed.Object() : nullptr;
    if (!object) {
        std::fprintf(stderr, "pagerunner: the plug-in gave no scriptable object\n");
        return kNotPlugin;
    }
    const int result = RunPage(object, vkey, steps, pageName);
    embed.Destroy();
    library.Unload();
    return result;
}
