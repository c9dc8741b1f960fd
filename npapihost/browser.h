// A browser-like NPAPI host, for the native messaging host, tools and tests.
// It gives a plug-in a complete NPNetscapeFuncs table: a tracked allocator,
// interned string identifiers, reference-counted objects and
// releasevariantvalue are real; every other member is a trap that records
// the call. One browser per process.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "plugin/npapi.h"

namespace npapihost {

struct AllocStats {
    size_t allocations = 0;  // successful memalloc calls
    size_t frees = 0;        // memfree calls of live blocks
    size_t live = 0;         // blocks not freed yet
    size_t badFrees = 0;     // memfree of a block that is not live (double or foreign free)
    size_t refused = 0;      // memalloc calls answered with null on purpose
};

class Browser {
public:
    static Browser& Get();

    NPNetscapeFuncs* Funcs() { return &m_funcs; }

    AllocStats Stats() const;
    // Makes memalloc answer null for the calls numbered from `first` (0: the
    // next call) on, `count` of them; count 0 turns refusing off.
    void RefuseAllocations(size_t first, size_t count);

    size_t LiveObjects() const { return m_objectRefs.size(); }
    size_t BadReleases() const { return m_badReleases; }
    uint32_t RefCount(NPObject* obj) const;

    // How often the plug-in called each member, by member name.
    std::map<std::string, size_t> Calls() const;
    // Names of the trap members the plug-in called, one entry per call.
    const std::vector<std::string>& TrapCalls() const { return m_trapCalls; }
    void ResetCalls();

    // Keeps the bytes of every block as it was when freed, for tests that
    // check what the plug-in left in memory it gave back.
    void RecordFreedBytes(bool on) { m_recordFreed = on; m_freed.clear(); }
    const std::vector<std::string>& FreedBytes() const { return m_freed; }

    NPIdentifier Identifier(const char* name);
    std::string IdentifierName(NPIdentifier id) const;

    // Host side of a variant's life.
    void ReleaseVariant(NPVariant* variant);

    // Members called by the plug-in (static trampolines in browser.cpp).
    void* MemAlloc(uint32_t size);
    void MemFree(void* ptr);
    NPObject* CreateObject(NPP npp, NPClass* aClass);
    NPObject* RetainObject(NPObject* obj);
    void ReleaseObject(NPObject* obj);
    // member: a name with static storage (counted by address, cheaply).
    void Count(const char* member) { ++m_calls[member]; }
    void Trap(int index);

private:
    Browser();
    NPNetscapeFuncs m_funcs;
    std::map<void*, size_t> m_blocks;
    AllocStats m_stats;
    size_t m_allocCalls = 0, m_refuseFirst = 0, m_refuseCount = 0;
    std::map<NPObject*, bool> m_objectRefs;
    size_t m_badReleases = 0;
    std::map<std::string, NPIdentifier> m_identifiers;
    std::vector<std::string*> m_identifierNames;
    std::map<const char*, size_t> m_calls;
    std::vector<std::string> m_trapCalls;
    bool m_recordFreed = false;
    std::vector<std::string> m_freed;
};

// Variants as page script would pass them. Strings point into `text`, which
// must outlive the call.
NPVariant VoidValue();
NPVariant NullValue();
NPVariant BoolValue(bool b);
NPVariant IntValue(int32_t i);
NPVariant DoubleValue(double d);
NPVariant StringValue(const std::string& text);
NPVariant ObjectValue(NPObject* obj);

// What script would see: `string(7) "1,0,0,1"`, `int 3`, `bool true`, `null`...
std::string Describe(const NPVariant& v);

}  // namespace npapihost
