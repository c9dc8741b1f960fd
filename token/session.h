// A Cryptoki session on one slot that closes itself:
//   Session s(module, slot);
//   if (!s) return kErrNoKey;
// Every session is opened with CKF_SERIAL_SESSION | CKF_RW_SESSION and no
// callback. Release() hands the open session to the caller (the kept
// verification session).
#pragma once

#include "token/cryptoki_module.h"

class Session {
public:
    Session(CryptokiModule& module, CK_SLOT_ID slot) : m_module(module), m_handle(0) {
        m_opened = module.Call([&](CK_FUNCTION_LIST* f) {
            return f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                    &m_handle);
        });
    }
    ~Session() {
        if (m_handle) m_module.Call([&](CK_FUNCTION_LIST* f) { return f->C_CloseSession(m_handle); });
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    explicit operator bool() const { return m_opened == CKR_OK && m_handle != 0; }
    // What C_OpenSession answered.
    CK_RV opened() const { return m_opened; }
    CK_SESSION_HANDLE Release() {
        const CK_SESSION_HANDLE handle = m_handle;
        m_handle = 0;
        return handle;
    }
    // One call with this session: `call` gets the table and the handle.
    template <class F>
    CK_RV Call(F call) {
        return m_module.Call([&](CK_FUNCTION_LIST* f) { return call(f, m_handle); });
    }

private:
    CryptokiModule& m_module;
    CK_SESSION_HANDLE m_handle;
    CK_RV m_opened;
};
