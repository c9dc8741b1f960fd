/*
 * Looks up symbols and releases modules through the dynamic loader, passing over null handles.
 */
#include "token/module_library.h"

#include <dlfcn.h>

void* LibrarySymbol(ModuleLibrary library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

void ReleaseLibrary(ModuleLibrary library) {
    if (library) dlclose(library);
}
