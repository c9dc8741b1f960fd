// A UTF-16 text that may hold a PIN: its units are wiped before the memory
// is released.
#pragma once

#include <windows.h>

#include <string>

class SecretText {
public:
    explicit SecretText(std::wstring text) : m_text(std::move(text)) {}
    ~SecretText() { Wipe(m_text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    const std::wstring& get() const { return m_text; }

    template <class S>
    static void Wipe(S& s) {
        if (!s.empty()) SecureZeroMemory(&s[0], s.size() * sizeof(s[0]));
        s.clear();
    }

private:
    std::wstring m_text;
};
