// Watches the memory this program gives back for a secret that should have
// been wiped first. The program's global operator new and delete are
// replaced (freed_blocks.cpp), so every heap block a std::string or
// std::wstring of the facade, the token service or the text conversions
// frees is looked at just before it goes back. The virtual key is a DLL with
// its own runtime: what it frees is not seen here.
#pragma once

#include <initializer_list>

// Starts counting freed blocks that hold one of `secrets` (at most four
// ASCII texts of at most 32 bytes) as its ANSI bytes or as UTF-16. Resets
// the counts.
void WatchFreedBlocksFor(std::initializer_list<const char*> secrets);
void StopWatchingFreedBlocks();
// Freed blocks that still held a secret since the watch began.
unsigned long FreedBlocksWithAnsi();
unsigned long FreedBlocksWithUtf16();
