#include "doctor/key_file.h"

#include <windows.h>

KeyFileState VirtualKeyFileState() {
    KeyFileState state;
    // The module the token service loaded, by the name it loads it by.
    HMODULE module = GetModuleHandleW(L"QRBankHalvorkey7K.dll");
    if (!module) return state;
    typedef int (*Query)(char*, unsigned long);
    Query query = reinterpret_cast<Query>(GetProcAddress(module, "VK_KeyFileProblem"));
    if (!query) return state;
    char why[1024] = {};
    state.virtualKey = true;
    state.line = query(why, sizeof(why));
    state.why = why;
    return state;
}
