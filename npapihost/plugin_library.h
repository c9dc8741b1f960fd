// Finding and loading a plug-in library as a Windows NPAPI browser does.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "plugin/npapi.h"

namespace npapihost {

// MIMEType and FileExtents from the first translation of a DLL's version
// resource. False when the file has no such resource.
bool ReadPluginMimeInfo(const std::wstring& path, std::string* mimeTypes,
                        std::string* extensions);

// True when `mimeTypes` (a "|"-separated list) names `mime` exactly.
bool MimeListHas(const std::string& mimeTypes, const std::string& mime);

enum class LoadError { None, FileMissing, NoMimeType, LoadFailed, NoEntryPoints };
const char* Describe(LoadError error);

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary() { Unload(); }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Checks the file declares `mime`, loads it with LoadLibraryW and resolves
    // NP_GetEntryPoints, NP_Initialize and NP_Shutdown.
    LoadError Load(const std::wstring& path, const std::string& mime);
    // NP_GetEntryPoints then NP_Initialize with the process's Browser table.
    NPError Start();
    NPError Shutdown();
    void Unload();

    HMODULE Module() const { return m_module; }
    NPPluginFuncs& Funcs() { return m_funcs; }
    NP_GetEntryPointsFunc getEntryPoints = nullptr;
    NP_InitializeFunc initialize = nullptr;
    NP_ShutdownFunc shutdown = nullptr;

private:
    HMODULE m_module = nullptr;
    NPPluginFuncs m_funcs = {};
    bool m_started = false;
};

// The DLL beside the running executable.
std::wstring BesideExecutable(const std::wstring& fileName);

}  // namespace npapihost
