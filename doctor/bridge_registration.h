// The native messaging host's registration for one browser, as the browser
// itself finds it on Windows: the registry value (per user first, then per
// machine in the 32-bit and then the 64-bit view) names the host manifest,
// the manifest names the host program and the extension it lets in.
#pragma once

#include <string>
#include <vector>

#include "doctor/advice.h"

struct BrowserHostKey {
    const char* browser;       // "Chrome", "Edge", "Firefox"
    const wchar_t* keyPath;    // below HKCU and HKLM
    const char* allowedField;  // "allowed_origins" or "allowed_extensions"
    std::string allowedEntry;  // what that list must hold for the bank's extension
};

struct Registration {
    std::string where;        // "HKCU\...", empty when not registered
    std::wstring manifest;    // the registry value: the manifest's path
    std::wstring hostPath;    // the manifest's "path", resolved; empty when unusable
    std::vector<Finding> findings;  // what is wrong, in order; empty when in order
};

// The three browsers' keys for host `hostName`, with the extension ids.
std::vector<BrowserHostKey> BrowserHostKeys(const std::string& chromiumExtensionId,
                                            const std::string& firefoxExtensionId);
Registration CheckRegistration(const BrowserHostKey& key, const char* hostName);
