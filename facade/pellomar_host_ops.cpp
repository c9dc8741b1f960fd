// The host operations of CPellomarWin32Impl; none of them touches the key.
#include "facade/pellomar_win32_impl.h"
#include "host/host_operations.h"

int CPellomarWin32Impl::GetPlatformReady(uint32_t* out) {
    if (out) *out = 1;
    return 1;
}

int CPellomarWin32Impl::CheckInstallation(int32_t* code) {
    int result = 0;
    // The leading :: picks the host function; without it the name would resolve to this member and
    // the call would recurse without end.
    const int ok = ::CheckInstallation(&result);
    if (code) *code = result;
    return ok;
}

int CPellomarWin32Impl::GetMiddlewareVersion(std::wstring& text) {
    return ::GetMiddlewareVersion(text);
}

int CPellomarWin32Impl::GetPluginVersion(std::wstring& text) { return ::GetPluginVersion(text); }

int CPellomarWin32Impl::GetMacAddress(std::wstring& text) { return ::GetMacAddress(text); }

// Any result other than 1 becomes 0, so the caller gets a strict flag.
int CPellomarWin32Impl::Uninst() { return LaunchUninstaller() == 1 ? 1 : 0; }
