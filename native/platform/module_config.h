// Where the Linux host finds the vendor's Cryptoki module: the one absolute
// path named by a configuration file that the vendor's package (or the
// administrator) writes, /etc/qrbank-ukey/module. QRB_UKEY_MODULE_CONFIG
// names another configuration file (tests, a developer's own module).
#pragma once

#include <string>

extern const char kDefaultModuleConfig[];

// The configuration file in force.
std::string ModuleConfigPath();
// The module path the configuration text names: the first line that is
// neither empty nor a comment (#), surrounding blanks removed. Empty when
// there is none or it is not an absolute path (a relative one would be
// looked for on the library search path or in the current directory).
std::string ModulePathFromConfig(const std::string& text);
// The configuration file's module path, read now; empty when the file is
// missing, unreadable, larger than 4 KiB or names no absolute path.
std::string ConfiguredModulePath();
