/*
 * Checks, loads and starts an NPAPI plug-in DLL. Load reads the MIME list from the file's version
 * resource, then loads the module and resolves its three entry points; Start fills m_funcs through
 * the first of them and hands the plug-in the browser's table. Start needs a Load that returned
 * None, since it calls the resolved pointers directly. Unload undoes both steps, and m_started
 * makes NP_Shutdown run only after an NP_Initialize that succeeded.
 */
#include "npapihost/plugin_library.h"

#include <cstdio>

#include "npapihost/browser.h"

namespace npapihost {
namespace {

std::string QueryString(const std::vector<BYTE>& block, const wchar_t* subBlock) {
    void* value = nullptr;
    UINT units = 0;
    if (!VerQueryValueW(block.data(), subBlock, &value, &units) || !value || !units)
        return std::string();
    const wchar_t* text = static_cast<const wchar_t*>(value);
    // Stops at the first zero, or at units when the value carries no terminator.
    std::wstring wide(text, wcsnlen(text, units));
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The length counts the terminating zero, so 1 means empty text and 0 a failed conversion.
    if (n <= 1) return std::string();
    std::string out(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

bool ReadPluginMimeInfo(const std::wstring& path, std::string* mimeTypes,
                        std::string* extensions) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (!size) return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &bytes) ||
        bytes < sizeof(Translation))
        return false;
    wchar_t prefix[64];
    // The resource groups its strings under language and code page as eight hex digits: 0x0409 and
    // 0x04B0 give \StringFileInfo\040904b0\.
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language,
             translations[0].codePage);
    if (mimeTypes) *mimeTypes = QueryString(block, (std::wstring(prefix) + L"MIMEType").c_str());
    if (extensions)
        *extensions = QueryString(block, (std::wstring(prefix) + L"FileExtents").c_str());
    return true;
}

bool MimeListHas(const std::string& mimeTypes, const std::string& mime) {
    size_t start = 0;
    while (start <= mimeTypes.size()) {
        size_t end = mimeTypes.find('|', start);
        if (end == std::string::npos) end = mimeTypes.size();
        // Compares the whole entry, so a type that is only the start of one does not match. In
        // a/x|b/y the entries span 0 to 3 and 4 to 7; start then becomes 8, past the size of 7,
        // and the loop ends.
        if (mimeTypes.compare(start, end - start, mime) == 0) return true;
        start = end + 1;
    }
    return false;
}

const char* Describe(LoadError error) {
    switch (error) {
        case LoadError::None:
            return "loaded";
        case LoadError::FileMissing:
            return "plug-in file not found";
        case LoadError::NoMimeType:
            return "the file's version resource does not declare the MIME type";
        case LoadError::LoadFailed:
            return "LoadLibraryW failed";
        case LoadError::NoEntryPoints:
            return "the library lacks an NPAPI entry point";
    }
    return "?";
}

LoadError PluginLibrary::Load(const std::wstring& path, const std::string& mime) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return LoadError::FileMissing;
    std::string mimeTypes;
    // Checked before LoadLibraryW, which would already run the DLL's own startup code.
    if (!ReadPluginMimeInfo(path, &mimeTypes, nullptr) || !MimeListHas(mimeTypes, mime))
        return LoadError::NoMimeType;
    m_module = LoadLibraryW(path.c_str());
    if (!m_module) return LoadError::LoadFailed;
    getEntryPoints =
        reinterpret_cast<NP_GetEntryPointsFunc>(GetProcAddress(m_module, "NP_GetEntryPoints"));
    initialize = reinterpret_cast<NP_InitializeFunc>(GetProcAddress(m_module, "NP_Initialize"));
    shutdown = reinterpret_cast<NP_ShutdownFunc>(GetProcAddress(m_module, "NP_Shutdown"));
    if (!getEntryPoints || !initialize || !shutdown) {
        // m_started is still false here, so this frees the module without calling a shutdown
        // pointer that may be null.
        Unload();
        return LoadError::NoEntryPoints;
    }
    return LoadError::None;
}

NPError PluginLibrary::Start() {
    m_funcs = NPPluginFuncs();
    m_funcs.size = sizeof(NPPluginFuncs);
    m_funcs.version = 27;
    NPError err = getEntryPoints(&m_funcs);
    if (err != NPERR_NO_ERROR) return err;
    err = initialize(Browser::Get().Funcs());
    m_started = err == NPERR_NO_ERROR;
    return err;
}

NPError PluginLibrary::Shutdown() {
    if (!m_started) return NPERR_NO_ERROR;
    m_started = false;
    return shutdown();
}

void PluginLibrary::Unload() {
    if (!m_module) return;
    // Has to precede FreeLibrary, because NP_Shutdown lives in the module.
    Shutdown();
    FreeLibrary(m_module);
    m_module = nullptr;
    getEntryPoints = nullptr;
    initialize = nullptr;
    shutdown = nullptr;
}

std::wstring BesideExecutable(const std::wstring& fileName) {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    size_t slash = dir.find_last_of(L"\\/");
    // Keeps the slash: C:\t\run.exe has its last one at index 4, so the first 5 characters, C:\t\,
    // remain.
    dir = slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
    return dir + fileName;
}

}  // namespace npapihost
