#include "token/library_search.h"

#include <cwctype>

namespace {

// "X:\..." or "\\server\...": a path that does not depend on the current
// directory or drive.
bool IsFullPath(const std::wstring& folder) {
    const bool slash2 = folder.size() > 2 && (folder[2] == L'\\' || folder[2] == L'/');
    const bool drive = folder.size() > 2 && iswalpha(folder[0]) && folder[1] == L':' && slash2;
    const bool unc = folder.size() > 2 && folder[0] == L'\\' && folder[1] == L'\\';
    return drive || unc;
}

std::wstring InFolder(const std::wstring& folder, const wchar_t* name) {
    const wchar_t last = folder[folder.size() - 1];
    return folder + (last == L'\\' || last == L'/' ? L"" : L"\\") + name;
}

// The first attempt that loads. `flagsRefused` is set when the first one
// fails with ERROR_INVALID_PARAMETER: the name and folders of an attempt are
// valid, so it is the flags the system does not know.
HMODULE FirstThatLoads(const std::vector<LoadAttempt>& attempts, LoadLibraryExFunc load,
                       bool* flagsRefused) {
    *flagsRefused = false;
    for (size_t i = 0; i < attempts.size(); ++i) {
        HMODULE module = load(attempts[i].file.c_str(), nullptr, attempts[i].flags);
        if (module) return module;
        if (i == 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
            *flagsRefused = true;
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<LoadAttempt> LibraryLoadAttempts(const wchar_t* name, const LibraryFolders& folders,
                                             bool searchFlags) {
    std::vector<LoadAttempt> attempts;
    if (searchFlags) {
        const DWORD flags =
            (IsFullPath(folders.application) ? kLoadLibrarySearchApplicationDir : 0) |
            (IsFullPath(folders.system) ? kLoadLibrarySearchSystem32 : 0);
        if (flags) attempts.push_back(LoadAttempt{name, flags});
        // Its own dependencies beside it or in the system directory.
        if (IsFullPath(folders.registered))
            attempts.push_back(LoadAttempt{InFolder(folders.registered, name),
                                           kLoadLibrarySearchDllLoadDir | kLoadLibrarySearchSystem32});
        return attempts;
    }
    for (const std::wstring* folder : {&folders.application, &folders.system, &folders.registered})
        if (IsFullPath(*folder))
            attempts.push_back(LoadAttempt{InFolder(*folder, name), kLoadWithAlteredSearchPath});
    return attempts;
}

HMODULE LoadLibraryFromFolders(const wchar_t* name, const LibraryFolders& folders,
                               LoadLibraryExFunc load) {
    // A library of that base name already in the process (a middleware
    // component or a test loaded it by full path) is the one used.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(0, name, &module) && module) return module;
    bool flagsRefused = false;
    module = FirstThatLoads(LibraryLoadAttempts(name, folders, true), load, &flagsRefused);
    if (!module && flagsRefused)
        module = FirstThatLoads(LibraryLoadAttempts(name, folders, false), load, &flagsRefused);
    return module;
}

LibraryFolders ProcessLibraryFolders(const std::wstring& registered) {
    LibraryFolders folders;
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        folders.application = path;
        const size_t slash = folders.application.find_last_of(L"\\/");
        folders.application.resize(slash == std::wstring::npos ? 0 : slash + 1);
    }
    const UINT s = GetSystemDirectoryW(path, MAX_PATH);
    if (s > 0 && s < MAX_PATH) folders.system = path;
    folders.registered = registered;
    return folders;
}

HMODULE LoadSystemLibrary(const wchar_t* name, LoadLibraryExFunc load) {
    LibraryFolders folders = ProcessLibraryFolders(std::wstring());
    folders.application.clear();
    return LoadLibraryFromFolders(name, folders, load);
}
