// The virtual key as the page runner drives it: loaded by full path before
// the plug-in loads the module by its bare name, so both use one module.
#pragma once

#include <windows.h>

#include <string>

class VirtualKey {
public:
    // Loads the module at `path`. False when it is not there or is not the
    // virtual key (no control interface).
    bool Load(const std::wstring& path);
    // Builds the tokens from a key description file; 0, or the line of the
    // first error (-1: the file cannot be read).
    int LoadKeyFile(const std::string& path);
    bool Insert(unsigned long slot);
    bool Remove(unsigned long slot);
    bool loaded() const { return m_module != nullptr; }

private:
    HMODULE m_module = nullptr;
    int (*m_loadKeyFile)(const char*) = nullptr;
    int (*m_insert)(unsigned long) = nullptr;
    int (*m_remove)(unsigned long) = nullptr;
};
