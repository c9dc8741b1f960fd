// The vendor's module on Linux: the path the configuration file names, by
// full path only (never the library search path or the current directory).
#include <dlfcn.h>

#include "native/platform/module_config.h"
#include "token/module_library.h"

ModuleLibrary LoadVendorModule() {
    const std::string path = ConfiguredModulePath();
    if (path.empty()) return nullptr;
    // RTLD_LOCAL: the module's symbols stay its own; RTLD_NOW: a module
    // missing a dependency is refused here, not at its first call.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
