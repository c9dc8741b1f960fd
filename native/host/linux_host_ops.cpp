// The host operations of the key-operation facade on Linux. They are the
// Windows middleware's: its installation, registry entries, uninstaller and
// CSP. A Linux desktop has none of it, so each answers as the Windows build
// does when the middleware is not installed: Uninst 0 (no uninstaller was
// started), no middleware version, the installation's first step missing.
// The Cryptoki module itself is the vendor's package's business there
// (/etc/qrbank-ukey/module names it).
#include "facade/pellomar_win32_impl.h"
#include "host/installation_codes.h"

int CPellomarWin32Impl::GetPlatformReady(uint32_t* out) {
    if (out) *out = 1;
    return 1;
}

int CPellomarWin32Impl::CheckInstallation(int32_t* code) {
    if (code) *code = kInstallationFileMissing;
    return 0;
}

int CPellomarWin32Impl::GetMiddlewareVersion(std::wstring& text) {
    text.clear();
    return 0;
}

int CPellomarWin32Impl::GetPluginVersion(std::wstring& text) {
    text = QRB_PRODUCT_VERSION_W;
    return 0;
}

int CPellomarWin32Impl::GetMacAddress(std::wstring& text) {
    text.clear();
    return 0;
}

int CPellomarWin32Impl::Uninst() { return 0; }
