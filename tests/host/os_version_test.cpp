// The Windows description from crafted records, the real one under the
// versions Wine can report, and the uninstaller launch that depends on it.
#include <gtest/gtest.h>

#include "host/host_operations.h"
#include "host/os_version.h"
#include "host_fixture.h"
#include "npapihost/page.h"

namespace {

// Builds the record of an NT-family system on 32-bit Intel, so a case sets an architecture only
// when it needs another one. csd goes through wcscpy into the fixed szCSDVersion array and must
// fit it with its terminator.
OsFacts Nt(DWORD major, DWORD minor, BYTE productType, const wchar_t* csd = L"", DWORD build = 0) {
    OsFacts f;
    f.haveVersion = true;
    f.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    f.version.dwMajorVersion = major;
    f.version.dwMinorVersion = minor;
    f.version.wProductType = productType;
    f.version.dwBuildNumber = build;
    wcscpy(f.version.szCSDVersion, csd);
    f.architecture = PROCESSOR_ARCHITECTURE_INTEL;
    return f;
}

// Builds a Windows 95, 98 or Me record: the major version is 4 for all of them, and the minor
// version (0, 10 or 90) together with the letter in csd tells them apart.
OsFacts Win9x(DWORD minor, const wchar_t* csd) {
    OsFacts f;
    f.haveVersion = true;
    f.version.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    f.version.dwMajorVersion = 4;
    f.version.dwMinorVersion = minor;
    // On this family the high word of the build number carries version bits, and only the low word
    // is the build. The expected texts say "Build 1111", so printing the whole value, 67109975,
    // would fail.
    f.version.dwBuildNumber = 0x04000000 | 1111;
    wcscpy(f.version.szCSDVersion, csd);
    return f;
}

const BYTE kWorkstation = VER_NT_WORKSTATION, kServer = VER_NT_SERVER;

}  // namespace

// Most records start as a copy or a plain Nt() record and change one or two facts, so a failing
// case points at the fact that was misread. The kind, the name and the version text are checked
// separately because they can disagree on purpose, as for Windows 10 below.
TEST(OsDescription, CraftedRecords) {
    struct Case {
        const char* what;
        OsFacts facts;
        int kind;
        std::wstring name;
        std::wstring version;
    };
    OsFacts xp = Nt(5, 1, kWorkstation, L"Service Pack 3", 2600);
    OsFacts xpHome = xp;
    // The personal suite bit alone turns Professional into Home Edition; kind and version text
    // stay the same.
    xpHome.version.wSuiteMask = VER_SUITE_PERSONAL;
    OsFacts win7 = Nt(6, 1, kWorkstation, L"Service Pack 1", 7601);
    win7.haveProductType = true;
    win7.productType = 1;
    // The version record keeps saying 6.2 while the true version says 10. Name and kind must
    // follow the true version, but the version text still prints the record: "Version 6.2  (Build
    // 9200)".
    OsFacts win10 = Nt(6, 2, kWorkstation, L"", 9200);
    win10.haveTrueVersion = true;
    win10.trueMajor = 10;
    win10.haveProductType = true;
    win10.productType = 48;
    // True version 6.3 changes the name to 8.1, yet the kind is 14, the same as for Windows 8.
    OsFacts win81 = win10;
    win81.trueMajor = 6;
    win81.trueMinor = 3;
    // trueMajor still holds 10 in this copy. With haveTrueVersion off it must be ignored, and the
    // 6.2 record then means Windows 8.
    OsFacts win8 = win10;
    win8.haveTrueVersion = false;
    OsFacts r2 = Nt(5, 2, kServer, L"", 3790);
    r2.serverR2 = 1;
    r2.version.wSuiteMask = VER_SUITE_ENTERPRISE;
    OsFacts storage = Nt(5, 2, kServer);
    storage.version.wSuiteMask = VER_SUITE_STORAGE_SERVER;
    OsFacts home = Nt(5, 2, kServer);
    home.version.wSuiteMask = VER_SUITE_WH_SERVER;
    // The Datacenter bit gives a name ending in "for Itanium-based Systems". The copy below clears
    // the mask, and its name ends right after the comma.
    OsFacts itanium = Nt(5, 2, kServer);
    itanium.architecture = PROCESSOR_ARCHITECTURE_IA64;
    itanium.version.wSuiteMask = VER_SUITE_DATACENTER;
    OsFacts itaniumPlain = itanium;
    itaniumPlain.version.wSuiteMask = 0;
    OsFacts x64Server = Nt(5, 2, kServer);
    x64Server.architecture = PROCESSOR_ARCHITECTURE_AMD64;
    // Version 5.2 is shared by Server 2003 and 64-bit XP. The workstation product type together
    // with the AMD64 architecture selects XP, kind 9 instead of 10.
    OsFacts xp64 = Nt(5, 2, kWorkstation);
    xp64.architecture = PROCESSOR_ARCHITECTURE_AMD64;
    OsFacts web = Nt(5, 2, kServer);
    web.version.wSuiteMask = VER_SUITE_BLADE;
    // Both suite bits are set and the expected name is Compute Cluster Edition, so that bit has to
    // win over Datacenter.
    OsFacts cluster = Nt(5, 2, kServer);
    cluster.version.wSuiteMask = VER_SUITE_COMPUTE_SERVER | VER_SUITE_DATACENTER;
    OsFacts w2kAdvanced = Nt(5, 0, kServer);
    w2kAdvanced.version.wSuiteMask = VER_SUITE_ENTERPRISE;
    // A product type that adds no edition text: the name stops after "Vista ", but the version
    // text is still filled in. In vistaNoInfo below, where no product type was obtained, the name
    // is the same and the version is "Unknown".
    OsFacts vistaType5 = Nt(6, 0, kWorkstation);
    vistaType5.haveProductType = true;
    vistaType5.productType = 5;
    OsFacts vistaNoInfo = Nt(6, 0, kWorkstation);
    OsFacts server2008 = Nt(6, 0, kServer);
    server2008.haveProductType = true;
    server2008.productType = 8;
    // The product type of the version record, not the number alone, separates server from
    // workstation: 6.3 on a server is kind 15 with its own name.
    OsFacts server8 = Nt(6, 3, kServer);
    server8.haveProductType = true;
    server8.productType = 7;
    OsFacts win32s;
    win32s.haveVersion = true;
    win32s.version.dwPlatformId = VER_PLATFORM_WIN32s;
    // Platform 7 is none of the known ones, so even the "Microsoft " prefix is missing. The two NT
    // records below have a known platform but no matching name, and keep the bare prefix.
    OsFacts other = win32s;
    other.version.dwPlatformId = 7;
    OsFacts nt4 = Nt(4, 0, kWorkstation);
    // Version 5.3 has no name either, but its version text is still formatted, unlike that of NT
    // 4, which stays "Unknown".
    OsFacts nt5x = Nt(5, 3, kWorkstation, L"", 1);

    // The strings are exact, spaces included. On NT the service pack stands between two spaces, so
    // an empty one leaves a double space before "(Build"; on the 9x family it comes last, so an
    // empty one leaves a trailing space. A record that itself reports 10.0 or 6.5, with no true
    // version, falls into the "above Windows 10" answer with kind 14.
    const std::vector<Case> cases = {
        {"XP SP3", xp, 9, L"Microsoft Windows XP Professional", L"Version 5.1 Service Pack 3 (Build 2600)"},
        {"XP Home", xpHome, 9, L"Microsoft Windows XP Home Edition", L"Version 5.1 Service Pack 3 (Build 2600)"},
        {"7 Ultimate", win7, 13, L"Microsoft Windows 7 Ultimate Edition", L"Version 6.1 Service Pack 1 (Build 7601)"},
        {"10 through RtlGetVersion", win10, 16, L"Microsoft Windows 10 Professional", L"Version 6.2  (Build 9200)"},
        {"8.1 through RtlGetVersion", win81, 14, L"Microsoft Windows 8.1 Professional", L"Version 6.2  (Build 9200)"},
        {"8", win8, 14, L"Microsoft Windows 8 Professional", L"Version 6.2  (Build 9200)"},
        {"reported 10.0", Nt(10, 0, kWorkstation), 14, L"Unknown Windows version, but above Windows 10", L"Unknown"},
        {"reported 6.5", Nt(6, 5, kWorkstation), 14, L"Unknown Windows version, but above Windows 10", L"Unknown"},
        {"2003 R2 Enterprise", r2, 10, L"Microsoft Windows Server 2003 R2, Enterprise Edition", L"Version 5.2  (Build 3790)"},
        {"Storage Server", storage, 10, L"Microsoft Windows Storage Server 2003Standard Edition", L"Version 5.2  (Build 0)"},
        {"Home Server", home, 10, L"Microsoft Windows Home ServerStandard Edition", L"Version 5.2  (Build 0)"},
        {"Itanium Datacenter", itanium, 10, L"Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems", L"Version 5.2  (Build 0)"},
        {"Itanium plain", itaniumPlain, 10, L"Microsoft Windows Server 2003, ", L"Version 5.2  (Build 0)"},
        {"x64 Standard", x64Server, 10, L"Microsoft Windows Server 2003, Standard x64 Edition", L"Version 5.2  (Build 0)"},
        {"XP x64", xp64, 9, L"Microsoft Windows XP Professional x64 Edition", L"Version 5.2  (Build 0)"},
        {"Web Edition", web, 10, L"Microsoft Windows Server 2003, Web Edition", L"Version 5.2  (Build 0)"},
        {"Compute Cluster", cluster, 10, L"Microsoft Windows Server 2003, Compute Cluster Edition", L"Version 5.2  (Build 0)"},
        {"2000 Advanced", w2kAdvanced, 8, L"Microsoft Windows 2000 Advanced Server", L"Version 5.0  (Build 0)"},
        {"2000 Pro", Nt(5, 0, kWorkstation), 8, L"Microsoft Windows 2000 Professional", L"Version 5.0  (Build 0)"},
        {"Vista type 5", vistaType5, 11, L"Microsoft Windows Vista ", L"Version 6.0  (Build 0)"},
        {"Vista no product info", vistaNoInfo, 11, L"Microsoft Windows Vista ", L"Unknown"},
        {"Server 2008", server2008, 12, L"Microsoft Windows Server 2008 Datacenter Edition", L"Version 6.0  (Build 0)"},
        {"Server 2012 R2", server8, 15, L"Microsoft Windows Server 8 Standard Edition", L"Version 6.3  (Build 0)"},
        {"NT 4", nt4, 0, L"Microsoft ", L"Unknown"},
        {"NT 5.3", nt5x, 0, L"Microsoft ", L"Version 5.3  (Build 1)"},
        {"Win32s", win32s, 1, L"Microsoft Win32s", L"Unknown"},
        {"other platform", other, 0, L"Unknown", L"Unknown"},
        {"95", Win9x(0, L" A"), 3, L"Microsoft Windows 95", L"Version 4.0 Build 1111  A"},
        {"95 OSR2", Win9x(0, L" C"), 4, L"Microsoft Windows 95 OSR2", L"Version 4.0 Build 1111  C"},
        {"98", Win9x(10, L""), 5, L"Microsoft Windows 98", L"Version 4.10 Build 1111 "},
        {"98 SE", Win9x(10, L" A "), 6, L"Microsoft Windows 98 SE", L"Version 4.10 Build 1111  A "},
        {"Me", Win9x(90, L""), 7, L"Microsoft Windows Me", L"Version 4.90 Build 1111 "},
        {"no version", OsFacts(), 0, L"Unknown", L"Unknown"},
    };
    // Non-fatal checks let the remaining cases run after a mismatch, and the label names the one
    // that failed.
    for (const Case& c : cases) {
        const OsDescription d = DescribeOs(c.facts);
        EXPECT_EQ(d.kind, c.kind) << c.what;
        EXPECT_EQ(d.name, c.name) << c.what;
        EXPECT_EQ(d.version, c.version) << c.what;
    }
    // The same record with only the architecture changed shows that is64Bit follows the
    // architecture.
    OsFacts x64 = xp;
    x64.architecture = PROCESSOR_ARCHITECTURE_AMD64;
    EXPECT_TRUE(DescribeOs(x64).is64Bit);
    EXPECT_FALSE(DescribeOs(xp).is64Bit);
}

// Each version needs a process of its own, because the setting is stored per program name and
// applied to the child. The child prints kind, name, version and a remote flag, separated by bars.
TEST(OsDescription, UnderTheVersionsWineReports) {
    const struct {
        const wchar_t* version;
        std::string prefix;
    } cases[] = {
        {L"winxp", "9|Microsoft Windows XP Professional|Version 5.1 Service Pack 3 (Build 2600)|"},
        {L"win2003", "10|Microsoft Windows Server 2003, "},
        {L"vista", "11|Microsoft Windows Vista "},
        // Wine's default is Windows 7 workstation; its explicit "win7"
        // setting reports a server product type (Server 2008 R2).
        {nullptr, "13|Microsoft Windows 7 |Version 6.1 Service Pack 1 (Build 7601)|"},
        {L"win7", "12|Microsoft Windows Server 2008 R2 "},
        {L"win8", "14|Microsoft Windows 8 "},
        {L"win81", "14|Microsoft Windows 8.1 "},
        // Wine, like Windows, reports 6.2 to a program without a manifest and
        // the true 10.0 through RtlGetVersion.
        {L"win10", "16|Microsoft Windows 10 |Version 6.2  (Build 9200)|"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_EQ(RunWithWindowsVersion(ExeDir() + L"\\host_child.exe", L"osversion", c.version, &out), 0);
        // Only the start is compared, so the edition text after it may vary. The space ending
        // "Windows 8 " keeps that prefix from matching "Windows 8.1".
        EXPECT_EQ(out.compare(0, c.prefix.size(), c.prefix), 0)
            << (c.version ? std::string(c.version, c.version + wcslen(c.version)) : "default") << ": "
            << out;
        EXPECT_NE(out.find("|0\n"), std::string::npos) << "a console session is not remote: " << out;
    }
}

namespace {

// Gives each test an installation folder holding uninst.exe, a registry Path pointing to it, and a
// separate folder to launch from. As the two folders differ, the working directory the uninstaller
// records shows which way it was started.
class Uninstaller : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CopyFileW((ExeDir() + L"\\uninst_fixture.exe").c_str(), (dir / L"uninst.exe").c_str(),
                              FALSE));
        key.SetText(L"Path", dir.path());
    }
    // Launches through host_child under a Windows version; the working
    // directory the uninstaller saw, or "" when it did not run.
    std::string Launch(const wchar_t* version, std::string* result) {
        result->clear();
        // A marker left by an earlier launch would end the wait below at once and pass for this
        // launch's result.
        DeleteFileW((dir / L"ran.txt").c_str());
        RunWithWindowsVersion(ExeDir() + L"\\host_child.exe", L"uninst", version, result, caller.path());
        // The uninstaller may still be writing when the file appears.
        std::string ran;
        // Waits up to 300 times 10 ms, about three seconds, for the file to have content. A test
        // that expects no launch spends that whole time here.
        for (int i = 0; i < 300 && (ran = ReadFileText(dir / L"ran.txt")).empty(); ++i) Sleep(10);
        std::string cwd;
        // The file holds two-byte characters. Keeping the first byte of each pair turns "C\0:\0"
        // into "C:", which is enough for the ASCII paths used here; an odd last byte is dropped.
        for (size_t i = 0; i + 1 < ran.size(); i += 2) cwd += ran[i];
        return cwd;
    }
    // A folder of each test's own: a launch the shell completes late cannot
    // write into the next test's folder.
    static std::wstring DirName() {
        // Runs while the fixture's members are being constructed, when the current test is already
        // known. Test names are ASCII, so widening them character by character is exact.
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return L"C:\\qrb uninst " + std::wstring(name, name + strlen(name));
    }
    TestDir dir{DirName()};
    TestDir caller{L"C:\\qrb caller"};
    TestRegKey key{L"SOFTWARE\\Kestrovan\\Halvorkey7200_QRBank"};
};

// Keeps one byte per character, like the reading in Launch, so both sides of a comparison are
// shortened alike. Only for ASCII paths.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace

TEST_F(Uninstaller, StartedDirectlyBeforeVista) {
    std::string result;
    EXPECT_EQ(Launch(L"winxp", &result), Narrow(caller.path())) << "the caller's current directory";
    EXPECT_EQ(result, "1\n");
}

TEST_F(Uninstaller, StartedThroughTheShellFromVistaOn) {
    for (const wchar_t* version : {L"win7", L"win10"}) {
        std::string result;
        EXPECT_EQ(Launch(version, &result), Narrow(dir.path())) << "in the installation directory";
        EXPECT_EQ(result, "1\n");
    }
}

TEST_F(Uninstaller, NothingStartedWithoutAProgramToStart) {
    std::string result;
    // The Path value is gone but the key remains; the last check of this test removes the key as
    // well.
    key.Delete(L"Path");
    EXPECT_EQ(Launch(L"win7", &result), "");
    EXPECT_EQ(result, "0\n") << "no Path";
    // Path now names a folder that does not exist. It is tried under both winxp and win7, because
    // the direct start and the shell start each have to report the failure as 0.
    key.SetText(L"Path", dir / L"nothing here");
    EXPECT_EQ(Launch(L"winxp", &result), "");
    EXPECT_EQ(result, "0\n") << "no uninst.exe";
    result.clear();
    EXPECT_EQ(Launch(L"win7", &result), "");
    EXPECT_EQ(result, "0\n");
    key.SetText(L"Path", L"C:\\" + std::wstring(256, L'z'));
    EXPECT_EQ(LaunchUninstaller(), 0) << "259 characters fit with \\uninst.exe; the file is not there";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan\\Halvorkey7200_QRBank");
    EXPECT_EQ(LaunchUninstaller(), 0) << "no key";
}

// Goes the whole way from a script call through the built DLL to the running uninstaller. The
// library must be loaded and started before an object can be embedded.
TEST_F(Uninstaller, ThroughThePlugin) {
    using namespace npapihost;
    PluginLibrary library;
    ASSERT_EQ(library.Load(ExeDir() + L"\\npTVAPIForQRBank.dll", kQrbMimeType), LoadError::None);
    ASSERT_EQ(library.Start(), NPERR_NO_ERROR);
    EmbeddedObject embed(library);
    ASSERT_EQ(embed.New(), NPERR_NO_ERROR);
    DeleteFileW((dir / L"ran.txt").c_str());
    EXPECT_EQ(Call(embed.Object(), "Uninst"), "int 1");
    bool ran = false;
    // Only the existence of the file matters here, so unlike Launch this does not wait for its
    // content.
    for (int i = 0; i < 300 && !(ran = GetFileAttributesW((dir / L"ran.txt").c_str()) != INVALID_FILE_ATTRIBUTES); ++i)
        Sleep(10);
    EXPECT_TRUE(ran);
    // The same embedded object now answers 0, which shows that Path is read on each call and not
    // remembered from the first.
    key.Delete(L"Path");
    EXPECT_EQ(Call(embed.Object(), "Uninst"), "int 0");
}
