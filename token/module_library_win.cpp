#include "token/module_library.h"

void* LibrarySymbol(ModuleLibrary library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

void ReleaseLibrary(ModuleLibrary library) { FreeLibrary(library); }
