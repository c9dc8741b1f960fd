/*
 * Answers script calls: each handler checks its arguments where it takes any, calls the
 * implementation behind m_pImp and writes the outcome into the browser's result variant.
 * RegisterMethods has to run before a call can arrive, because it copies the static table into the
 * map that the base class's Dispatch searches. Handlers that use text arguments copy them first,
 * so a wrong count, a wrong type or a failed copy returns kDispatchBadArguments before the key is
 * touched. The return code tells only whether the call was accepted; a refused PIN, for instance,
 * is an ordinary false in the result.
 */
#include "plugin/plugin_assistor.h"

#include <cstring>

#include "plugin/np_string.h"

namespace {

// Exactly `count` arguments, each Null or String. Checked before anything is
// copied or called.
bool TextArgs(const NPVariant* args, uint32_t argCount, uint32_t count) {
    if (argCount != count) return false;
    // A call without arguments may come with a null array, so null is refused only when at least
    // one element is going to be read.
    if (count && !args) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!IsTextArgument(args[i])) return false;
    return true;
}

int TextResult(const std::wstring& text, NPVariant* result) {
    // Out of browser memory for the answer: the call fails as a script error.
    return SetTextResult(text, result) ? kDispatchOk : kDispatchBadArguments;
}

}  // namespace

// The names are what pages call and are matched exactly, so a spelling such as VeryfyUserPin has
// to stay as it is.
const CNpPluginAssistor::MethodEntry CNpPluginAssistor::kMethods[] = {
    {"KeyInit", &CNpPluginAssistor::KeyInit},
    {"ChangeUserPin", &CNpPluginAssistor::ChangeUserPin},
    {"GetCertDN", &CNpPluginAssistor::GetCertDN},
    {"GetCertEndDate", &CNpPluginAssistor::GetCertEndDate},
    {"GetCertBeginDate", &CNpPluginAssistor::GetCertBeginDate},
    {"GetCertSn", &CNpPluginAssistor::GetCertSn},
    {"VeryfyUserPin", &CNpPluginAssistor::VeryfyUserPin},
    {"GetUsbkeyState", &CNpPluginAssistor::GetUsbkeyState},
    {"GetUsbkeySN", &CNpPluginAssistor::GetUsbkeySN},
    {"Uninst", &CNpPluginAssistor::Uninst},
    {"GetCertSnNew", &CNpPluginAssistor::GetCertSnNew},
    {"GetCtrlVersion", &CNpPluginAssistor::GetCtrlVersion},
};
// Computed here because the header declares the array without a bound, and sizeof works only once
// the initializer has been seen.
const size_t CNpPluginAssistor::kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
// Adding or removing a table row stops the build until this number is changed too.
static_assert(sizeof(CNpPluginAssistor::kMethods) / sizeof(CNpPluginAssistor::kMethods[0]) == 12,
              "twelve script methods");

// Appends to names without clearing it. A name listed twice in the table would appear twice in
// names, while the map would keep only the first handler.
void CNpPluginAssistor::RegisterMethods(std::vector<std::string>& names) {
    for (const MethodEntry& entry : kMethods) {
        names.push_back(entry.name);
        RegisterMethod(entry.name, entry.handler);
    }
}

// Adds nothing to m_properties, so a property get or set finds no handler and Dispatch answers
// kDispatchNoHandler.
void CNpPluginAssistor::RegisterProperties(std::vector<std::string>&) {}

// The states start at 2: no key gives 2, one key gives 3, and two or more, say 5, give 4.
int32_t UsbkeyStateFromCount(uint32_t count) {
    if (count == 0) return 2;
    if (count == 1) return 3;
    return 4;
}

// The comparison is exact and case matters. A null or unknown name is no error: "rsa2048" falls
// through the table and selects CertKindAny.
int CertKindFromName(const char* name) {
    if (!name) return CertKindAny;
    static const struct {
        const char* text;
        int kind;
    } kKinds[] = {{"SM2Sign", CertKindSM2Sign},
                  {"RSA2048", CertKindRSA2048},
                  {"RSA1024", CertKindRSA1024},
                  {"SM2Enc", CertKindSM2Enc}};
    for (const auto& k : kKinds)
        if (std::strcmp(name, k.text) == 0) return k.kind;
    return CertKindAny;
}

int CNpPluginAssistor::KeyInit(NPIdentifier, const NPVariant* args, uint32_t argCount,
                               NPVariant* result) {
    if (!TextArgs(args, argCount, 1)) return kDispatchBadArguments;
    NpArgCopy pin;
    // Without the copy the PIN would silently become the default one.
    if (!pin.Take(args[0])) return kDispatchBadArguments;
    SetIntResult(m_pImp->KeyInit(pin.get()), result);
    return kDispatchOk;
}

int CNpPluginAssistor::ChangeUserPin(NPIdentifier, const NPVariant* args, uint32_t argCount,
                                     NPVariant* result) {
    if (!TextArgs(args, argCount, 2)) return kDispatchBadArguments;
    NpArgCopy oldPin, newPin;
    // Both copies have to succeed before the key is called, so a failure on the second one leaves
    // the PIN unchanged.
    if (!oldPin.Take(args[0]) || !newPin.Take(args[1])) return kDispatchBadArguments;
    SetBoolResult(m_pImp->ChangeUserPin(oldPin.get(), newPin.get()) != 0, result);
    return kDispatchOk;
}

// The arguments are neither checked nor read here or in the three getters that follow, so script
// may pass anything.
int CNpPluginAssistor::GetCertDN(NPIdentifier, const NPVariant*, uint32_t, NPVariant* result) {
    std::wstring text;
    m_pImp->GetCertDN(text, CertKindAny);
    return TextResult(text, result);
}

int CNpPluginAssistor::GetCertEndDate(NPIdentifier, const NPVariant*, uint32_t,
                                      NPVariant* result) {
    std::wstring text;
    m_pImp->GetCertEndDate(text, CertKindAny);
    return TextResult(text, result);
}

int CNpPluginAssistor::GetCertBeginDate(NPIdentifier, const NPVariant*, uint32_t,
                                        NPVariant* result) {
    std::wstring text;
    m_pImp->GetCertBeginDate(text, CertKindAny);
    return TextResult(text, result);
}

int CNpPluginAssistor::GetCertSn(NPIdentifier, const NPVariant*, uint32_t, NPVariant* result) {
    std::wstring text;
    m_pImp->GetCertSn(text, CertKindAny);
    return TextResult(text, result);
}

int CNpPluginAssistor::VeryfyUserPin(NPIdentifier, const NPVariant* args, uint32_t argCount,
                                     NPVariant* result) {
    if (!TextArgs(args, argCount, 1)) return kDispatchBadArguments;
    NpArgCopy pin;
    if (!pin.Take(args[0])) return kDispatchBadArguments;
    SetBoolResult(m_pImp->VeryfyUserPin(pin.get()) != 0, result);
    return kDispatchOk;
}

int CNpPluginAssistor::GetUsbkeyState(NPIdentifier, const NPVariant* args, uint32_t argCount,
                                      NPVariant* result) {
    if (!TextArgs(args, argCount, 0)) return kDispatchBadArguments;
    // Starts at zero, so if the call leaves it unwritten the script gets 2, the same as for no
    // key.
    uint32_t count = 0;
    m_pImp->GetUsbkeyState(&count);
    SetIntResult(UsbkeyStateFromCount(count), result);
    return kDispatchOk;
}

int CNpPluginAssistor::GetUsbkeySN(NPIdentifier, const NPVariant* args, uint32_t argCount,
                                   NPVariant* result) {
    if (!TextArgs(args, argCount, 0)) return kDispatchBadArguments;
    std::wstring text;
    m_pImp->GetUsbkeySN(text);
    return TextResult(text, result);
}

int CNpPluginAssistor::Uninst(NPIdentifier, const NPVariant* args, uint32_t argCount,
                              NPVariant* result) {
    if (!TextArgs(args, argCount, 0)) return kDispatchBadArguments;
    SetIntResult(m_pImp->Uninst(), result);
    return kDispatchOk;
}

// Runs the same operation as GetCertSn with the kind taken from the argument: "RSA2048" asks for
// CertKindRSA2048, while an unknown name gives the same answer as GetCertSn.
int CNpPluginAssistor::GetCertSnNew(NPIdentifier, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result) {
    if (!TextArgs(args, argCount, 1)) return kDispatchBadArguments;
    NpArgCopy name;
    if (!name.Take(args[0])) return kDispatchBadArguments;
    std::wstring text;
    m_pImp->GetCertSn(text, CertKindFromName(name.get()));
    return TextResult(text, result);
}

// Answers a constant without using m_pImp, so it does not depend on a key being present.
int CNpPluginAssistor::GetCtrlVersion(NPIdentifier, const NPVariant*, uint32_t,
                                      NPVariant* result) {
    return SetStringResult("1,0,0,1", result) ? kDispatchOk : kDispatchBadArguments;
}
