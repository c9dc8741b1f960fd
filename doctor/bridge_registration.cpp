/*
 * Follows one browser's registration from the registry to the host program and collects what is
 * wrong on the way. CheckRegistration looks for the registry value in three places, and
 * CheckManifest then reads the manifest it names, resolves the host's path and looks for the
 * extension's entry. Both write into one Registration: `where` stays empty unless a value was
 * found, and `hostPath` stays empty unless the host program was found. BrowserHostKeys supplies
 * the differences between browsers, so the checks themselves have no branch per browser.
 */
#include "doctor/bridge_registration.h"

#include <windows.h>

#include "bridge/host/strict_json.h"
#include "text/text_convert.h"

namespace {

struct RegKey {
    HKEY h = nullptr;
    ~RegKey() {
        // The handle stays null when the open fails, so the destructor closes only a key that was
        // really opened.
        if (h) RegCloseKey(h);
    }
};

// The key's default value, or false when the key or value is not there.
bool DefaultValue(HKEY root, const std::wstring& path, REGSAM view, std::wstring* value) {
    RegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key.h) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[1024] = {};
    // The size offered is one character less than the zeroed buffer, because registry strings may
    // be stored without a terminator. At most 1023 characters (2046 bytes) are filled and the last
    // stays zero; a longer value makes the query fail and counts as not there.
    DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key.h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    *value = buffer;
    return true;
}

// The result tells whether the file could be opened. An empty file gives true with an empty text,
// which the JSON reader then refuses.
bool ReadWholeFile(const std::wstring& path, std::string* out) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD read = 0;
    out->clear();
    while (ReadFile(f, buffer, sizeof(buffer), &read, nullptr) && read) out->append(buffer, read);
    CloseHandle(f);
    return true;
}

bool IsAbsolute(const std::wstring& p) {
    return (p.size() > 2 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) ||
           (p.size() > 1 && p[0] == L'\\' && p[1] == L'\\');
}

// A manifest's "path": absolute, or relative to the manifest's folder.
std::wstring ResolveHost(const std::wstring& manifest, const std::wstring& path) {
    if (IsAbsolute(path)) return path;
    return manifest.substr(0, manifest.find_last_of(L"\\/") + 1) + path;
}

std::string Narrow(const std::wstring& w) { return ToMultiByte(w, CP_UTF8); }

// A member's text, or "" when it is missing or not a text.
std::string TextMember(const bridge::Json& object, const char* name) {
    const auto m = object.find(name);
    return m != object.end() && m->is_string() ? m->get<std::string>() : std::string();
}

const char kReinstall[] =
    "run the UKey plug-in's installer again and choose Repair (its \"Native messaging host\" "
    "feature writes this registration).";

// An unreadable or unparsable manifest ends the check, since the later tests need its members.
// After that each test adds its own finding and goes on, so one run lists all the problems it
// detects.
void CheckManifest(const BrowserHostKey& key, const char* hostName, Registration* r) {
    std::string text;
    if (!ReadWholeFile(r->manifest, &text)) {
        r->findings.push_back({"the host manifest " + Narrow(r->manifest) + " is missing", kReinstall});
        return;
    }
    bridge::Json manifest;
    std::string why;
    // The reader accepts any JSON value, an array or a number included, so the object test is
    // needed before members are looked up.
    if (!bridge::ReadStrictJson(text, &manifest, &why) || !manifest.is_object()) {
        r->findings.push_back({"the host manifest " + Narrow(r->manifest) + " is not valid JSON",
                               kReinstall});
        return;
    }
    const std::string name = TextMember(manifest, "name");
    if (name != hostName)
        r->findings.push_back({std::string("the manifest's \"name\" is not \"") + hostName + "\"",
                               kReinstall});
    if (TextMember(manifest, "type") != "stdio")
        r->findings.push_back({"the manifest's \"type\" is not \"stdio\"", kReinstall});
    const std::string path = TextMember(manifest, "path");
    if (path.empty()) {
        r->findings.push_back({"the manifest names no host program (\"path\")", kReinstall});
    } else {
        const std::wstring host = ResolveHost(r->manifest, ToWide(path, CP_UTF8));
        if (GetFileAttributesW(host.c_str()) == INVALID_FILE_ATTRIBUTES)
            r->findings.push_back({"the host program " + Narrow(host) + " named by the manifest is "
                                   "missing", kReinstall});
        else
            r->hostPath = host;
    }
    // Stays false when the list is missing or isn't an array; entries that aren't strings are
    // skipped. The comparison is exact, so for Chrome and Edge the scheme and the closing slash
    // must match too.
    bool lets = false;
    const auto allowed = manifest.find(key.allowedField);
    if (allowed != manifest.end() && allowed->is_array())
        for (const bridge::Json& entry : *allowed)
            if (entry.is_string() && entry.get_ref<const std::string&>() == key.allowedEntry) lets = true;
    if (!lets)
        r->findings.push_back({std::string("the manifest's \"") + key.allowedField +
                                   "\" does not hold the bank's extension (" + key.allowedEntry + ")",
                               "install the current UKey package: this manifest was written for "
                               "another extension, so the browser refuses the bank's."});
}

}  // namespace

// Chrome and Edge list origins while Firefox lists bare extension ids, hence the two forms of the
// entry. Each key path ends in a backslash because CheckRegistration appends the host name
// directly.
std::vector<BrowserHostKey> BrowserHostKeys(const std::string& chromiumExtensionId,
                                            const std::string& firefoxExtensionId) {
    const std::string origin = "chrome-extension://" + chromiumExtensionId + "/";
    return {{"Chrome", L"SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\", "allowed_origins", origin},
            {"Edge", L"SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\", "allowed_origins", origin},
            {"Firefox", L"SOFTWARE\\Mozilla\\NativeMessagingHosts\\", "allowed_extensions",
             firefoxExtensionId}};
}

Registration CheckRegistration(const BrowserHostKey& key, const char* hostName) {
    Registration r;
    const std::wstring path = key.keyPath + ToWide(hostName, CP_UTF8);
    // The two WOW64 flags make both machine-wide views reachable whether this program is built for
    // 32 or 64 bits.
    const struct {
        HKEY root;
        REGSAM view;
        const char* name;
    } places[] = {{HKEY_CURRENT_USER, 0, "HKCU"},
                  {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKLM (32-bit view)"},
                  {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKLM (64-bit view)"}};
    // The first place with a value wins and the rest aren't consulted, so a per-user registration
    // with a broken manifest is reported even if a good machine-wide one exists.
    for (const auto& place : places)
        if (DefaultValue(place.root, path, place.view, &r.manifest)) {
            r.where = std::string(place.name) + "\\" + Narrow(path);
            break;
        }
    if (r.where.empty()) {
        r.findings.push_back({"not registered", kReinstall});
        return r;
    }
    CheckManifest(key, hostName, &r);
    return r;
}
