/*
 * Finds the configuration file, reads it within a size limit and takes the module path from its
 * first meaningful line. Each failure gives an empty string.
 */
#include "native/platform/module_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

const char kDefaultModuleConfig[] = "/etc/qrbank-ukey/module";

namespace {
const std::streamsize kMaxConfigBytes = 4096;

std::string Trimmed(const std::string& line) {
    const char* blanks = " \t\r";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    // For "  /a\r" first is 2 and the last is 3, so 2 characters remain.
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}
}  // namespace

std::string ModuleConfigPath() {
    const char* named = std::getenv("QRB_UKEY_MODULE_CONFIG");
    return named && *named ? std::string(named) : std::string(kDefaultModuleConfig);
}

std::string ModulePathFromConfig(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string path = Trimmed(line);
        if (path.empty() || path[0] == '#') continue;
        // The first meaningful line decides: after a relative path, later lines are not tried.
        return path[0] == '/' ? path : std::string();
    }
    return std::string();
}

std::string ConfiguredModulePath() {
    std::ifstream file(ModuleConfigPath(), std::ios::binary);
    if (!file) return std::string();
    std::string text(static_cast<size_t>(kMaxConfigBytes) + 1, '\0');
    // One byte over the limit is asked for, so 4097 read means too large, while exactly 4096
    // passes. A shorter file sets the stream's fail state, but gcount still holds.
    file.read(&text[0], kMaxConfigBytes + 1);
    if (file.gcount() > kMaxConfigBytes) return std::string();
    text.resize(static_cast<size_t>(file.gcount()));
    return ModulePathFromConfig(text);
}
