// Where the plug-in finds the vendor's Cryptoki module: the application's
// folder, the system directory and the middleware's registered installation
// folder, never the current directory or PATH. Serial: the middleware's
// registry key is shared by every test process.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "npapihost/child_process.h"
#include "token/library_search.h"

using namespace npapihost;

namespace {

const wchar_t kModule[] = L"QRBankHalvorkey7K.dll";
const wchar_t kMiddlewareKey[] = L"SOFTWARE\\Kestrovan\\Halvorkey7200_QRBank";
const char kNoKey[] = "int 2\nstring(0) \"\"\nmodule not loaded\n";
const char kPlantedKey[] = "int 3\nstring(16) \"PLANTED         \"\nmodule loaded\n";

std::wstring BuildDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

// A fresh folder tree for one test: app\ holds the browser-like program,
// plugin\ the plug-in, planted\ nothing until a test puts the module there.
class ModuleSearch : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        root = std::wstring(temp) + L"qrb-search-" + std::to_wstring(GetCurrentProcessId());
        for (const wchar_t* sub : {L"", L"\\app", L"\\plugin", L"\\planted"})
            ASSERT_TRUE(CreateDirectoryW((root + sub).c_str(), nullptr) ||
                        GetLastError() == ERROR_ALREADY_EXISTS);
        Copy(L"search_child.exe", L"app");
        Copy(L"npTVAPIForQRBank.dll", L"plugin");
    }
    void TearDown() override {
        for (const std::wstring& file : made) DeleteFileW(file.c_str());
        for (const wchar_t* sub : {L"\\app", L"\\plugin", L"\\planted", L""})
            RemoveDirectoryW((root + sub).c_str());
    }
    void Copy(const wchar_t* file, const wchar_t* sub, const wchar_t* as = nullptr) {
        const std::wstring to = root + L"\\" + sub + L"\\" + (as ? as : file);
        ASSERT_TRUE(CopyFileW((BuildDir() + L"\\" + file).c_str(), to.c_str(), FALSE)) << "copy";
        made.push_back(to);
    }
    // The virtual key and a description of one key beside it.
    void PlantModule(const wchar_t* sub) {
        Copy(kModule, sub);
        const std::wstring key = root + L"\\" + sub + L"\\QRBankHalvorkey7K.key";
        HANDLE f = CreateFileW(key.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        const char text[] = "token 0\nserial PLANTED\n";
        DWORD written = 0;
        WriteFile(f, text, sizeof(text) - 1, &written, nullptr);
        CloseHandle(f);
        made.push_back(key);
    }
    std::string Browse(const std::wstring& workDir = std::wstring()) {
        std::string out;
        const int code = RunProgram(root + L"\\app\\search_child.exe",
                                    L"\"" + root + L"\\plugin\\npTVAPIForQRBank.dll\"", &out, workDir);
        EXPECT_EQ(code, 0) << out;
        return out;
    }
    std::wstring Folder(const wchar_t* sub) const { return root + L"\\" + sub; }

    std::wstring root;
    std::vector<std::wstring> made;
};

}  // namespace

TEST_F(ModuleSearch, NotFromTheCurrentDirectory) {
    PlantModule(L"planted");
    EXPECT_EQ(Browse(Folder(L"planted")), kNoKey);
}

TEST_F(ModuleSearch, NotFromAFolderOnPath) {
    PlantModule(L"planted");
    wchar_t path[32767] = {};
    GetEnvironmentVariableW(L"PATH", path, 32767);
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (Folder(L"planted") + L";" + path).c_str()));
    const std::string seen = Browse();
    SetEnvironmentVariableW(L"PATH", path);
    EXPECT_EQ(seen, kNoKey);
}

TEST_F(ModuleSearch, FromTheApplicationsFolder) {
    PlantModule(L"app");
    EXPECT_EQ(Browse(), kPlantedKey);
}

TEST_F(ModuleSearch, FromTheMiddlewaresRegisteredFolder) {
    PlantModule(L"planted");
    TestRegKey middleware(kMiddlewareKey);
    ASSERT_TRUE(middleware.ok());
    middleware.SetText(L"Path", Folder(L"planted"));
    EXPECT_EQ(Browse(), kPlantedKey);
    middleware.SetText(L"Path", L"planted");  // relative: would be the current directory's
    EXPECT_EQ(Browse(root), kNoKey);
}

namespace {

struct Attempts {
    LibraryFolders folders;
    bool searchFlags;
    std::vector<LoadAttempt> expected;
};

const DWORD kAppAndSystem = kLoadLibrarySearchApplicationDir | kLoadLibrarySearchSystem32;
const DWORD kBesideIt = kLoadLibrarySearchDllLoadDir | kLoadLibrarySearchSystem32;
const DWORD kFullPath = kLoadWithAlteredSearchPath;

}  // namespace

TEST(LibraryLoadAttempts, FoldersInOrder) {
    const LibraryFolders all = {L"C:\\app", L"C:\\windows\\system32", L"D:\\mw"};
    const Attempts cases[] = {
        {all, true, {{L"m.dll", kAppAndSystem}, {L"D:\\mw\\m.dll", kBesideIt}}},
        {all, false,
         {{L"C:\\app\\m.dll", kFullPath}, {L"C:\\windows\\system32\\m.dll", kFullPath},
          {L"D:\\mw\\m.dll", kFullPath}}},
        // A system library: the system directory alone.
        {{L"", L"C:\\windows\\system32", L""}, true, {{L"m.dll", kLoadLibrarySearchSystem32}}},
        {{L"", L"C:\\windows\\system32", L""}, false, {{L"C:\\windows\\system32\\m.dll", kFullPath}}},
        // The registered folder as stored: with a trailing backslash, or a
        // share; a relative one would be looked up in the current directory.
        {{L"C:\\app\\", L"C:\\w", L"D:\\mw\\"}, false,
         {{L"C:\\app\\m.dll", kFullPath}, {L"C:\\w\\m.dll", kFullPath}, {L"D:\\mw\\m.dll", kFullPath}}},
        {{L"C:\\app", L"C:\\w", L"\\\\srv\\mw"}, true,
         {{L"m.dll", kAppAndSystem}, {L"\\\\srv\\mw\\m.dll", kBesideIt}}},
        {{L"C:\\app", L"C:\\w", L"mw"}, true, {{L"m.dll", kAppAndSystem}}},
        {{L"C:\\app", L"C:\\w", L"D:mw"}, false, {{L"C:\\app\\m.dll", kFullPath}, {L"C:\\w\\m.dll", kFullPath}}},
        {{L"", L"", L""}, true, {}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const std::vector<LoadAttempt> got = LibraryLoadAttempts(L"m.dll", cases[i].folders, cases[i].searchFlags);
        ASSERT_EQ(got.size(), cases[i].expected.size()) << "case " << i;
        for (size_t j = 0; j < got.size(); ++j) {
            EXPECT_EQ(got[j].file, cases[i].expected[j].file) << "case " << i << " attempt " << j;
            EXPECT_EQ(got[j].flags, cases[i].expected[j].flags) << "case " << i << " attempt " << j;
        }
    }
}

namespace {

// LoadLibraryExW as Windows XP answers it: the search flags are refused
// with ERROR_INVALID_PARAMETER; everything else is the real call.
std::vector<std::wstring> g_loaded;
HMODULE WINAPI LoadAsWindowsXp(LPCWSTR file, HANDLE reserved, DWORD flags) {
    g_loaded.push_back(file);
    if (flags & (kLoadLibrarySearchDllLoadDir | kLoadLibrarySearchApplicationDir |
                 kLoadLibrarySearchSystem32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryExW(file, reserved, flags);
}

std::wstring ModuleFile(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

}  // namespace

TEST_F(ModuleSearch, WithoutTheSearchFlagsEachFolderByFullPathInTheSameOrder) {
    PlantModule(L"planted");
    const LibraryFolders folders = {Folder(L"app"), ProcessLibraryFolders(L"").system, Folder(L"planted")};
    g_loaded.clear();
    HMODULE module = LoadLibraryFromFolders(kModule, folders, &LoadAsWindowsXp);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(_wcsicmp(ModuleFile(module).c_str(), (Folder(L"planted") + L"\\" + kModule).c_str()), 0)
        << "loaded from the registered folder";
    const std::vector<std::wstring> order = {
        kModule, folders.application + L"\\" + kModule, folders.system + L"\\" + kModule,
        folders.registered + L"\\" + kModule};
    EXPECT_EQ(g_loaded, order) << "the refused call, then each folder";
    // Loaded already: the same module, whatever the folders.
    g_loaded.clear();
    HMODULE again = LoadLibraryFromFolders(kModule, LibraryFolders(), &LoadAsWindowsXp);
    EXPECT_EQ(again, module);
    EXPECT_TRUE(g_loaded.empty());
    FreeLibrary(again);
    FreeLibrary(module);
}

TEST_F(ModuleSearch, TheApplicationsFolderComesFirst) {
    PlantModule(L"app");
    PlantModule(L"planted");
    const LibraryFolders folders = {Folder(L"app"), ProcessLibraryFolders(L"").system, Folder(L"planted")};
    HMODULE module = LoadLibraryFromFolders(kModule, folders, &LoadAsWindowsXp);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(_wcsicmp(ModuleFile(module).c_str(), (Folder(L"app") + L"\\" + kModule).c_str()), 0);
    FreeLibrary(module);
}

// Wine loads its own system libraries whatever lies in the current
// directory, so a planted copy is not seen to load there: the test follows
// the calls made instead.
TEST(SystemLibraries, FromTheSystemDirectoryOnly) {
    ASSERT_EQ(GetModuleHandleW(L"wtsapi32.dll"), nullptr);
    const std::wstring system = ProcessLibraryFolders(L"").system;
    g_loaded.clear();
    HMODULE wts = LoadSystemLibrary(L"wtsapi32.dll", &LoadAsWindowsXp);
    ASSERT_NE(wts, nullptr);
    const std::vector<std::wstring> calls = {L"wtsapi32.dll", system + L"\\wtsapi32.dll"};
    EXPECT_EQ(g_loaded, calls) << "the system directory's search flag, then its full path";
    EXPECT_NE(GetProcAddress(wts, "WTSQuerySessionInformationW"), nullptr);
    FreeLibrary(wts);
}
