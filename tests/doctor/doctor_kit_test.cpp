// The support desk's diagnosis (qrbdoctor.exe) run as a program: a locked
// PIN told from a wrong one, a refused virtual key file, a next step for
// every finding, and the browser bridge: each browser's native host
// registration (per-user keys written here), its manifest, and the host
// started and asked hello (a stand-in host whose answer each case sets).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "config/build_settings.h"
#include "doctor/advice.h"
#include "host/install_manifest.h"
#include "host/locations.h"
#include "host_fixture.h"
#include "npapihost/child_process.h"

namespace {

// Each diagnosis test lays out a world for qrbdoctor.exe, starts it as a child process and reads
// its printed report. The key description reaches the child through an environment variable, and
// the browser registrations through registry keys that name manifests written into the test's
// folder. All of that has to be in place before Run, because the child takes its environment at
// start. The checks lean on the report's layout: LineAfter ties a finding to the line right below
// it, where its next step or detail is expected. The DoctorAdvice tests call the finding functions
// directly, except where they need the wording only.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class Doctor : public ::testing::Test {
protected:
    // The process id keeps two test programs running at once out of each other's files. The folder
    // is a direct child of the program's folder, so "../fixtures/" in a key file, taken from this
    // folder, reaches the fixtures beside the program.
    Doctor() : dir(ExeDir() + L"\\kit-doctor-" + std::to_wstring(GetCurrentProcessId())) {}
    // An empty value makes _putenv remove the variable. GoogleTest builds and destroys one fixture
    // object per test, also when an ASSERT ends the test early, so a key file or host answer set
    // by one test does not reach the children of the next.
    ~Doctor() override {
        _putenv("QRB_VKEY_FILE=");
        _putenv("QRB_FAKE_HOST_ANSWER=");
    }
    // The diagnosis's output. Its exit code must be `exitCode`: 1 unless a
    // test makes everything else in order too (this prefix has no
    // middleware installed, a finding with a next step of its own).
    std::string Run(int exitCode = 1) {
        // EXPECT and not ASSERT: a fatal assertion can't be used in a function that returns a
        // value. On a wrong exit code the report is still returned, so the caller's own checks run
        // too.
        std::string out;
        EXPECT_EQ(npapihost::RunProgram(ExeDir() + L"\\qrbdoctor.exe", L"", &out), exitCode) << out;
        return out;
    }
    // Returns the full path, ready for UseKeyFile or a registry value. Loops below write the same
    // name again for each case, so they rely on the new text replacing the old.
    std::wstring File(const std::wstring& name, const std::string& text) {
        WriteFileText(dir / name, text);
        return dir / name;
    }
    // Affects children started after this call. Narrow cuts each UTF-16 unit down to one char, so
    // the test folder's path must be plain ASCII to survive the trip.
    void UseKeyFile(const std::wstring& path) { _putenv(("QRB_VKEY_FILE=" + Narrow(path)).c_str()); }
    void HostAnswers(const std::string& json) { _putenv(("QRB_FAKE_HOST_ANSWER=" + json).c_str()); }
    TestDir dir;
};

bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// The line after the first one holding `text`.
std::string LineAfter(const std::string& out, const std::string& text) {
    // For "a\nWhat\n" and the text "a", `at` is 0 and `start` is 1; the next newline is at 6, so 6
    // - 1 - 1 = 4 characters from position 2 give "What".
    const size_t at = out.find(text);
    // The bracketed replies stand in for a missing line, so a failed expectation prints what was
    // searched for instead of an empty string.
    if (at == std::string::npos) return "<no line with " + text + ">";
    const size_t start = out.find('\n', at);
    if (start == std::string::npos) return "<last line>";
    // When the following line has no newline of its own, the inner find gives npos, the count
    // becomes huge, and substr stops at the end of the text.
    return out.substr(start + 1, out.find('\n', start + 1) - start - 1);
}

// The answer of a host with nothing to complain about: protocol 1.0 and a loaded plug-in. The
// tests look for these version numbers in the report, so change them together.
const char kHello[] =
    R"({"id":1,"type":"hello","value":{"protocol":"1.0","host":"9.2.22.117","plugin":"9.2.22.117","pluginLoaded":true}})";

}  // namespace

TEST_F(Doctor, TellsALockedPinFromAWrongOne) {
    // One token for each PIN state, all in one run: 0 tries left is locked, 4 counts as an earlier
    // wrong PIN, 1 is the last try, and no pin-tries-left line at all means nothing to report.
    UseKeyFile(File(L"pins.key",
                    "token 0\nserial KIT-LOCKED\npin 123456\npin-tries-left 0\n"
                    "token 1\nserial KIT-LOW\npin 123456\npin-tries-left 4\n"
                    "token 2\nserial KIT-LAST\npin 123456\npin-tries-left 1\n"
                    "token 3\nserial KIT-FINE\npin 123456\n"));
    const std::string out = Run();
    const struct {
        const char* key;
        const char* pin;
    } keys[] = {
        {"KIT-LOCKED", "    PIN: locked after too many wrong PINs"},
        {"KIT-LOW", "    PIN: a wrong PIN was entered since the last right one"},
        {"KIT-LAST", "    PIN: one try left: the next wrong PIN locks the key"},
        {"KIT-FINE", "    PIN: not locked, no wrong PIN reported by the key"},
    };
    for (const auto& k : keys) {
        // The closing quote is left out of the search, so the line need only begin its quoted name
        // with the serial. The PIN line must come directly below the key's line.
        const std::string after = LineAfter(out, std::string("key \"") + k.key);
        EXPECT_EQ(after.compare(0, strlen(k.pin), k.pin), 0) << k.key << ": " << after << "\n" << out;
    }
    // "PIN: not locked" does not contain "PIN: locked", so this finds the locked key's line and
    // not that of KIT-FINE.
    EXPECT_TRUE(Has(LineAfter(out, "PIN: locked"), "What to do: do not try more PINs")) << out;
    // Four keys at once are a finding in themselves, with advice separate from the PIN's.
    EXPECT_TRUE(Has(LineAfter(out, "Keys present:         4"), "What to do: pull out all keys but one"))
        << out;
}

TEST_F(Doctor, SaysWhyTheVirtualKeyFileWasRefused) {
    // The memory line gives two numbers where four are wanted. It is the third line, counted from
    // 1, hence ":3:" after the path in the expected message.
    UseKeyFile(File(L"cut.key", "token 0\nserial KIT-CUT\nmemory 1 2\n"));
    std::string out = Run();
    EXPECT_TRUE(Has(out, "Virtual key file:     refused, " + Narrow(dir / L"cut.key") +
                             ":3: expected memory TOTALPUB FREEPUB TOTALPRIV FREEPRIV"))
        << out;
    EXPECT_TRUE(Has(LineAfter(out, "Virtual key file:"), "What to do: correct that line")) << out;
    // The token and serial lines before the bad one were well formed, yet no key is present: an
    // error anywhere refuses the file as a whole.
    EXPECT_TRUE(Has(out, "Keys present:         0")) << out;
    EXPECT_TRUE(Has(LineAfter(out, "Keys present:"), "What to do: plug in the key")) << out;

    // This name is never written. The refusal then carries no line number, because there was no
    // text to read.
    UseKeyFile(dir / L"nothere.key");
    out = Run();
    EXPECT_TRUE(Has(out, "Virtual key file:     refused, " + Narrow(dir / L"nothere.key") + ": not readable"))
        << out;

    // A file that reads well must clear the refusal, which shows that each run judges the file it
    // is given and keeps nothing from the runs before.
    UseKeyFile(File(L"good.key", "token 0\nserial KIT-GOOD\n"));
    out = Run();
    EXPECT_TRUE(Has(out, "Virtual key file:     read")) << out;
    EXPECT_TRUE(Has(out, "Keys present:         1")) << out;
}

// Each certificate as a page sees it, by the token service's own filing.
TEST_F(Doctor, ListsEachCertificateAsAPageSeesIt) {
    // The order of the certificates matters, because a later one takes over a name from an earlier
    // one. sm2-nonrep takes SM2Sign from sm2-both, which keeps SM2Enc, and rsa2048-b takes RSA2048
    // from rsa2048. The 1024-bit certificate has no public-key line, so its length has to come
    // from the certificate itself.
    UseKeyFile(File(L"certs.key",
                    "token 0\nserial KIT-CERTS\n"
                    "certificate ../fixtures/sm2-both.der\n"
                    "certificate ../fixtures/sm2-noku.der\n"
                    "certificate ../fixtures/sm2-nonrep.der\n"
                    "certificate ../fixtures/rsa2048.der id=21\n"
                    "certificate ../fixtures/rsa4096.der id=41\n"
                    "public-key id=41 modulus=../fixtures/rsa4096.modulus\n"
                    "certificate ../fixtures/rsa1024.der id=22\n"
                    "certificate ../fixtures/rsa2048-b.der id=23\n"
                    "public-key id=23 modulus=../fixtures/rsa2048.modulus\n"));
    const std::string out = Run();
    const struct {
        const char* certificate;  // the start of its line
        const char* view;         // the start of the line after it
    } certs[] = {
        {"    certificate \"Both Usages\"", "      seen by pages as SM2Enc; as SM2Sign a later certificate"},
        {"    certificate \"No Usage\"", "      not seen by pages: an SM2 certificate without a key usage"},
        {"    certificate \"Non Repudiation\"", "      seen by pages as SM2Sign\n"},
        {"    certificate \"Test User\": C", "      not seen by pages: a later certificate of the key stands under RSA2048"},
        {"    certificate \"Test User\": C", "      not seen by pages: an RSA key of 4096 bits"},
        {"    certificate \"Test User\": C",
         "      seen by pages as RSA1024 (key length from the certificate"},
        {"    certificate \"Second RSA\"", "      seen by pages as RSA2048\n"},
    };
    // In the key's order, each followed by its view.
    size_t at = 0;
    for (const auto& c : certs) {
        // Three certificates share the same line start, so the search goes on from the last match
        // instead of from the top. This also proves that the report keeps the key's order.
        at = out.find(c.certificate, at);
        // Fatal, because out.substr(at) below would throw with npos.
        ASSERT_NE(at, std::string::npos) << c.certificate << "\n" << out;
        // LineAfter takes the first match in its text, so the report is cut to begin at this
        // certificate. The newline it strips is put back so that a view ending in "\n" demands
        // that the line ends there, while the other views match as a prefix.
        const std::string after = LineAfter(out.substr(at), c.certificate) + "\n";
        EXPECT_EQ(after.compare(0, strlen(c.view), c.view), 0)
            << c.certificate << ": " << after << "wants: " << c.view << "\n" << out;
        // Steps past the current match; otherwise the next row with the same line start would find
        // this certificate again.
        ++at;
    }
    // Several certificates above are seen, so the advice for a key with none must stay away even
    // though others on the key are unseen.
    EXPECT_FALSE(Has(out, "pages find no certificate")) << out;

    // A single certificate of 3072 bits leaves pages with nothing, and that turns the unseen
    // certificate into a finding with a next step.
    UseKeyFile(File(L"unseen.key", "token 0\nserial KIT-UNSEEN\ncertificate ../fixtures/rsa3072.der\n"));
    const std::string unseen = Run();
    EXPECT_TRUE(Has(LineAfter(unseen, "not seen by pages: an RSA key of 3072 bits"),
                    "What to do: the bank's pages find no certificate on this key"))
        << unseen;
}

TEST(DoctorAdvice, EveryInstallationCodeHasANextStep) {
    EXPECT_TRUE(InstallationFinding(1).next.empty()) << "nothing to do when all is in order";
    // Code 1 means all in order and has no next step; 2 to 7 are the findings. A new code needs
    // this upper bound raised, or it goes unchecked. Asking for more than 20 characters keeps a
    // stub word from passing as advice.
    for (int code = 2; code <= 7; ++code) {
        const Finding f = InstallationFinding(code);
        EXPECT_FALSE(f.what.empty()) << code;
        EXPECT_GT(f.next.size(), 20u) << "code " << code << " (" << f.what << ") has no next step";
    }
}

// A key may report several PIN flags at once: PKCS#11 lets a module keep
// CKF_USER_PIN_COUNT_LOW and CKF_USER_PIN_FINAL_TRY set beside
// CKF_USER_PIN_LOCKED. The gravest one decides the advice: a locked key told
// "one try left" invites the customer to try again.
TEST(DoctorAdvice, TheGravestPinFlagDecides) {
    // Read downwards, the rows fix the ranking: locked, then final try, then count low, then PIN
    // to be changed. The last row holds flags that say nothing against the PIN, so the finding is
    // "not locked".
    const struct {
        CK_FLAGS flags;
        const char* what;  // how the finding starts
    } cases[] = {
        {CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW, "locked"},
        {CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY, "locked"},
        {CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED, "locked"},
        {CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW, "one try left"},
        {CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_TO_BE_CHANGED, "a wrong PIN"},
        {CKF_USER_PIN_TO_BE_CHANGED, "the key asks for the PIN to be changed"},
        {CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED, "not locked"},
    };
    for (const auto& c : cases) {
        const Finding f = PinFinding(c.flags);
        // The comparison is anchored at the start: a plain search for "locked" would also accept
        // "not locked".
        EXPECT_EQ(f.what.compare(0, strlen(c.what), c.what), 0) << std::hex << c.flags << ": " << f.what;
    }
    // The advice must follow the same ranking as the wording, so the next step is checked as well
    // for a key with both flags.
    EXPECT_NE(PinFinding(CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY).next.find("do not try more PINs"),
              std::string::npos);
}

TEST_F(Doctor, MissingMiddlewareComesWithItsNextStep) {
    std::string out;
    // This copy runs from its own folder, where the key's module is not found, unlike the copy
    // used by the other tests, which lists keys. The missing middleware and the missing module
    // each need their own next step.
    ASSERT_EQ(npapihost::RunProgram(ExeDir() + L"\\nomodule\\qrbdoctor.exe", L"", &out), 1);
    EXPECT_TRUE(Has(LineAfter(out, "Installation check:   2, a file of the middleware is missing"),
                    "What to do: reinstall the key's middleware"))
        << out;
    EXPECT_TRUE(Has(LineAfter(out, "QRBankHalvorkey7K.dll not found"), "What to do:")) << out;
}

namespace {

// Registry key names ignore case, so "Software" here and "SOFTWARE" in the expected report lines
// are the same key.
const wchar_t kChromeKey[] = L"Software\\Google\\Chrome\\NativeMessagingHosts\\com.qrbank.ukey";
const wchar_t kFirefoxKey[] = L"Software\\Mozilla\\NativeMessagingHosts\\com.qrbank.ukey";

// Doubles each backslash, as a JSON string requires: C:\a becomes C:\\a. Quotes and control
// characters need no care because Windows file names can't contain them.
std::string JsonPath(const std::wstring& path) {
    std::string out;
    for (char c : Narrow(path)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// The path is pasted in as it is, so it must arrive escaped for JSON, either through JsonPath or
// with the backslashes doubled by hand. The other arguments let a case spoil one field and keep
// the rest valid.
std::string ChromeManifest(const std::string& path, const std::string& origin, const char* type = "stdio") {
    return std::string("{\"name\":\"com.qrbank.ukey\",\"description\":\"x\",\"path\":\"") + path +
           "\",\"type\":\"" + type + "\",\"allowed_origins\":[\"" + origin + "\"]}";
}

// The closing slash belongs to the origin: Chromium's allowed_origins entries are written with it.
const char kOrigin[] = "chrome-extension://" QRB_CHROMIUM_EXTENSION_ID "/";

}  // namespace

TEST_F(Doctor, BridgeRegistrationsInOrderAndTheHostsHello) {
    // The host is copied next to the manifests because the Firefox one names it by bare file name,
    // which counts from the manifest's own folder.
    CopyFileW((ExeDir() + L"\\fake_native_host.exe").c_str(), (dir / L"fake_native_host.exe").c_str(), FALSE);
    const std::wstring chrome = File(L"chrome.json", ChromeManifest(JsonPath(dir / L"fake_native_host.exe"), kOrigin));
    // Firefox's manifest names the host relative to itself.
    const std::wstring firefox = File(L"firefox.json",
        "{\"name\":\"com.qrbank.ukey\",\"description\":\"x\",\"path\":\"fake_native_host.exe\","
        "\"type\":\"stdio\",\"allowed_extensions\":[\"" QRB_FIREFOX_EXTENSION_ID "\"]}");
    TestRegKey chromeKey(kChromeKey, HKEY_CURRENT_USER, 0);
    // The empty name is the key's default value, which is where browsers look for the manifest's
    // path.
    chromeKey.SetText(L"", chrome);
    TestRegKey firefoxKey(kFirefoxKey, HKEY_CURRENT_USER, 0);
    firefoxKey.SetText(L"", firefox);
    HostAnswers(kHello);
    const std::string out = Run();
    EXPECT_TRUE(Has(out, "Chrome host:          in order: HKCU\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts"
                         "\\com.qrbank.ukey -> " + Narrow(chrome)))
        << out;
    // The report has to show the full path worked out from the relative name, not the name as the
    // manifest has it.
    EXPECT_TRUE(Has(out, "Firefox host:         in order: HKCU\\SOFTWARE\\Mozilla\\NativeMessagingHosts"
                         "\\com.qrbank.ukey -> " + Narrow(firefox) + ", host " +
                         Narrow(dir / L"fake_native_host.exe")))
        << out;
    // The newline at the end pins the line: nothing may follow "loaded".
    EXPECT_TRUE(Has(out, "Native host:          " + Narrow(dir / L"fake_native_host.exe") +
                             " answers: protocol 1.0, host 9.2.22.117, plug-in 9.2.22.117 loaded\n"))
        << out;
    EXPECT_FALSE(Has(LineAfter(out, "Native host:"), "What to do")) << out;
}

// The browsers read the current user's registration before the machine's:
// with both, the per-user one is the one checked.
TEST_F(Doctor, APerUserBridgeRegistrationComesBeforeTheMachines) {
    const std::wstring good =
        File(L"user.json", ChromeManifest(JsonPath(ExeDir() + L"\\fake_native_host.exe"), kOrigin));
    const std::wstring stale = File(L"machine.json", ChromeManifest("C:\\\\nowhere\\\\host.exe", kOrigin));
    // A machine-wide registration, written in the 32-bit registry view. It names a manifest whose
    // host does not exist, so following it would leave a trace in the report.
    TestRegKey machineKey(kChromeKey, HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
    // Without the rival registration the test would pass and prove nothing, so it stops here if
    // the key could not be made.
    ASSERT_TRUE(machineKey.ok());
    machineKey.SetText(L"", stale);
    TestRegKey userKey(kChromeKey, HKEY_CURRENT_USER, 0);
    userKey.SetText(L"", good);
    HostAnswers(kHello);
    const std::string out = Run();
    EXPECT_TRUE(Has(out, "Chrome host:          in order: HKCU\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts"
                         "\\com.qrbank.ukey -> " + Narrow(good)))
        << out;
    // "nowhere" occurs in the machine's manifest alone, so its absence shows that this manifest's
    // host was not reported.
    EXPECT_FALSE(Has(out, "nowhere")) << out;
}

TEST_F(Doctor, BridgeFindingsEachWithANextStep) {
    const std::string host = JsonPath(ExeDir() + L"\\fake_native_host.exe");
    // Each row breaks one thing and leaves the rest as a good registration has it. The foreign
    // extension id is well formed, 32 letters from the range Chromium uses, so it fails for being
    // another id and not for its shape.
    const struct {
        const char* name;
        std::string manifest;  // empty: the registration names a file that is not there
        const char* finding;
        const char* next;
    } cases[] = {
        {"other extension", ChromeManifest(host, "chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/"),
         "does not hold the bank's extension (chrome-extension://" QRB_CHROMIUM_EXTENSION_ID "/)",
         "What to do: install the current UKey package"},
        {"host missing", ChromeManifest("C:\\\\nowhere\\\\qrbank_ukey_host.exe", kOrigin),
         "the host program C:\\nowhere\\qrbank_ukey_host.exe named by the manifest is missing",
         "What to do: run the UKey plug-in's installer again and choose Repair"},
        {"not stdio", ChromeManifest(host, kOrigin, "pipe"), "the manifest's \"type\" is not \"stdio\"",
         "What to do: run the UKey plug-in's installer again"},
        {"not json", "{\"name\":", "is not valid JSON", "What to do: run the UKey plug-in's installer again"},
        {"manifest missing", "", "is missing", "What to do: run the UKey plug-in's installer again"},
    };
    for (const auto& c : cases) {
        // gone.json is never written in this folder, so the registration points at nothing.
        const std::wstring manifest =
            c.manifest.empty() ? dir / L"gone.json" : File(L"chrome.json", c.manifest);
        TestRegKey chromeKey(kChromeKey, HKEY_CURRENT_USER, 0);
        chromeKey.SetText(L"", manifest);
        const std::string out = Run();
        const std::string finding = LineAfter(out, "Chrome host:");
        EXPECT_TRUE(Has(finding, c.finding)) << c.name << ": " << finding << "\n" << out;
        // The whole finding line becomes the next search text, so the advice must stand directly
        // below the finding and not just somewhere in the report.
        EXPECT_TRUE(Has(LineAfter(out, finding), c.next)) << c.name << "\n" << out;
    }
}

TEST_F(Doctor, HostAnswersToHello) {
    const std::wstring chrome =
        File(L"chrome.json", ChromeManifest(JsonPath(ExeDir() + L"\\fake_native_host.exe"), kOrigin));
    TestRegKey chromeKey(kChromeKey, HKEY_CURRENT_USER, 0);
    chromeKey.SetText(L"", chrome);
    // An error in reply to hello marks a host that is too old, while a well-formed answer of
    // another type is no hello at all. A null plug-in is printed as "missing", with the host's own
    // problem text on the line below. Major version 2 differs from the 1 of the accepted answer,
    // so the package has to match the extension.
    const struct {
        const char* name;
        std::string answer;
        const char* line;  // what the Native host line holds
        const char* next;  // the line after it begins with this ("" : no next step)
    } cases[] = {
        {"no hello yet", R"({"id":1,"error":"script error: hello"})",
         "host too old: ", "  What to do: install the current UKey package"},
        {"ends at once", "none", "started but gave no answer", "  What to do: repair"},
        {"plug-in missing",
         R"({"id":1,"type":"hello","value":{"protocol":"1.0","host":"9.2.22.117","plugin":null,"pluginLoaded":false,"problem":"npTVAPIForQRBank.dll missing"}})",
         "answers: protocol 1.0, host 9.2.22.117, plug-in missing not loaded",
         "  problem: npTVAPIForQRBank.dll missing"},
        {"another major", R"({"id":1,"type":"hello","value":{"protocol":"2.0","host":"10.0","plugin":"10.0","pluginLoaded":true}})",
         "answers: protocol 2.0", "  What to do: install the UKey package that matches the extension"},
        {"not a hello", R"({"id":1,"type":"int","value":3})", "answered something that is no hello answer",
         "  What to do: install the current UKey package"},
    };
    for (const auto& c : cases) {
        // The registration stays the same for all cases; just the host's reply changes, and it
        // must be set before the run that reads it.
        HostAnswers(c.answer);
        const std::string out = Run();
        const size_t at = out.find("Native host:          ");
        ASSERT_NE(at, std::string::npos) << out;
        // Cuts out the complete line, so it can serve below as the search text for the line after
        // it.
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_TRUE(Has(line, c.line)) << c.name << ": " << line;
        EXPECT_EQ(LineAfter(out, line).compare(0, strlen(c.next), c.next), 0)
            << c.name << ": " << LineAfter(out, line);
    }
}

namespace {

// The key's middleware installed as its installer leaves it: files, the
// provider's registration, the certificate daemon's autostart and mutex.
class InstalledMiddleware {
public:
    InstalledMiddleware() {
        // The folder's registered place. dir.path() has no closing backslash, so what is appended
        // to it, here and in the file list, has to bring its own.
        middleware.SetText(L"Path", dir.path());
        // Made before the loop, since creating a file does not create its folder.
        CreateDirectoryW((dir / L"lang").c_str(), nullptr);
        wchar_t system[MAX_PATH];
        GetSystemDir(system);
        // Walks the product's own file list, so an entry added there is laid out here without a
        // change to this class.
        for (const FileEntry& entry : g_fileManifest) {
            const std::wstring base = entry.base == BaseSystemDir ? std::wstring(system) : dir.path();
            const std::wstring path = base + entry.relativePath;
            WriteFileText(path);
            // These files lie outside the test's folder, so the destructor has to delete them by
            // name.
            if (entry.base == BaseSystemDir) systemFiles.push_back(path);
        }
        std::string signature;
        // Copies exactly 128 characters as one byte each, with no closing zero, to match the size
        // given to SetBytes. The constant must hold at least that many.
        for (int i = 0; i < 128; ++i) signature += static_cast<char>(QRB_CSP_SIGNATURE_TEXT[i]);
        csp.SetBytes(L"Signature", signature.data(), 128, REG_BINARY);
        csp.SetText(L"Image Path", std::wstring(system) + L"\\KQDHALVOR11_s.dll");
        csp.SetDword(L"Type", 1);
        run.SetText(L"Halvorkey7200_KQD", dir.path() + L"\\certd_H7200_KQD.exe");
        // A named mutex exists as long as some handle to it is open, so the handle is kept until
        // the destructor. It is not owned by this thread; its existence is what counts.
        certReg = CreateMutexW(nullptr, FALSE, kCertRegMutexName);
    }
    ~InstalledMiddleware() {
        for (const std::wstring& path : systemFiles) DeleteFileW(path.c_str());
        if (certReg) CloseHandle(certReg);
    }

private:
    // Members are destroyed in reverse order, so the folder, declared first, goes after the
    // registry entries that name it. Its path contains spaces.
    TestDir dir{L"C:\\qrb doctor middleware"};
    TestRegKey middleware{L"SOFTWARE\\Kestrovan\\Halvorkey7200_QRBank"};
    TestRegKey csp{L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Kestrovan Halvorkey7200 CSP v1.0 FOR KQD"};
    TestRegKey run{L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"};
    HANDLE certReg = nullptr;
    std::vector<std::wstring> systemFiles;
};

const wchar_t kEdgeKey[] = L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.qrbank.ukey";

}  // namespace

// 0 when nothing needs doing, 1 with any finding to act on, 2 when the
// diagnosis could not run.
TEST_F(Doctor, ExitCodeTellsWhetherAnythingNeedsDoing) {
    // Must outlive every Run below: without it the missing middleware would keep the exit code at
    // 1 and hide what each case changes.
    InstalledMiddleware installed;
    const std::string host = JsonPath(ExeDir() + L"\\fake_native_host.exe");
    const std::wstring chrome = File(L"chrome.json", ChromeManifest(host, kOrigin));
    const std::wstring firefox = File(L"firefox.json",
        "{\"name\":\"com.qrbank.ukey\",\"description\":\"x\",\"path\":\"" + host +
        "\",\"type\":\"stdio\",\"allowed_extensions\":[\"" QRB_FIREFOX_EXTENSION_ID "\"]}");
    TestRegKey chromeKey(kChromeKey, HKEY_CURRENT_USER, 0);
    chromeKey.SetText(L"", chrome);
    TestRegKey edgeKey(kEdgeKey, HKEY_CURRENT_USER, 0);
    // Edge takes the same manifest format as Chrome, so both registrations name one file.
    edgeKey.SetText(L"", chrome);
    TestRegKey firefoxKey(kFirefoxKey, HKEY_CURRENT_USER, 0);
    firefoxKey.SetText(L"", firefox);
    HostAnswers(kHello);
    // Ends in a newline so that a case can append a further line to the same token.
    const std::string key = "token 0\nserial KIT-FINE\npin 123456\n"
                            "certificate ../fixtures/sm2-sign.der\n";
    UseKeyFile(File(L"fine.key", key));
    // The starting point of the test: with 0 here, each later 1 comes from the one thing that was
    // changed.
    std::string out = Run(0);
    EXPECT_FALSE(Has(out, "What to do")) << out;

    // One finding each, the rest in order.
    const struct {
        const char* what;
        std::string key;
        const char* finding;
    } cases[] = {
        {"locked PIN", key + "pin-tries-left 0\n", "PIN: locked"},
        {"no key", "token 0\nserial KIT-OUT\npresent no\n", "Keys present:         0"},
        {"refused key file", "token 0\nserial KIT-BAD\nmemory 1\n", "Virtual key file:     refused"},
        {"no certificate pages see", "token 0\nserial KIT-RSA\ncertificate ../fixtures/rsa4096.der\n",
         "not seen by pages"},
    };
    for (const auto& c : cases) {
        UseKeyFile(File(L"finding.key", c.key));
        out = Run(1);
        EXPECT_TRUE(Has(LineAfter(out, c.finding), "What to do")) << c.what << "\n" << out;
    }
    // The loop left its last bad key file in force, so the good one is set again and the silent
    // host is the only finding. Run checks the exit code itself, and its text is not needed.
    HostAnswers("none");
    UseKeyFile(File(L"fine.key", key));
    Run(1);

    // Two arguments are more than the program accepts. It prints its usage and answers 2, which
    // keeps a diagnosis that did not run apart from one that found something.
    EXPECT_EQ(npapihost::RunProgram(ExeDir() + L"\\qrbdoctor.exe", L"one two", &out), 2) << out;
    EXPECT_TRUE(Has(out, "usage: qrbdoctor.exe")) << out;
}
