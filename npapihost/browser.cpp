/*
 * Plays the browser's side of NPAPI for a plug-in. The constructor fills the function table with
 * traps and then puts real functions over the few members it supports; plug-in calls arrive at
 * plain functions, which forward to the single Browser. That object tracks live blocks and objects
 * by address, so a bad free or release is counted instead of touching dead memory. The value
 * helpers at the end build and print variants without taking ownership.
 */
#include "npapihost/browser.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace npapihost {
namespace {

// Built from the same member list as the table in the constructor, so a trap's index always finds
// its own name here.
const char* const kMemberNames[] = {
#define NAME_OF(name, type, copied) #name,
    NPN_FUNCTION_MEMBERS(NAME_OF)
#undef NAME_OF
};
static_assert(sizeof(kMemberNames) / sizeof(kMemberNames[0]) == NPN_FUNCTION_MEMBER_COUNT,
              "one name per member");

// Traps are cdecl functions without parameters: the caller cleans the stack,
// so whatever arguments the plug-in passes do no harm.
template <int N>
void TrapFunction() {
    // The index is a template argument because a trap receives nothing that says which member was
    // called.
    Browser::Get().Trap(N);
}

template <int... N>
struct TrapTable {
    // Expands to one distinct function per index, in index order.
    static constexpr NPN_GenericProcPtr kTraps[] = {&TrapFunction<N>...};
};
// Before C++17 a static constexpr array that is used by address needs this definition outside the
// class.
template <int... N>
constexpr NPN_GenericProcPtr TrapTable<N...>::kTraps[];

template <int... N>
constexpr const NPN_GenericProcPtr* MakeTraps(std::integer_sequence<int, N...>) {
    return TrapTable<N...>::kTraps;
}

// The table holds plain function pointers with no room for an object, so each thunk fetches the
// Browser itself.
void* MemAllocThunk(uint32_t size) { return Browser::Get().MemAlloc(size); }
void MemFreeThunk(void* ptr) { Browser::Get().MemFree(ptr); }
NPIdentifier GetStringIdentifierThunk(const NPUTF8* name) {
    // Counted here and not in Identifier, so that the host's own lookups do not show up as plug-in
    // calls. The release of variants below is split the same way.
    Browser::Get().Count("getstringidentifier");
    return Browser::Get().Identifier(name ? name : "");
}
NPObject* CreateObjectThunk(NPP npp, NPClass* aClass) {
    return Browser::Get().CreateObject(npp, aClass);
}
NPObject* RetainObjectThunk(NPObject* obj) { return Browser::Get().RetainObject(obj); }
void ReleaseObjectThunk(NPObject* obj) { Browser::Get().ReleaseObject(obj); }
void ReleaseVariantValueThunk(NPVariant* v) {
    Browser::Get().Count("releasevariantvalue");
    Browser::Get().ReleaseVariant(v);
}

}  // namespace

// Built on first use; the constructor must not call Get, directly or through a thunk.
Browser& Browser::Get() {
    static Browser s_browser;
    return s_browser;
}

Browser::Browser() {
    std::memset(&m_funcs, 0, sizeof(m_funcs));
    m_funcs.size = sizeof(NPNetscapeFuncs);
    m_funcs.version = 27;  // NPVERS_HAS_URL_REDIRECT_HANDLING
    // Traps go in first and the real functions afterwards; the other way round, the traps would
    // overwrite them.
    const NPN_GenericProcPtr* traps =
        MakeTraps(std::make_integer_sequence<int, NPN_FUNCTION_MEMBER_COUNT>());
    int index = 0;
// The index advances in list order, which ties traps[i] to kMemberNames[i].
#define SET_TRAP(name, type, copied) m_funcs.name = reinterpret_cast<type>(traps[index++]);
    NPN_FUNCTION_MEMBERS(SET_TRAP)
#undef SET_TRAP
    m_funcs.memalloc = MemAllocThunk;
    m_funcs.memfree = MemFreeThunk;
    m_funcs.getstringidentifier = GetStringIdentifierThunk;
    m_funcs.createobject = CreateObjectThunk;
    m_funcs.retainobject = RetainObjectThunk;
    m_funcs.releaseobject = ReleaseObjectThunk;
    m_funcs.releasevariantvalue = ReleaseVariantValueThunk;
}

AllocStats Browser::Stats() const {
    AllocStats s = m_stats;
    // The live count is taken from the block map here; the copy in m_stats is not kept up to date.
    s.live = m_blocks.size();
    return s;
}

void Browser::RefuseAllocations(size_t first, size_t count) {
    // Turns a position relative to now into an absolute call number. After 10 calls, first 2 and
    // count 3 refuse the calls numbered 12, 13 and 14, counting from 0.
    m_refuseFirst = m_allocCalls + first;
    m_refuseCount = count;
}

std::map<std::string, size_t> Browser::Calls() const {
    std::map<std::string, size_t> byName;
    // Counts are keyed by the address of the name, and equal names may sit at different addresses,
    // so they are added up by text.
    for (const auto& entry : m_calls) byName[entry.first] += entry.second;
    return byName;
}

// Clears the call records alone; allocation figures, live blocks and a pending refusal carry on.
void Browser::ResetCalls() {
    m_calls.clear();
    m_trapCalls.clear();
}

uint32_t Browser::RefCount(NPObject* obj) const {
    // The map is checked first, so an object already released is never read.
    return m_objectRefs.count(obj) ? obj->referenceCount : 0;
}

void* Browser::MemAlloc(uint32_t size) {
    Count("memalloc");
    // Refused calls use up a number too, which lets the refusal window pass.
    const size_t call = m_allocCalls++;
    if (m_refuseCount && call >= m_refuseFirst && call < m_refuseFirst + m_refuseCount) {
        ++m_stats.refused;
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested. The recorded size stays 0.
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    std::memset(block, 0xCD, size);  // fresh browser memory is not zeroed
    m_blocks[block] = size;
    ++m_stats.allocations;
    return block;
}

void Browser::MemFree(void* ptr) {
    Count("memfree");
    if (!ptr) return;
    auto it = m_blocks.find(ptr);
    // A double or foreign free is counted and the memory left alone.
    if (it == m_blocks.end()) {
        ++m_stats.badFrees;
        return;
    }
    // The copy must be taken before the fill below wipes the contents.
    if (m_recordFreed) m_freed.emplace_back(static_cast<const char*>(ptr), it->second);
    std::memset(ptr, 0xDD, it->second);
    m_blocks.erase(it);
    ++m_stats.frees;
    std::free(ptr);
}

// Uses the class's own allocator when it has one. The caller gets the first reference, and class
// and count are set here whatever the allocator stored.
NPObject* Browser::CreateObject(NPP npp, NPClass* aClass) {
    Count("createobject");
    if (!aClass) return nullptr;
    NPObject* obj = aClass->allocate ? aClass->allocate(npp, aClass)
                                     : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!obj) return nullptr;
    obj->_class = aClass;
    obj->referenceCount = 1;
    m_objectRefs[obj] = true;
    return obj;
}

NPObject* Browser::RetainObject(NPObject* obj) {
    Count("retainobject");
    // An object that is not tracked is returned unchanged and its count is not touched.
    if (obj && m_objectRefs.count(obj)) ++obj->referenceCount;
    return obj;
}

void Browser::ReleaseObject(NPObject* obj) {
    Count("releaseobject");
    if (!obj) return;
    // The map test comes first so that the count of a dead object is not read.
    if (!m_objectRefs.count(obj) || obj->referenceCount == 0) {
        ++m_badReleases;
        return;
    }
    if (--obj->referenceCount) return;
    // Forgotten before it is destroyed, so a release of the same object from inside deallocate
    // counts as bad instead of destroying it twice.
    m_objectRefs.erase(obj);
    if (obj->_class && obj->_class->deallocate)
        obj->_class->deallocate(obj);
    else
        std::free(obj);
}

void Browser::Trap(int index) {
    const char* name = index >= 0 && index < NPN_FUNCTION_MEMBER_COUNT ? kMemberNames[index] : "?";
    m_trapCalls.push_back(name);
    ++m_calls[name];
}

// Equal names give the same pointer, since NPAPI identifiers are compared by value. The text must
// never be freed or moved.
NPIdentifier Browser::Identifier(const char* name) {
    auto it = m_identifiers.find(name);
    if (it != m_identifiers.end()) return it->second;
    std::string* text = new std::string(name);  // lives as long as the process
    m_identifierNames.push_back(text);
    m_identifiers[name] = text;
    return text;
}

std::string Browser::IdentifierName(NPIdentifier id) const {
    // Compares addresses without following id, so an unknown identifier yields an empty string.
    for (const std::string* text : m_identifierNames)
        if (text == id) return *text;
    return std::string();
}

// String characters must come from MemAlloc; those borrowed by StringValue would be counted as a
// bad free. The variant becomes void at the end, so releasing it again does nothing.
void Browser::ReleaseVariant(NPVariant* v) {
    if (!v) return;
    if (v->type == NPVariantType_String)
        MemFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
    else if (v->type == NPVariantType_Object)
        ReleaseObject(v->value.objectValue);
    *v = VoidValue();
}

NPVariant VoidValue() {
    NPVariant v;
    // Clears the whole union, so bytes a type does not use are zero.
    std::memset(&v, 0, sizeof(v));
    v.type = NPVariantType_Void;
    return v;
}

NPVariant NullValue() {
    NPVariant v = VoidValue();
    v.type = NPVariantType_Null;
    return v;
}

NPVariant BoolValue(bool b) {
    NPVariant v = VoidValue();
    v.type = NPVariantType_Bool;
    v.value.boolValue = b;
    return v;
}

NPVariant IntValue(int32_t i) {
    NPVariant v = VoidValue();
    v.type = NPVariantType_Int32;
    v.value.intValue = i;
    return v;
}

NPVariant DoubleValue(double d) {
    NPVariant v = VoidValue();
    v.type = NPVariantType_Double;
    v.value.doubleValue = d;
    return v;
}

NPVariant StringValue(const std::string& text) {
    NPVariant v = VoidValue();
    v.type = NPVariantType_String;
    // Borrowed from the caller's string, and the length leaves out the terminator.
    v.value.stringValue.UTF8Characters = text.data();
    v.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
    return v;
}

NPVariant ObjectValue(NPObject* obj) {
    NPVariant v = VoidValue();
    v.type = NPVariantType_Object;
    // No reference is added; the caller's must last as long as the variant is used.
    v.value.objectValue = obj;
    return v;
}

std::string Describe(const NPVariant& v) {
    switch (v.type) {
        case NPVariantType_Void:
            return "void";
        case NPVariantType_Null:
            return "null";
        case NPVariantType_Bool:
            return v.value.boolValue ? "bool true" : "bool false";
        case NPVariantType_Int32:
            return "int " + std::to_string(v.value.intValue);
        case NPVariantType_Double:
            return "double " + std::to_string(v.value.doubleValue);
        case NPVariantType_String: {
            const NPString& s = v.value.stringValue;
            // The length is passed on, so the text needs no terminator; null characters print as
            // empty text. "1,0" gives string(3) "1,0".
            std::string text = s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : "";
            return "string(" + std::to_string(s.UTF8Length) + ") \"" + text + "\"";
        }
        case NPVariantType_Object:
            return "object";
    }
    return "?";
}

}  // namespace npapihost
