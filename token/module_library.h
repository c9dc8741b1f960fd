// A loaded library and its exported symbols: part of the platform seam
// (Windows: token/module_library_win.cpp; elsewhere dlsym and dlclose,
// native/platform/module_library_posix.cpp).
#pragma once

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE ModuleLibrary;
#else
typedef void* ModuleLibrary;
#endif

// The address of an exported function, or null.
void* LibrarySymbol(ModuleLibrary library, const char* name);
// Drops one reference to the library.
void ReleaseLibrary(ModuleLibrary library);
// The vendor's Cryptoki module, looked for where this system keeps it
// (Windows: the trusted folders of token/library_search.h, the middleware's
// registered folder among them; Linux: the path its configuration file
// names), or null. Each call looks again.
ModuleLibrary LoadVendorModule();
