// Where the plug-in looks for the vendor's module on Windows.
#include "token/cryptoki.h"
#include "token/library_search.h"
#include "token/module_folder.h"
#include "token/module_library.h"

ModuleLibrary LoadVendorModule() {
    // The application's folder, the system directory (where a middleware
    // installs its Cryptoki module) and the middleware's own installation
    // folder, read again on every try: never the current directory or PATH.
    return LoadLibraryFromFolders(QRB_CRYPTOKI_MODULE, ProcessLibraryFolders(RegisteredModuleFolder()));
}
