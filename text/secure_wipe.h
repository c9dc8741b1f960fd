// Wiping text that may hold a PIN before its memory is released.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>  // explicit_bzero
#endif

#include <string>

// Bytes that held a secret, wiped so that the compiler keeps the writes.
inline void SecureWipeBytes(void* bytes, size_t n) {
#if defined(_WIN32)
    SecureZeroMemory(bytes, n);
#else
    explicit_bzero(bytes, n);
#endif
}

template <class S>
void SecureWipe(S& s) {
    if (!s.empty()) SecureWipeBytes(&s[0], s.size() * sizeof(s[0]));
    s.clear();
}

// Owns a text and wipes it when it goes.
template <class S>
class WipedText {
public:
    explicit WipedText(S text) : m_text(std::move(text)) {}
    ~WipedText() { SecureWipe(m_text); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    const S& get() const { return m_text; }

private:
    S m_text;
};
