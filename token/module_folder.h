// The folder a middleware records for itself (on Windows, its registered
// installation folder), where the vendor's module is also looked for. The
// token service does not read it itself: the program it is linked into
// supplies it (host/module_folder.cpp in the plug-in and the tools). Read
// again on every call; empty when none is recorded.
#pragma once

#include <string>

std::wstring RegisteredModuleFolder();
