/*
 * Replaces the global operator new and delete so that blocks can be searched for secrets just
 * before they are freed. Starting a watch fills a fixed table and clears the counters; while it is
 * on, every form of delete leads to one scan, which adds to the counters.
 */
#include "freed_blocks.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Fixed storage: nothing here allocates, since it runs inside delete.
struct Secret {
    char ansi[32];
    char utf16[64];
    size_t length;  // of the ANSI form
};
Secret g_secrets[4];
size_t g_count = 0;
// Atomic because any thread may delete; the table itself is plain memory, filled while this is
// false.
std::atomic<bool> g_watching(false);
std::atomic<unsigned long> g_ansiHits(0), g_utf16Hits(0);

bool Holds(const unsigned char* block, size_t size, const char* needle, size_t n) {
    // An n of 0 matches nothing, and i + n <= size keeps the comparison inside the block.
    for (size_t i = 0; n && i + n <= size; ++i)
        if (block[i] == static_cast<unsigned char>(needle[0]) && std::memcmp(block + i, needle, n) == 0)
            return true;
    return false;
}

void Inspect(void* p) {
    if (!p || !g_watching.load()) return;
    const unsigned char* block = static_cast<const unsigned char*>(p);
    // The whole block is searched, not just a string's current length, so remains behind a
    // shortened text count too.
    const size_t size = _msize(p);
    for (size_t i = 0; i < g_count; ++i) {
        const Secret& s = g_secrets[i];
        if (Holds(block, size, s.ansi, s.length)) ++g_ansiHits;
        if (Holds(block, size, s.utf16, 2 * s.length)) ++g_utf16Hits;
    }
}

}  // namespace

void WatchFreedBlocksFor(std::initializer_list<const char*> secrets) {
    g_watching = false;
    std::memset(g_secrets, 0, sizeof(g_secrets));
    g_count = 0;
    for (const char* secret : secrets) {
        if (g_count == 4) break;
        Secret& s = g_secrets[g_count++];
        s.length = std::strlen(secret);
        // A longer secret is searched for by its first 32 bytes.
        if (s.length > sizeof(s.ansi)) s.length = sizeof(s.ansi);
        std::memcpy(s.ansi, secret, s.length);
        // Low byte first, the high byte left zero by the memset: "12" becomes 31 00 32 00.
        for (size_t i = 0; i < s.length; ++i) s.utf16[2 * i] = secret[i];
    }
    g_ansiHits = 0;
    g_utf16Hits = 0;
    g_watching = true;
}

void StopWatchingFreedBlocks() { g_watching = false; }
unsigned long FreedBlocksWithAnsi() { return g_ansiHits.load(); }
unsigned long FreedBlocksWithUtf16() { return g_utf16Hits.load(); }

// Blocks come from malloc so that _msize gives their size.
void* operator new(size_t size) {
    // A request for 0 bytes must still yield a non-null pointer, which malloc(0) does not promise.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
    Inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
