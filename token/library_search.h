// Loading a library by name only from folders the process trusts: the
// program's own folder, the Windows system directory and a folder a product
// records for itself in the registry; never the current directory or the
// folders on PATH, where anyone who can write a file could plant one (the
// browser's current directory is often a downloads folder).
//
// Used for the vendor's Cryptoki module and for the system libraries the
// plug-in loads at run time.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// LoadLibraryExW flags of Windows 8, and of Windows Vista and 7 with update
// KB2533623. Declared here because the product is built for the Windows XP
// headers, which lack them.
const DWORD kLoadLibrarySearchDllLoadDir = 0x00000100;
const DWORD kLoadLibrarySearchApplicationDir = 0x00000200;
const DWORD kLoadLibrarySearchSystem32 = 0x00000800;
// Every Windows: the dependencies of a library loaded by full path are looked
// for beside it first.
const DWORD kLoadWithAlteredSearchPath = 0x00000008;

struct LibraryFolders {
    std::wstring application;  // the program's own folder
    std::wstring system;       // the Windows system directory
    std::wstring registered;   // recorded by a product in the registry, or empty
};

struct LoadAttempt {
    std::wstring file;  // a bare name or a full path
    DWORD flags;        // for LoadLibraryExW
};

// The calls that load `name`, in order. With the search flags: the bare name
// in the application folder and then the system directory (LoadLibraryExW
// searches them in that order), then the registered folder by full path.
// Without them: each folder by full path, in the same order. A folder that
// is empty, or not a full path (which would be taken from the current
// directory), is left out.
std::vector<LoadAttempt> LibraryLoadAttempts(const wchar_t* name, const LibraryFolders& folders,
                                             bool searchFlags);

// LoadLibraryExW, or a stand-in that keeps its contract.
typedef HMODULE(WINAPI* LoadLibraryExFunc)(LPCWSTR file, HANDLE reserved, DWORD flags);

// The library of that base name the process has loaded already (with one
// more reference), or the first of LibraryLoadAttempts that loads. A system
// that refuses the search flags (ERROR_INVALID_PARAMETER: Windows XP, and
// Vista and 7 without KB2533623) gets the full-path attempts. Null when
// none loads.
HMODULE LoadLibraryFromFolders(const wchar_t* name, const LibraryFolders& folders,
                               LoadLibraryExFunc load = &LoadLibraryExW);

// This process's folder and the system directory, with `registered`.
LibraryFolders ProcessLibraryFolders(const std::wstring& registered);

// A library of Windows, from the system directory only.
HMODULE LoadSystemLibrary(const wchar_t* name, LoadLibraryExFunc load = &LoadLibraryExW);
