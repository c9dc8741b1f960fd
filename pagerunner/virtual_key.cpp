/*
 * Loads the control DLL, binds its three exports to function pointers and forwards calls through
 * them, each call checking its own pointer first.
 */
#include "pagerunner/virtual_key.h"

namespace {
template <class F>
void Resolve(HMODULE module, const char* name, F* out) {
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

bool VirtualKey::Load(const std::wstring& path) {
    m_module = LoadLibraryW(path.c_str());
    if (!m_module) return false;
    Resolve(m_module, "VK_LoadKeyFile", &m_loadKeyFile);
    Resolve(m_module, "VK_InsertToken", &m_insert);
    Resolve(m_module, "VK_RemoveToken", &m_remove);
    if (m_loadKeyFile && m_insert && m_remove) return true;
    FreeLibrary(m_module);  // a real vendor module: no control interface
    m_module = nullptr;
    return false;
}

// Also gives -1 when VK_LoadKeyFile was not bound, the same value as for an unreadable file.
int VirtualKey::LoadKeyFile(const std::string& path) {
    return m_loadKeyFile ? m_loadKeyFile(path.c_str()) : -1;
}

bool VirtualKey::Insert(unsigned long slot) { return m_insert && m_insert(slot) == 0; }

bool VirtualKey::Remove(unsigned long slot) { return m_remove && m_remove(slot) == 0; }
