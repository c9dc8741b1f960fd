// Class functions: each turns the browser's NPObject* into the class object
// and makes the virtual call. No exception leaves towards the browser.
#include "plugin/np_class.h"

#include "plugin/kvpta_np_obj.h"

namespace {

// CJSNPObject has virtual functions and NPObject has none, so the two parts need not start at the
// same address; static_cast makes the adjustment, where a reinterpret_cast would miss the vtable.
CJSNPObject* Self(NPObject* obj) { return static_cast<CJSNPObject*>(obj); }

// A null object, a thrown exception and a plain refusal all come back as false, so the browser
// cannot tell them apart.
template <class F>
bool Guarded(NPObject* obj, F call) {
    if (!obj) return false;
    try {
        return call(Self(obj));
    } catch (...) {
        return false;
    }
}

// The return converts to NPObject*, the reverse of the step in Self, and keeps null as null.
NPObject* Allocate(NPP npp, NPClass*) {
    try {
        return CKVPTANpObj::Create(npp);
    } catch (...) {
        return nullptr;
    }
}

// Works for the derived class because CJSNPObject's destructor is virtual.
void Deallocate(NPObject* obj) {
    if (obj) delete Self(obj);
}

void Invalidate(NPObject* obj) {
    if (obj) Self(obj)->Invalidate();
}

bool HasMethod(NPObject* obj, NPIdentifier name) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->HasMethod(name); });
}

bool Invoke(NPObject* obj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->Invoke(name, args, argCount, result); });
}

// CKVPTANpObj overrides neither this, Enumerate nor Construct, so for it the base class answers
// false.
bool InvokeDefault(NPObject* obj, const NPVariant* args, uint32_t argCount, NPVariant* result) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->InvokeDefault(args, argCount, result); });
}

bool HasProperty(NPObject* obj, NPIdentifier name) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->HasProperty(name); });
}

bool GetProperty(NPObject* obj, NPIdentifier name, NPVariant* result) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->GetProperty(name, result); });
}

bool SetProperty(NPObject* obj, NPIdentifier name, const NPVariant* value) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->SetProperty(name, value); });
}

bool RemoveProperty(NPObject* obj, NPIdentifier name) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->RemoveProperty(name); });
}

bool Enumerate(NPObject* obj, NPIdentifier** identifiers, uint32_t* count) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->Enumerate(identifiers, count); });
}

bool Construct(NPObject* obj, const NPVariant* args, uint32_t argCount, NPVariant* result) {
    return Guarded(obj, [&](CJSNPObject* o) { return o->Construct(args, argCount, result); });
}

}  // namespace

// Entries are matched to NPClass by position, so a swap of two with the same signature, such as
// HasMethod and HasProperty, would compile unnoticed.
NPClass g_npClass = {
    NP_CLASS_STRUCT_VERSION_CTOR,
    Allocate,
    Deallocate,
    Invalidate,
    HasMethod,
    Invoke,
    InvokeDefault,
    HasProperty,
    GetProperty,
    SetProperty,
    RemoveProperty,
    Enumerate,
    Construct,
};
