/*
 * Carries script method calls from the bridge to the compiled-in dispatcher, playing the browser's
 * part for it. The constructor publishes a function table through g_browserFuncs, then builds the
 * dispatcher over the key operations. Call turns arguments into variants, dispatches by identifier
 * and turns the result back into a ScriptValue. Text results are allocated with the table's
 * memalloc and must be released with MemFree, on refusal too. The table pointer is global, so one
 * port at a time can be alive.
 */
#include "native/host/linux_plugin_port.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "facade/pellomar_win32_impl.h"
#include "native/platform/module_config.h"
#include "plugin/browser.h"
#include "plugin/dispatch_kind.h"
#include "plugin/plugin_assistor.h"

// The browser functions the dispatcher calls (plugin/browser.h): memory
// and string identifiers, here the host's own.
NPNetscapeFuncs* g_browserFuncs = nullptr;

namespace bridge {
namespace {

// A request for 0 bytes still gets 1, since malloc(0) may return null, which would look like
// exhausted memory.
void* MemAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void MemFree(void* p) { std::free(p); }

// One identifier per name, for the host's life.
NPIdentifier StringIdentifier(const NPUTF8* name) {
    // A set's nodes never move, so equal names give the same pointer and identifiers can be
    // compared by address.
    static std::set<std::string> names;
    if (!name) return nullptr;
    return const_cast<char*>(names.insert(name).first->c_str());
}

// Text is borrowed, not copied: the variant points into the Argument's string, which must outlive
// it, and its length is passed separately.
NPVariant ToVariant(const Argument& a) {
    NPVariant v;
    std::memset(&v, 0, sizeof(v));
    switch (a.type) {
        case Argument::Null: v.type = NPVariantType_Null; break;
        case Argument::Bool: v.type = NPVariantType_Bool; v.value.boolValue = a.boolean; break;
        case Argument::Int: v.type = NPVariantType_Int32; v.value.intValue = a.integer; break;
        case Argument::Double: v.type = NPVariantType_Double; v.value.doubleValue = a.number; break;
        case Argument::String:
            v.type = NPVariantType_String;
            v.value.stringValue.UTF8Characters = a.text.data();
            v.value.stringValue.UTF8Length = static_cast<uint32_t>(a.text.size());
            break;
    }
    return v;
}

// What script methods answer: a text, a 32-bit integer or a boolean. The
// variant's text is freed here (the dispatcher allocated it for the caller).
bool FromVariant(NPVariant& v, ScriptValue* out) {
    // Void, null, double and object results fall to the default and leave out untouched; Call then
    // answers Unusable.
    switch (v.type) {
        case NPVariantType_Int32: out->type = ScriptValue::Int; out->integer = v.value.intValue; return true;
        case NPVariantType_Bool: out->type = ScriptValue::Bool; out->boolean = v.value.boolValue; return true;
        case NPVariantType_String: {
            const NPString& s = v.value.stringValue;
            out->type = ScriptValue::String;
            out->text.assign(s.UTF8Characters ? s.UTF8Characters : "", s.UTF8Characters ? s.UTF8Length : 0);
            MemFree(const_cast<NPUTF8*>(s.UTF8Characters));
            return true;
        }
        default: return false;
    }
}

}  // namespace

// The dispatcher is given a pointer to keyOperations, so it is declared last and destroyed first.
struct LinuxPluginPort::Parts {
    NPNetscapeFuncs browser;
    CPellomarWin32Impl keyOperations;
    std::unique_ptr<CNpPluginAssistor> assistor;
};

LinuxPluginPort::LinuxPluginPort() : m_parts(new Parts) {
    std::memset(&m_parts->browser, 0, sizeof(m_parts->browser));
    m_parts->browser.size = sizeof(NPNetscapeFuncs);
    m_parts->browser.memalloc = &MemAlloc;
    m_parts->browser.memfree = &MemFree;
    m_parts->browser.getstringidentifier = &StringIdentifier;
    // Published before the dispatcher is built, so that the table is in place for whatever it
    // calls from then on.
    g_browserFuncs = &m_parts->browser;
    m_parts->assistor.reset(new CNpPluginAssistor(&m_parts->keyOperations));
    std::vector<std::string> names;
    m_parts->assistor->RegisterMethods(names);
}

// The dispatcher goes while the function table is still published; the pointer is cleared last.
LinuxPluginPort::~LinuxPluginPort() {
    Close();
    m_parts->assistor.reset();
    g_browserFuncs = nullptr;
}

// Runs twice on an ordinary exit, once from main and once from the destructor, so the shutdown
// must bear repeating.
void LinuxPluginPort::Close() { CPellomarWin32Impl::OnPluginShutdown(); }

PluginPort::Outcome LinuxPluginPort::Call(const std::string& method, const std::vector<Argument>& args,
                                          ScriptValue* value) {
    std::vector<NPVariant> variants;
    variants.reserve(args.size());
    for (const Argument& a : args) variants.push_back(ToVariant(a));
    NPVariant result;
    std::memset(&result, 0, sizeof(result));
    result.type = NPVariantType_Void;
    const int rc = m_parts->assistor->Dispatch(StringIdentifier(method.c_str()),
                                               variants.empty() ? nullptr : variants.data(),
                                               static_cast<uint32_t>(variants.size()), &result,
                                               kDispatchMethod);
    if (rc != kDispatchOk) {
        // FromVariant, which frees the text otherwise, is not reached on a refusal.
        if (result.type == NPVariantType_String)
            MemFree(const_cast<NPUTF8*>(result.value.stringValue.UTF8Characters));
        return Refused;
    }
    return FromVariant(result, value) ? Answered : Unusable;
}

bool LinuxPluginPort::Report(KeyReport* out) {
    CPellomarWin32Impl& key = m_parts->keyOperations;
    uint32_t loaded = 0;
    out->moduleLoaded = key.GetModuleLoaded(&loaded) == 1;
    PresentKey present;
    // Cleared first, so a report without a present key carries no flags or serial from an earlier
    // use of the struct.
    out->keyCount = 0;
    out->tokenFlags = 0;
    out->serial.clear();
    if (key.GetPresentKey(&out->keyCount, &present) == 1) {
        out->tokenFlags = present.flags;
        out->serial = present.serial.substr(0, 16);
    }
    out->lastPinResult = CPellomarWin32Impl::LastPinResult();
    return true;
}

std::string LinuxPluginPort::KeyModuleProblem() {
    const std::string path = ConfiguredModulePath();
    if (path.empty()) return "no Cryptoki module is configured in " + ModuleConfigPath();
    // The first key operation loads the module; a cheap one brings it in.
    ScriptValue ignored;
    Call("GetUsbkeyState", {}, &ignored);
    // RTLD_NOLOAD gives a handle only if the module is already mapped, so null means the call
    // above did not bring it in. The handle counts as a reference, which dlclose below gives back.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return "the Cryptoki module " + path + " does not load";
    typedef int (*ProblemFn)(char*, unsigned long);
    const ProblemFn problem = reinterpret_cast<ProblemFn>(dlsym(module, "VK_KeyFileProblem"));
    std::string why;
    char text[512] = {};
    // A module without this symbol is not the virtual key and reports no problem: the empty text.
    if (problem && problem(text, sizeof text) != 0) why = std::string("the virtual key refused its key file: ") + text;
    dlclose(module);
    return why;
}

}  // namespace bridge
