// The middleware's registered installation folder, handed to the token
// service as a folder to look for the vendor's module in.
#include "token/module_folder.h"

#include "host/locations.h"

std::wstring RegisteredModuleFolder() {
    wchar_t installDir[kLocationUnits] = {};
    GetInstallDir(installDir);
    return std::wstring(installDir);
}
