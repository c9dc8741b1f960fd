#include "bridge/host/npapi_plugin.h"

#include "plugin/key_report.h"

namespace bridge {
namespace {

// Used in the messages only; the path to load comes from the caller of Open.
const char kDllName[] = "npTVAPIForQRBank.dll";

// A string variant borrows the bytes of its Argument, so the Argument must stay alive and
// unchanged until the call has returned.
NPVariant ToVariant(const Argument& a) {
    switch (a.type) {
        case Argument::Null: break;
        case Argument::Bool: return npapihost::BoolValue(a.boolean);
        case Argument::Int: return npapihost::IntValue(a.integer);
        case Argument::Double: return npapihost::DoubleValue(a.number);
        case Argument::String: return npapihost::StringValue(a.text);  // points into a.text
    }
    return npapihost::NullValue();
}

bool FromVariant(const NPVariant& v, ScriptValue* out) {
    switch (v.type) {
        case NPVariantType_Int32:
            out->type = ScriptValue::Int;
            out->integer = v.value.intValue;
            return true;
        case NPVariantType_Bool:
            out->type = ScriptValue::Bool;
            out->boolean = v.value.boolValue;
            return true;
        case NPVariantType_String: {
            const NPString& s = v.value.stringValue;
            out->type = ScriptValue::String;
            // NPAPI strings carry a length and need no closing NUL, hence the two-argument
            // constructor; a null pointer reads as an empty text.
            out->text = s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : std::string();
            return true;
        }
        // Void, null, double and object results have no ScriptValue form; *out stays untouched.
        default:
            return false;
    }
}

}  // namespace

bool NpapiPlugin::Fail(const std::string& why) {
    // Close leaves m_problem alone, so the reason can still be read through problem() afterwards.
    m_problem = why;
    Close();
    return false;
}

bool NpapiPlugin::Open(const std::wstring& path) {
    const npapihost::LoadError loaded = m_library.Load(path, npapihost::kQrbMimeType);
    if (loaded == npapihost::LoadError::FileMissing)
        return Fail(std::string(kDllName) + " is not beside the host");
    if (loaded != npapihost::LoadError::None)
        return Fail(std::string(kDllName) + " did not load: " + npapihost::Describe(loaded));
    const NPError started = m_library.Start();
    if (started != NPERR_NO_ERROR) return Fail("NP_Initialize answered " + std::to_string(started));
    m_embed.reset(new npapihost::EmbeddedObject(m_library));
    const NPError created = m_embed->New();
    if (created != NPERR_NO_ERROR) return Fail("NPP_New answered " + std::to_string(created));
    m_object = m_embed->Object();
    if (!m_object) return Fail("the plug-in gave no scriptable object");
    m_report = reinterpret_cast<void*>(GetProcAddress(m_library.Module(), "QRB_GetKeyReport"));
    return true;
}

void NpapiPlugin::Close() {
    m_object = nullptr;
    m_report = nullptr;
    m_embed.reset();  // NPP_Destroy and the object's last reference
    m_library.Unload();
}

PluginPort::Outcome NpapiPlugin::Call(const std::string& method, const std::vector<Argument>& args,
                                      ScriptValue* value) {
    std::vector<NPVariant> variants;
    variants.reserve(args.size());
    for (const Argument& a : args) variants.push_back(ToVariant(a));
    npapihost::CallResult result = npapihost::Invoke(m_object, method.c_str(), variants);
    // Refused means the invocation itself failed; Unusable, below, means it succeeded with a
    // result type the host cannot pass on.
    if (!result.ok) return Refused;
    const bool usable = FromVariant(result.value, value);
    // Release comes after FromVariant because a string result is copied out of the memory it
    // frees, and it runs for unusable results too.
    result.Release();  // the browser's memory, now copied
    return usable ? Answered : Unusable;
}

// The plug-in loads the Cryptoki module at its first key operation; a cheap
// one brings it in. A module that exports VK_KeyFileProblem (the virtual
// key) then says whether it refused its key file, and why.
std::string NpapiPlugin::KeyModuleProblem() {
    ScriptValue ignored;
    // Made for its side effect; neither outcome nor value matters here.
    Call("GetUsbkeyState", {}, &ignored);
    // GetModuleHandleW only finds a module already loaded and takes no reference, so the handle is
    // not freed.
    const HMODULE module = GetModuleHandleW(L"QRBankHalvorkey7K.dll");
    if (!module) return std::string();
    typedef int(__cdecl * ProblemFn)(char*, unsigned long);
    const ProblemFn problem = reinterpret_cast<ProblemFn>(GetProcAddress(module, "VK_KeyFileProblem"));
    if (!problem) return std::string();
    char why[512] = {};
    // Zero means no problem to report; otherwise the text is read from the buffer.
    if (problem(why, sizeof why) == 0) return std::string();
    return std::string("the virtual key refused its key file: ") + why;
}

bool NpapiPlugin::Report(KeyReport* out) {
    if (!m_object || !m_report) return false;
    QRB_KEY_REPORT raw = {};
    raw.cbSize = sizeof raw;
    typedef long(__stdcall * ReportFn)(QRB_KEY_REPORT*);
    if (reinterpret_cast<ReportFn>(m_report)(&raw) != 0) return false;
    out->moduleLoaded = raw.moduleLoaded != 0;
    out->keyCount = raw.keyCount;
    out->tokenFlags = raw.tokenFlags;
    out->lastPinResult = raw.lastPinResult;
    out->minPinLen = raw.minPinLen;
    out->maxPinLen = raw.maxPinLen;
    raw.serial[sizeof raw.serial - 1] = '\0';
    out->serial = raw.serial;
    return true;
}

}  // namespace bridge
