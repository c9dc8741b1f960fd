#include "token/cryptoki_module.h"

namespace {
template <class F>
F Export(ModuleLibrary library, const char* name) {
    return reinterpret_cast<F>(LibrarySymbol(library, name));
}
}  // namespace

CryptokiModule::CryptokiModule(ModuleLibrary library)
    : m_library(library),
      m_functions(nullptr),
      m_aux(nullptr),
      m_initializedHere(false),
      m_abandoned(false),
      m_loginSession(0),
      m_loginSlot(0) {}

bool CryptokiModule::Initialize() {
    if (usable()) return true;
    auto getList = Export<C_GetFunctionListFunc>(m_library, "C_GetFunctionList");
    auto getAux = Export<E_GetAuxFunctionListFunc>(m_library, "E_GetAuxFunctionList");
    if (!getList || !getAux) return false;
    ScopedLock lock(m_lock);
    CK_FUNCTION_LIST* list = nullptr;
    AUX_FUNCTION_LIST* aux = nullptr;
    if (getList(&list) != CKR_OK || !list || getAux(&aux) != CKR_OK || !aux) return false;
    if (!list->C_Initialize || !aux->entry4) return false;
    const CK_RV rv = list->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return false;
    // Stored only now, so a failed attempt leaves usable() false. After
    // CKR_CRYPTOKI_ALREADY_INITIALIZED the flag below stays false and the destructor skips
    // C_Finalize.
    m_functions = list;
    m_aux = aux;
    m_initializedHere = rv == CKR_OK;
    return true;
}

void CryptokiModule::KeepLoginSession(CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
    ScopedLock lock(m_lock);
    // One kept session is enough for the login: the one kept before goes.
    if (m_loginSession && m_loginSession != session) m_functions->C_CloseSession(m_loginSession);
    m_loginSession = session;
    m_loginSlot = slot;
}

void CryptokiModule::ForgetLoginSession(CK_SLOT_ID slot) {
    ScopedLock lock(m_lock);
    // The slot has to match: a removal in slot 2 leaves a login kept for slot 1 in place.
    if (m_loginSession && m_loginSlot == slot) m_loginSession = 0;
}

CK_RV CryptokiModule::CloseAllSessions(CK_SLOT_ID slot) {
    ScopedLock lock(m_lock);
    m_loginSession = 0;  // on this key, the one key present, or already gone
    return m_functions->C_CloseAllSessions(slot);
}
