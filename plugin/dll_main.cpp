// The library's entry point: only notes how it is detached.
#include <windows.h>

#include "facade/pellomar_win32_impl.h"

// Runs before the C runtime's exit handlers for this library. reserved is
// non-null when the process is ending (Windows has ended the other threads).
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) CPellomarWin32Impl::OnProcessDetach(reserved != nullptr);
    return TRUE;
}
