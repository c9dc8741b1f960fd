/*
 * Follows a host's registration for one browser from the registry through the manifest to the
 * program on disk, and words the faults met on the way. CheckRegistration collects the values
 * found in three registry places, ChooseRegistration picks the one the browser would read, and
 * CheckManifest tests the manifest behind it. They share one Registration, whose manifest path
 * must be set before CheckManifest runs. Faults go into findings, while notes speak of
 * registrations that were passed over.
 */
#include "doctor/bridge_registration.h"

#include <windows.h>

#include <cwctype>

#include "bridge/host/strict_json.h"
#include "text/text_convert.h"

namespace {

// Closes its key at the end of the scope, so the early returns below need no cleanup. Use it as a
// local only: a copy would close the same handle twice.
struct RegKey {
    HKEY h = nullptr;
    ~RegKey() {
        if (h) RegCloseKey(h);
    }
};

// The key's default value, or false when the key or value is not there.
bool DefaultValue(HKEY root, const std::wstring& path, REGSAM view, std::wstring* value) {
    RegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key.h) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[1024] = {};
    // One character of the zeroed buffer is held back, because the registry may store a text
    // without its terminator. Of 2048 bytes 2046 are offered, so up to 1023 characters fit; a
    // longer value fails the query and counts as not there.
    DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key.h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    *value = buffer;
    return true;
}

// A DWORD value, or false when the key or value is not there.
bool DwordValue(HKEY root, const wchar_t* path, const wchar_t* name, DWORD* value) {
    RegKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key.h) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = sizeof(*value);
    // The type is tested as well as the size: the text "1" with its terminator also fills four
    // bytes and would otherwise pass as a number.
    return RegQueryValueExW(key.h, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD;
}

// Chrome and Edge read their policies from the machine first, then the user.
bool UserLevelHostsAllowed(const wchar_t* policyKey) {
    if (!policyKey) return true;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        DWORD allowed = 1;
        // The first root that holds the value decides: a machine value of 1 wins over a user value
        // of 0. With neither set, per-user hosts are allowed.
        if (DwordValue(root, policyKey, L"NativeMessagingUserLevelHosts", &allowed)) return allowed != 0;
    }
    return true;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i] == L'/' ? L'\\' : towlower(a[i]), y = b[i] == L'/' ? L'\\' : towlower(b[i]);
        if (x != y) return false;
    }
    return true;
}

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
    // The folder keeps its slash: C:\UKey\host.json with bridge.exe gives C:\UKey\bridge.exe.
    // Without a slash in the manifest's path find_last_of returns npos, and npos + 1 is 0, so the
    // folder is empty.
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

// Stops early only when there is no JSON object to look into; after that each test adds its own
// finding and goes on, so one run can list several faults. hostPath is filled only when the named
// program exists.
void CheckManifest(const BrowserHostKey& key, const char* hostName, Registration* r) {
    std::string text;
    if (!ReadWholeFile(r->manifest, &text)) {
        r->findings.push_back({"the host manifest " + Narrow(r->manifest) + " is missing", kReinstall});
        return;
    }
    bridge::Json manifest;
    std::string why;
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
    std::vector<std::string> listed;
    const auto allowed = manifest.find(key.allowedField);
    if (allowed != manifest.end() && allowed->is_array())
        for (const bridge::Json& entry : *allowed)
            if (entry.is_string()) listed.push_back(entry.get<std::string>());
    const auto has = [](const std::vector<std::string>& list, const std::string& entry) {
        for (const std::string& e : list)
            if (e == entry) return true;
        return false;
    };
    std::vector<std::string> banks;
    for (const AllowedExtension& bank : key.allowed) {
        // Noted before the required test, so that an optional development id found in the manifest
        // is not taken for a stranger in the next loop.
        banks.push_back(bank.entry);
        if (bank.required && !has(listed, bank.entry))
            r->findings.push_back({std::string("the manifest's \"") + key.allowedField +
                                       "\" does not hold the bank's extension (" + bank.entry + ") from " +
                                       bank.from,
                                   "install the current UKey package: this manifest was written for "
                                   "another extension, so the browser refuses the bank's."});
    }
    // The other direction: what the manifest lets in beyond the bank's own. Entries match
    // character for character, so a required origin written without its closing slash gives two
    // findings, one as absent above and one as foreign here.
    for (const std::string& entry : listed)
        if (!has(banks, entry))
            r->findings.push_back({std::string("the manifest's \"") + key.allowedField + "\" also lets in " +
                                       entry + ", which is none of the bank's extensions",
                                   "install the current UKey package; if this stays, send this output "
                                   "to the bank's support: that extension may drive the key."});
}

}  // namespace

// Works on the list alone, so its order carries meaning: the first entry of each kind counts. For
// a user entry 0 and machine entries 1 and 2 with other manifests, the result is used 0 and
// shadowed 1; with per-user hosts turned off it is used 1 and ignored 0.
RegistrationChoice ChooseRegistration(const std::vector<FoundRegistration>& found,
                                      bool userLevelHostsAllowed) {
    RegistrationChoice c;
    int user = -1, machine = -1;
    for (int i = 0; i < static_cast<int>(found.size()); ++i) {
        if (found[i].perUser && user < 0) user = i;
        if (!found[i].perUser && machine < 0) machine = i;
    }
    if (user >= 0 && userLevelHostsAllowed) {
        c.used = user;
        if (machine >= 0 && !SamePath(found[user].manifest, found[machine].manifest)) c.shadowed = machine;
    } else {
        // machine may still be -1 here: a lone per-user entry that policy blocks gives used -1 and
        // ignored 0.
        c.used = machine;
        if (user >= 0) c.ignored = user;
    }
    return c;
}

std::vector<BrowserHostKey> BrowserHostKeys(const ExtensionIds& ids) {
    std::vector<AllowedExtension> chromium;
    const bool storeIds = !ids.chromeWebStore.empty() || !ids.edgeAddons.empty();
    const struct {
        const std::string& id;
        const char* from;
        bool required;
    } stores[] = {{ids.chromeWebStore, "the Chrome Web Store", true},
                  {ids.edgeAddons, "Microsoft Edge Add-ons", true},
                  {ids.development, "the repository (development builds)", !storeIds}};
    for (const auto& store : stores) {
        const std::string origin = "chrome-extension://" + store.id + "/";
        bool known = false;
        for (const AllowedExtension& e : chromium) known = known || e.entry == origin;
        if (!store.id.empty() && !known)
            chromium.push_back({origin, store.from, store.required});
    }
    const std::vector<AllowedExtension> firefox = {{ids.firefox, "addons.mozilla.org", true}};
    // The key paths end in a backslash because CheckRegistration appends the host's name directly.
    // Chrome and Edge share one list, so each one's manifest must hold both store ids when both
    // are set.
    return {{"Chrome", L"SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\", "allowed_origins", chromium,
             L"SOFTWARE\\Policies\\Google\\Chrome"},
            {"Edge", L"SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\", "allowed_origins", chromium,
             L"SOFTWARE\\Policies\\Microsoft\\Edge"},
            // Firefox reads the per-user key first too, and has no policy against it.
            {"Firefox", L"SOFTWARE\\Mozilla\\NativeMessagingHosts\\", "allowed_extensions", firefox,
             nullptr}};
}

namespace {

Finding ShadowNote(const BrowserHostKey& key, const FoundRegistration& user,
                   const FoundRegistration& machine) {
    const std::string browser = key.browser;
    // user.where goes into a command the reader can run, so it has to stay a key path that reg
    // accepts. The step is never empty, which makes a hidden machine registration something to act
    // on.
    std::string next = "unless the bank's support set this per-user registration up, delete it "
                       "(reg delete \"" + user.where + "\" /f); " + browser +
                       " then starts the installed host.";
    if (key.policyKey)
        next += " On managed PCs the policy NativeMessagingUserLevelHosts = false (disabled) makes " +
                browser + " use machine-wide hosts only.";
    else
        next += " " + browser + " has no policy that turns per-user hosts off.";
    return {"this per-user registration hides the machine's, " + machine.where + " -> " +
                Narrow(machine.manifest) + ": " + browser +
                " starts the program the per-user manifest names, not the installed host",
            next};
}

}  // namespace

Registration CheckRegistration(const BrowserHostKey& key, const char* hostName) {
    Registration r;
    const std::wstring path = key.keyPath + ToWide(hostName, CP_UTF8);
    // ChooseRegistration depends on this order, which puts the 32-bit view ahead of the 64-bit
    // one. The machine's views are named explicitly, so the result does not hinge on whether this
    // program is itself 32-bit or 64-bit.
    const struct {
        HKEY root;
        REGSAM view;
        const char* name;
    } places[] = {{HKEY_CURRENT_USER, 0, "HKCU"},
                  {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKLM (32-bit view)"},
                  {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKLM (64-bit view)"}};
    std::vector<FoundRegistration> found;
    for (const auto& place : places) {
        std::wstring manifest;
        if (DefaultValue(place.root, path, place.view, &manifest))
            found.push_back({std::string(place.name) + "\\" + Narrow(path), manifest,
                             place.root == HKEY_CURRENT_USER});
    }
    const RegistrationChoice choice = ChooseRegistration(found, UserLevelHostsAllowed(key.policyKey));
    // Comes before the early return, so that a browser reported as not registered still tells that
    // policy skipped a per-user entry.
    if (choice.ignored >= 0)
        r.notes.push_back({"the per-user registration " + found[choice.ignored].where + " is not used: "
                           "the policy NativeMessagingUserLevelHosts turns per-user hosts off",
                           ""});
    if (choice.used < 0) {
        r.findings.push_back({"not registered", kReinstall});
        return r;
    }
    r.where = found[choice.used].where;
    r.manifest = found[choice.used].manifest;
    if (choice.shadowed >= 0) r.notes.push_back(ShadowNote(key, found[choice.used], found[choice.shadowed]));
    CheckManifest(key, hostName, &r);
    return r;
}
