// Host operations on Wine's registry, files and mutexes. Serial: the
// registry and the system directory are shared by every test process.
#include <gtest/gtest.h>

#include <cwchar>

#include "config/build_settings.h"
#include "host/host_operations.h"
#include "host/identity_format.h"
#include "host/locations.h"
#include "host_fixture.h"

namespace {

const wchar_t kMiddleware[] = L"SOFTWARE\\Kestrovan\\Halvorkey7200_QRBank";
const wchar_t kCsp[] =
    L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Kestrovan Halvorkey7200 CSP v1.0 FOR KQD";
const wchar_t kRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Wraps the fixed MAX_PATH buffer so that tests can build paths by concatenation. The result has
// no trailing backslash; callers add their own.
std::wstring SystemDir() {
    wchar_t dir[MAX_PATH];
    GetSystemDir(dir);
    return dir;
}

std::wstring InstallDir() {
    wchar_t dir[MAX_PATH];
    GetInstallDir(dir);
    return dir;
}

// A complete middleware installation, each piece removable by a test.
class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        // The check finds the installation directory through this value, so it has to name the
        // directory that receives the files below.
        middleware.SetText(L"Path", dir.path());
        // Some manifest entries lie in this subdirectory, for example lang\kvmgr_2052.lng, so it
        // is made before the loop writes them.
        CreateDirectoryW((dir / L"lang").c_str(), nullptr);
        for (const FileEntry& entry : g_fileManifest) {
            const std::wstring base = entry.base == BaseSystemDir ? SystemDir() : dir.path();
            const std::wstring path = base + entry.relativePath;
            ASSERT_TRUE(WriteFileText(path)) << std::string(path.begin(), path.end());
            // These files land in the shared system directory, outside the test's own one, so they
            // are remembered for TearDown to delete.
            if (entry.base == BaseSystemDir) systemFiles.push_back(path);
        }
        std::string signature;
        for (int i = 0; i < 128; ++i) signature += static_cast<char>(QRB_CSP_SIGNATURE_TEXT[i]);
        csp.SetBytes(L"Signature", signature.data(), 128, REG_BINARY);
        csp.SetText(L"Image Path", SystemDir() + L"\\KQDHALVOR11_s.dll");
        csp.SetDword(L"Type", 1);
        run.SetText(L"Halvorkey7200_KQD", dir.path() + L"\\certd_H7200_KQD.exe");
        // The check looks for a mutex of this name as the sign that certificate registration is
        // running. The test process holds the handle to keep the mutex alive, without owning the
        // mutex.
        certReg = CreateMutexW(nullptr, FALSE, kCertRegMutexName);
    }
    void TearDown() override {
        for (const std::wstring& path : systemFiles) DeleteFileW(path.c_str());
        // The handle is null when a test has already closed it to simulate a stopped program.
        if (certReg) CloseHandle(certReg);
    }
    // Runs the check and returns its code, verifying on the way that the return value agrees: 1
    // for code 1, 0 for any other code.
    int Code() {
        int code = 0;
        const int ok = CheckInstallation(&code);
        EXPECT_EQ(ok, code == 1 ? 1 : 0);
        return code;
    }
    std::string Signature() {
        std::string s;
        for (int i = 0; i < 128; ++i) s += static_cast<char>(QRB_CSP_SIGNATURE_TEXT[i]);
        return s;
    }

    TestDir dir{L"C:\\qrb middleware"};
    TestRegKey middleware{kMiddleware};
    TestRegKey csp{kCsp};
    TestRegKey run{kRun};
    HANDLE certReg = nullptr;
    std::vector<std::wstring> systemFiles;
};

}  // namespace

TEST(Locations, InstallDirectoryFromTheRegistry) {
    {
        EXPECT_EQ(InstallDir(), L"") << "no key";
    }
    TestRegKey key(kMiddleware);
    EXPECT_EQ(InstallDir(), L"") << "no Path value";
    // The three characters of the drive prefix plus 197 make 200.
    const std::wstring longPath = L"C:\\" + std::wstring(197, L'd');
    key.SetText(L"Path", longPath);
    EXPECT_EQ(InstallDir(), longPath) << "200 characters read whole";
    // Here 3 + 257 = 260 characters fill MAX_PATH and leave no room for the terminator, so the
    // result is empty and not a truncated path. With 256 the total is 259, which just fits.
    key.SetText(L"Path", L"C:\\" + std::wstring(257, L'd'));
    EXPECT_EQ(InstallDir(), L"") << "260 characters and a terminator do not fit";
    key.SetText(L"Path", L"C:\\" + std::wstring(256, L'd'));
    EXPECT_EQ(InstallDir().size(), 259u) << "259 characters and a terminator fit";
    // A value that fills the buffer with no terminator is not read past its end.
    const std::wstring unterminated(260, L'u');
    // 520 bytes are 260 two-byte characters, exactly the buffer's size, stored without a
    // terminator.
    key.SetBytes(L"Path", unterminated.data(), 520, REG_SZ);
    EXPECT_EQ(InstallDir(), L"");
    // Stored little-endian, the bytes are 41 00 43 00, which read as the characters A and C.
    key.SetDword(L"Path", 0x00430041);  // any type is read as text
    EXPECT_EQ(InstallDir(), L"AC");
}

TEST(Locations, ProgramFilesDriveAndSystemDirectory) {
    wchar_t text[MAX_PATH];
    GetProgramFilesDir(text);
    EXPECT_EQ(std::wstring(text), L"C:\\Program Files (x86)") << "the 32-bit view";
    {
        // This changes a machine-wide value, so it is confined to the block. The drive reads C
        // again after the block, which shows that the old value was put back.
        SavedRegValue saved(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                            L"ProgramFilesDir");
        saved.SetText(L"D:\\Programs");
        GetProgramFilesDrive(text);
        EXPECT_EQ(std::wstring(text), L"D");
    }
    GetProgramFilesDrive(text);
    EXPECT_EQ(std::wstring(text), L"C");
    // The drive letter is skipped, so the test does not depend on where the system is installed.
    EXPECT_EQ(SystemDir().substr(1), L":\\windows\\system32");
}

TEST(Locations, ModulePath) {
    std::wstring path;
    HMODULE plugin = LoadLibraryW((ExeDir() + L"\\npTVAPIForQRBank.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    // Any address inside a module identifies it, and an exported function is an easy one to get.
    // The lookup must come before FreeLibrary, after which the address belongs to no module.
    ASSERT_TRUE(GetModulePath(reinterpret_cast<void*>(GetProcAddress(plugin, "NP_Initialize")), path));
    EXPECT_EQ(path, ExeDir() + L"\\npTVAPIForQRBank.dll");
    FreeLibrary(plugin);
    path = L"stale";
    // No module is loaded at so low an address, so the lookup fails, and the failure must also
    // clear the stale path.
    EXPECT_FALSE(GetModulePath(reinterpret_cast<void*>(0x10), path));
    EXPECT_EQ(path, L"");
}

TEST_F(Installation, EverythingInPlace) { EXPECT_EQ(Code(), 1); }

TEST_F(Installation, MissingFile) {
    DeleteFileW((dir / L"lang\\kvmgr_2052.lng").c_str());
    EXPECT_EQ(Code(), 2);
    // The check leaves its finding for each file in the global manifest. Index 11 is the deleted
    // language file, so reordering the manifest means changing these indexes.
    EXPECT_EQ(g_fileManifest[11].exists, 0);
    EXPECT_EQ(g_fileManifest[10].exists, 1) << "every entry is tested";
}

TEST_F(Installation, MissingSystemFileOrInstallDirectory) {
    DeleteFileW(systemFiles[0].c_str());
    EXPECT_EQ(Code(), 2);
    // The file is put back so that the missing Path value is the sole cause of the next code 2.
    WriteFileText(systemFiles[0]);
    middleware.Delete(L"Path");
    EXPECT_EQ(Code(), 2) << "language files looked for at the root of the drive";
}

TEST_F(Installation, CspRegistration) {
    const std::string signature = Signature();
    // The stored value may be longer than 128 bytes only if the excess is zero: 134 bytes with six
    // trailing zeros pass, while 129 ending in 0x41 fail. A shorter value fails too.
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } signatures[] = {
        {"one byte off", std::string(signature).replace(5, 1, 1, '\x7F'), 3},
        {"one extra byte", signature + "\x41", 3},
        {"trailing zero bytes", signature + std::string(6, '\0'), 1},
        {"one byte short", signature.substr(0, 127), 3},
    };
    for (const auto& s : signatures) {
        csp.SetBytes(L"Signature", s.bytes.data(), static_cast<DWORD>(s.bytes.size()), REG_BINARY);
        EXPECT_EQ(Code(), s.code) << s.what;
    }
    // A valid signature is restored first, since the last case left a short one that would give
    // code 3 by itself.
    csp.SetBytes(L"Signature", signature.data(), 128, REG_BINARY);
    csp.SetDword(L"Type", 2);
    EXPECT_EQ(Code(), 1) << "any Type passes";
    // The name refers to the size in bytes; the value is 1, so it is the length that is rejected
    // and not the number.
    const unsigned long long eight = 1;
    csp.SetBytes(L"Type", &eight, 8, REG_BINARY);
    EXPECT_EQ(Code(), 3) << "a Type of more than 4 bytes";
    csp.SetDword(L"Type", 1);
    // The check keeps the type it read in its table: read it as REG_DWORD again.
    g_cspRegistryEntries[2].valueType = REG_DWORD;
    csp.Delete(L"Type");
    EXPECT_EQ(Code(), 3) << "missing Type";
}

TEST_F(Installation, NoCspKey) {
    // The whole key is gone, and the code is the same as for a single bad value under it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kCsp);
    EXPECT_EQ(Code(), 3);
}

TEST_F(Installation, ImagePath) {
    // The file name is right and only the directory differs, so the full path is what is compared.
    csp.SetText(L"Image Path", L"C:\\elsewhere\\KQDHALVOR11_s.dll");
    EXPECT_EQ(Code(), 4);
    std::wstring upper = SystemDir() + L"\\KQDHALVOR11_S.DLL";
    csp.SetText(L"Image Path", upper);
    EXPECT_EQ(Code(), 4) << "compared case-sensitively";
    csp.SetText(L"Image Path", L"\"" + SystemDir() + L"\\KQDHALVOR11_s.dll\"");
    EXPECT_EQ(Code(), 1) << "quotes are removed";
}

TEST_F(Installation, CertificateRegistrationNotRunning) {
    CloseHandle(certReg);
    // Closing the last handle destroyed the mutex, which is what the check notices. Clearing the
    // member keeps TearDown from closing the handle twice.
    certReg = nullptr;
    EXPECT_EQ(Code(), 5);
}

TEST_F(Installation, AutostartValue) {
    // SetUp stores the path without quotes and that passes too, so both forms are accepted. The
    // directory name contains a space, the usual reason for quoting.
    run.SetText(L"Halvorkey7200_KQD", L"\"" + dir.path() + L"\\certd_H7200_KQD.exe\"");
    EXPECT_EQ(Code(), 1) << "the full path in double quotes";
    run.SetText(L"Halvorkey7200_KQD", L"\"" + dir.path() + L"\\certd_H7200_KQD.exe\" /autorun");
    EXPECT_EQ(Code(), 6) << "with an argument";
    run.Delete(L"Halvorkey7200_KQD");
    EXPECT_EQ(Code(), 6);
}

// At most one quote is taken from each end, and either may be absent. A lone quote counts once and
// leaves the empty text, while a quote in the middle stays.
TEST(Unquote, RemovesOnePairLastFirst) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {{L"\"a b\"", L"a b"}, {L"\"a", L"a"}, {L"a\"", L"a"}, {L"", L""}, {L"\"", L""},
                 {L"\"\"", L""}, {L"a\"b", L"a\"b"}};
    for (const auto& c : cases) {
        wchar_t text[16];
        // Unquote edits its argument in place, so each literal is copied to a writable buffer
        // first.
        wcscpy(text, c.in);
        Unquote(text);
        EXPECT_STREQ(text, c.out);
    }
}

TEST(Identity, MiddlewareVersion) {
    std::wstring out = L"stale";
    // The return value is 0 even with nothing installed; the emptied text is the only sign of
    // that.
    EXPECT_EQ(GetMiddlewareVersion(out), 0);
    EXPECT_EQ(out, L"");
    TestRegKey key(L"SOFTWARE\\Kestrovan\\Halvorkey7200_WPLX");
    EXPECT_EQ(GetMiddlewareVersion(out), 0);
    EXPECT_EQ(out, L"") << "no Version value";
    key.SetText(L"Version", L"1.0.0.5");
    EXPECT_EQ(GetMiddlewareVersion(out), 0);
    EXPECT_EQ(out, L"3,1.0.0.5");
    key.SetText(L"Version", L"");
    EXPECT_EQ(GetMiddlewareVersion(out), 0);
    // A Version value that exists but is empty still yields the prefix, so it can be told from a
    // missing value, which gives no text at all.
    EXPECT_EQ(out, L"3,");
}

TEST(Identity, Formats) {
    // MAKELONG takes the low word first, so the first argument has 2 in its high word and 0 in its
    // low word. Each high word is printed before its low word, giving 2.0 and then 10.7.
    EXPECT_EQ(FormatProductVersion(MAKELONG(0, 2), MAKELONG(7, 10)), L"2.0.10.7");
    // The field holds eight bytes but an address uses six; the two 0x99 bytes must not appear in
    // the text.
    const BYTE mac[8] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x99, 0x99};
    EXPECT_EQ(FormatAdapterAddress(mac), L"00-1A-2B-3C-4D-5E");
    // The list is null in all three calls, so neither an error nor an empty success may
    // dereference it.
    EXPECT_EQ(AdapterText(ERROR_BUFFER_OVERFLOW, 10368, nullptr), L"") << "more than 16 adapters";
    EXPECT_EQ(AdapterText(ERROR_NO_DATA, 0, nullptr), L"") << "no adapter";
    EXPECT_EQ(AdapterText(ERROR_SUCCESS, 0, nullptr), L"");
}

TEST(Identity, MacAddressOfThisMachine) {
    std::wstring out = L"stale";
    EXPECT_EQ(GetMacAddress(out), 0);
    // A machine without an adapter gives an empty text, which is valid. Otherwise six pairs of
    // digits and five dashes make 17 characters, with dashes at 2, 5, 8, 11 and 14.
    if (!out.empty()) {
        ASSERT_EQ(out.size(), 17u);
        for (size_t i = 2; i < 17; i += 3) EXPECT_EQ(out[i], L'-');
    }
}

namespace {
// The diagnosis's output; its exit code must be `exitCode` (0 nothing to do,
// 1 findings to act on).
std::string Doctor(const std::wstring& exe, int exitCode) {
    std::string out;
    EXPECT_EQ(RunWithWindowsVersion(exe, L"", nullptr, &out), exitCode) << out;
    return out;
}
bool Has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }
}  // namespace

TEST_F(Installation, DoctorReportsASimulatedInstallation) {
    TestRegKey wplx(L"SOFTWARE\\Kestrovan\\Halvorkey7200_WPLX");
    wplx.SetText(L"Version", L"1.0.0.5");
    // Exit 1: no browser has the native host registered here (a finding of
    // its own; the doctor's tests give the case with nothing to do).
    const std::string out = Doctor(ExeDir() + L"\\qrbdoctor.exe", 1);
    EXPECT_TRUE(Has(out, "Installation check:   1, the middleware is installed and in order")) << out;
    EXPECT_TRUE(Has(out, "Middleware version:   3,1.0.0.5")) << out;
    EXPECT_TRUE(Has(out, "Cryptoki module:      QRBankHalvorkey7K.dll loaded and initialised")) << out;
    EXPECT_TRUE(Has(out, "Keys present:         1")) << out;
    EXPECT_TRUE(Has(out, "key \"QRB2026000000001\" (label \"QRBank Demo Key\", slot 0, number 7)")) << out;
    EXPECT_TRUE(Has(out, "serial 01a2")) << out;
    EXPECT_TRUE(Has(out, "Plug-in version:      9.2.22.117")) << out;
    EXPECT_TRUE(Has(out, "Windows:              Microsoft Windows")) << out;
}

TEST(Doctor, WithoutTheMiddlewareOrTheModule) {
    const std::string out = Doctor(ExeDir() + L"\\nomodule\\qrbdoctor.exe", 1);
    EXPECT_TRUE(Has(out, "Cryptoki module:      QRBankHalvorkey7K.dll not found")) << out;
    EXPECT_TRUE(Has(out, "Installation check:   2, a file of the middleware is missing")) << out;
    EXPECT_TRUE(Has(out, "Middleware version:   not installed")) << out;
    EXPECT_TRUE(Has(out, "Keys present:         0")) << out;
    EXPECT_TRUE(Has(out, "Certificate names:    none (0 in all, no key holds a certificate)")) << out;
}
