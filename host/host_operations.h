// Host operations behind the key-operation facade: the middleware's
// installation, its uninstaller and the identity of machine and plug-in.
#pragma once

#include <string>

int CheckInstallation(int* code);
int LaunchUninstaller();
int GetMiddlewareVersion(std::wstring& out);
int GetPluginVersion(std::wstring& out);
int GetMacAddress(std::wstring& out);
