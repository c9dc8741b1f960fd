/*
 * Walks the plug-in registrations under both registry roots and keeps the DLL paths whose version
 * resource lists the wanted MIME type.
 */
#include "npapihost/plugin_discovery.h"

#include <windows.h>

#include "npapihost/plugin_library.h"

namespace npapihost {
namespace {

void FromRoot(HKEY root, const std::string& mime, std::vector<std::wstring>* found) {
    HKEY plugins = nullptr;
    if (RegOpenKeyExW(root, L"SOFTWARE\\MozillaPlugins", 0, KEY_READ, &plugins) != ERROR_SUCCESS)
        return;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(plugins, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        wchar_t path[MAX_PATH + 1] = {};
        // Counted in bytes, and set afresh for each subkey because RegGetValueW overwrites it.
        DWORD size = MAX_PATH * sizeof(wchar_t);
        DWORD type = 0;
        if (RegGetValueW(plugins, name, L"Path", RRF_RT_REG_SZ, &type, path, &size) != ERROR_SUCCESS)
            continue;
        std::string types;
        if (ReadPluginMimeInfo(path, &types, nullptr) && MimeListHas(types, mime))
            found->push_back(path);
    }
    RegCloseKey(plugins);
}

}  // namespace

std::vector<std::wstring> DiscoverPlugins(const std::string& mime) {
    std::vector<std::wstring> found;
    FromRoot(HKEY_CURRENT_USER, mime, &found);
    // The user's entries come first, so a caller taking the front one prefers them; a DLL
    // registered under both roots is listed twice.
    FromRoot(HKEY_LOCAL_MACHINE, mime, &found);
    return found;
}

}  // namespace npapihost
