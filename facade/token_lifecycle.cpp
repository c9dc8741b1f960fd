// When the plug-in lets go of the token service.
#include "facade/pellomar_win32_impl.h"
#include "token/token.h"

void CPellomarWin32Impl::OnPluginShutdown() { CToken::Shutdown(false); }

void CPellomarWin32Impl::OnProcessDetach(bool processExiting) { CToken::Shutdown(processExiting); }
