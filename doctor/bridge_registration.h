// The native messaging host's registration for one browser, as the browser
// itself finds it on Windows: the registry value (per user first, unless the
// browser's policy turns per-user hosts off, then per machine in the 32-bit
// and then the 64-bit view) names the host manifest, the manifest names the
// host program and the extension it lets in. A per-user registration that
// names another manifest than the machine's hides the installed host.
#pragma once

#include <string>
#include <vector>

#include "doctor/advice.h"

struct AllowedExtension {
    std::string entry;  // "chrome-extension://ID/", or Firefox's add-on id
    std::string from;   // where it comes from: "the Chrome Web Store", ...
    // A manifest must hold it; else it may (the development id beside store
    // ids: a release's manifests leave it out, a development build's hold it).
    bool required;
};

// The bank's extensions as the host manifests must let them in: the
// Chromium ids (Chrome Web Store, Edge Add-ons, development; empty ones left
// out) and Firefox's add-on id. The store ids are required; the development
// id is required only when no store id is set.
struct ExtensionIds {
    std::string chromeWebStore, edgeAddons, development, firefox;
};

struct BrowserHostKey {
    const char* browser;       // "Chrome", "Edge", "Firefox"
    const wchar_t* keyPath;    // below HKCU and HKLM
    const char* allowedField;  // "allowed_origins" or "allowed_extensions"
    // The bank's extensions: that list must hold the required ones and no
    // extension outside these.
    std::vector<AllowedExtension> allowed;
    // The browser's policy key (below HKLM and HKCU) whose DWORD
    // NativeMessagingUserLevelHosts = 0 turns per-user hosts off; null when
    // the browser has no such policy.
    const wchar_t* policyKey;
};

struct Registration {
    std::string where;        // "HKCU\...", empty when not registered
    std::wstring manifest;    // the registry value: the manifest's path
    std::wstring hostPath;    // the manifest's "path", resolved; empty when unusable
    std::vector<Finding> findings;  // what is wrong, in order; empty when in order
    // What the other registrations mean for the browser's choice: a per-user
    // one hiding the machine's, or one the policy makes the browser skip.
    std::vector<Finding> notes;
};

// One registry value found for the host: where, and the manifest it names.
struct FoundRegistration {
    std::string where;      // "HKCU\...", "HKLM (32-bit view)\..."
    std::wstring manifest;
    bool perUser;
};
struct RegistrationChoice {
    int used = -1;      // the one the browser reads (index into the found ones), -1: none
    int shadowed = -1;  // the machine's one that the used per-user one hides
    int ignored = -1;   // the per-user one that policy makes the browser skip
};
// The browser's choice among the registrations found, in the browser's order
// of reading (per user first).
RegistrationChoice ChooseRegistration(const std::vector<FoundRegistration>& found,
                                      bool userLevelHostsAllowed);

// The three browsers' keys, with the extensions their manifests must let in.
std::vector<BrowserHostKey> BrowserHostKeys(const ExtensionIds& ids);
Registration CheckRegistration(const BrowserHostKey& key, const char* hostName);
