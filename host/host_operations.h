// Host operations behind the key-operation facade: the middleware's
// installation, its uninstaller and the identity of machine and plug-in.
#pragma once

#include <string>

#include "host/installation_check.h"

// 1 when the middleware's uninstaller was started, else 0.
int LaunchUninstaller();
int GetMiddlewareVersion(std::wstring& out);
int GetPluginVersion(std::wstring& out);
// The product version "%d.%d.%d.%d" of a file's version resource, or empty.
std::wstring FileProductVersion(const std::wstring& path);
int GetMacAddress(std::wstring& out);
