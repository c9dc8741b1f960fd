// Wiping text that may hold a PIN before its memory is released.
#pragma once

#include <windows.h>

#include <string>

template <class S>
void SecureWipe(S& s) {
    if (!s.empty()) SecureZeroMemory(&s[0], s.size() * sizeof(s[0]));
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
