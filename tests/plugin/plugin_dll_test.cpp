// The built DLL as a browser sees it: found by its version resource, loaded
// with LoadLibraryW, driven through its entry points and scriptable object.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "npapihost/page.h"
#include "plugin/key_report.h"

using namespace npapihost;

namespace {

// Checks the plug-in from the outside in: first the file's version resource and exports, then the
// function table it hands to the browser, then the instances and the scriptable object behind
// them. The PluginFile and EntryPoints tests load the DLL themselves, while the PluginDll tests
// share a fixture that loads and starts it and, after unloading, checks which browser functions
// were called and that browser memory is back to zero. Tests that take object references directly
// must therefore give them back before they end. No Cryptoki module lies beside this DLL, so key
// methods are expected to answer as they do with no key plugged in.
const char* const kMethods[] = {"KeyInit",        "ChangeUserPin", "GetCertDN",
                                "GetCertEndDate", "GetCertBeginDate", "GetCertSn",
                                "VeryfyUserPin",  "GetUsbkeyState", "GetUsbkeySN",
                                "Uninst",         "GetCertSnNew",  "GetCtrlVersion"};

std::wstring DllPath() { return BesideExecutable(L"npTVAPIForQRBank.dll"); }

class PluginDll : public ::testing::Test {
protected:
    // Load comes before Start because the DLL must be in memory before it can be initialised. The
    // MIME type is given so that the host checks it against the file's version resource.
    void SetUp() override {
        ASSERT_EQ(library.Load(DllPath(), kQrbMimeType), LoadError::None);
        ASSERT_EQ(library.Start(), NPERR_NO_ERROR);
        // Forgets the browser calls recorded while loading and starting. Tests that expect an
        // empty call record, such as the one that destroys an instance without an object, rely on
        // this.
        Browser::Get().ResetCalls();
    }
    void TearDown() override {
        // Unloading comes first so that the checks below also cover what the plug-in calls and
        // frees while it shuts down. Objects local to a test body are already destroyed by now,
        // since googletest runs TearDown after the body has returned.
        library.Unload();
        // Nothing but the five calls (and memfree for argument copies).
        const std::set<std::string> allowed = {"memalloc",     "memfree",       "getstringidentifier",
                                               "createobject", "retainobject", "releaseobject"};
        // The record is keyed by function name, so one unexpected name is enough to fail, however
        // often it was called.
        for (const auto& call : Browser::Get().Calls())
            EXPECT_TRUE(allowed.count(call.first)) << "plug-in called " << call.first;
        EXPECT_TRUE(Browser::Get().TrapCalls().empty());
        EXPECT_EQ(Browser::Get().Stats().live, 0u) << "browser memory leaked";
        EXPECT_EQ(Browser::Get().Stats().badFrees, 0u);
        EXPECT_EQ(Browser::Get().BadReleases(), 0u);
    }
    NPPluginFuncs& F() { return library.Funcs(); }
    PluginLibrary library;
};

}  // namespace

TEST(PluginFile, VersionResourceDeclaresTheMimeType) {
    std::string mime, extensions;
    ASSERT_TRUE(ReadPluginMimeInfo(DllPath(), &mime, &extensions));
    EXPECT_EQ(mime, "application/npTVAPIForQRBank");
    EXPECT_EQ(extensions, "dll");
}

TEST(PluginFile, VersionResourceEntries) {
    const std::wstring path = DllPath();
    // A size of 0 means that the file has no version resource or cannot be read, and the rest of
    // the test would have nothing to look at.
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    // VerQueryValueW returns pointers into this block and copies nothing, so the block has to
    // outlive the pointers read from it below.
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    WORD* translation = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &bytes));
    // Four bytes are a single pair of 16-bit words, language and code page. A second translation
    // would make it eight.
    ASSERT_EQ(bytes, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04E4);
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } entries[] = {{L"MIMEType", L"application/npTVAPIForQRBank"},
                   {L"FileExtents", L"dll"},
                   {L"FileDescription", L"NPAPI Plugin for QRBank"},
                   {L"ProductName", L"npTVAPIForQRBank"},
                   {L"InternalName", L"npTVAPIForQRBank.dll"},
                   {L"OriginalFilename", L"npTVAPIForQRBank.dll"},
                   {L"FileVersion", L"9, 2, 22, 0117"},
                   {L"ProductVersion", L"9, 2, 22, 0117"}};
    for (const auto& e : entries) {
        wchar_t* value = nullptr;
        UINT units = 0;
        // The table's name is the pair checked above written as eight hex digits: 0x0409 and
        // 0x04E4 give 040904e4. If the resource's translation changes, this path has to change
        // with it.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904e4\\") + e.name;
        ASSERT_TRUE(VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value),
                                   &units))
            << key.c_str();
        EXPECT_STREQ(value, e.value);
    }
    wchar_t* value = nullptr;
    UINT units = 0;
    // Passes when the entry is absent and also when it is there but empty; only an entry with text
    // fails.
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904e4\\FileOpenName",
                                reinterpret_cast<void**>(&value), &units) &&
                 units > 0);
    VS_FIXEDFILEINFO* fixed = nullptr;
    // The path of a single backslash asks for the fixed, binary part of the resource, which is
    // separate from the texts above and could disagree with them.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &units));
    // Each DWORD packs two parts of the version, the first in the high word. 9 and 2 make
    // 0x00090002; 22 and 117 fill the second DWORD in the same way. The text "0117" is 117 in
    // decimal.
    EXPECT_EQ(fixed->dwFileVersionMS, (9u << 16) | 2u);
    EXPECT_EQ(fixed->dwFileVersionLS, (22u << 16) | 117u);
    EXPECT_EQ(fixed->dwProductVersionMS, (9u << 16) | 2u);
    EXPECT_EQ(fixed->dwProductVersionLS, (22u << 16) | 117u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST(PluginFile, ExportsAtOrdinalsOneToThree) {
    // Loaded directly, without the host's loader, as only the export table matters here. No entry
    // point is called.
    HMODULE module = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), GetProcAddress(module, "NP_GetEntryPoints"));
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(2)), GetProcAddress(module, "NP_Initialize"));
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(3)), GetProcAddress(module, "NP_Shutdown"));
    // Two failed lookups would both be null and so compare equal. This makes sure that NP_Shutdown
    // is really there.
    EXPECT_NE(GetProcAddress(module, "NP_Shutdown"), nullptr);
    // On Windows a browser takes the MIME type from the version resource, so this export, used on
    // Unix, is not expected.
    EXPECT_EQ(GetProcAddress(module, "NP_GetMIMEDescription"), nullptr);
    FreeLibrary(module);
}

TEST(PluginFile, KeyReportWithoutTheKeysMiddleware) {
    // This folder holds no Cryptoki module: the report says so, where
    // GetUsbkeyState can only count no key.
    OpenPage page;
    // The path is given explicitly so that the DLL in this folder is the one loaded.
    ASSERT_TRUE(page.Open(DllPath()));
    typedef long(__stdcall * Report)(QRB_KEY_REPORT*);
    Report report = reinterpret_cast<Report>(
        reinterpret_cast<void*>(GetProcAddress(page.library.Module(), MAKEINTRESOURCEA(4))));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(report),
              reinterpret_cast<void*>(GetProcAddress(page.library.Module(), "QRB_GetKeyReport")));
    // A PIN operation is tried before the report is taken, so the missing PIN result below is what
    // a failed attempt leaves and not just the state after loading.
    EXPECT_EQ(page.Call("VeryfyUserPin", {StringValue("123456")}), "bool false");
    QRB_KEY_REPORT r;
    std::memset(&r, 0x5A, sizeof(r));
    r.cbSize = sizeof(r);
    // The report itself succeeds with 0 although the module is missing. The absence is told in the
    // fields, and they must be written as zero over the 0x5A filling.
    ASSERT_EQ(report(&r), 0);
    EXPECT_EQ(r.moduleLoaded, 0u);
    EXPECT_EQ(r.moduleStatus, 0u);
    EXPECT_EQ(r.keyCount, 0u);
    EXPECT_EQ(r.tokenFlags, 0u);
    EXPECT_STREQ(r.serial, "");
    EXPECT_EQ(r.lastPinResult, QRB_KEY_REPORT_NO_PIN_RESULT);
    EXPECT_EQ(page.Call("GetUsbkeyState"), "int 2");
    page.Close();
}

TEST(PluginFile, HostRefusesAFileWithoutTheMimeType) {
    PluginLibrary other;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // kernel32.dll exists and is a valid DLL but declares no plug-in MIME type. The two refusals
    // must stay distinct: NoMimeType for a file that is there, FileMissing for one that is not.
    EXPECT_EQ(other.Load(std::wstring(system) + L"\\kernel32.dll", kQrbMimeType),
              LoadError::NoMimeType);
    EXPECT_EQ(other.Load(L"C:\\nowhere\\npTVAPIForQRBank.dll", kQrbMimeType),
              LoadError::FileMissing);
}

TEST(EntryPoints, StoreTheThirteenPluginFunctionsOnly) {
    PluginLibrary lib;
    ASSERT_EQ(lib.Load(DllPath(), kQrbMimeType), LoadError::None);
    NPPluginFuncs funcs;
    std::memset(&funcs, 0, sizeof(funcs));
    // Marker values in fields the plug-in must not touch. Because they differ from zero and from
    // each other, overwriting, clearing or swapping them would show; lostfocus stays zero for the
    // same check against a stray pointer.
    funcs.size = 0x1234;
    funcs.version = 0x55;
    funcs.javaClass = reinterpret_cast<void*>(0x1111);
    funcs.gotfocus = reinterpret_cast<void*>(0x2222);
    funcs.didComposite = reinterpret_cast<void*>(0x3333);
    // Called after Load but without Start, so the table must be filled without the browser's
    // functions having been handed over.
    ASSERT_EQ(lib.getEntryPoints(&funcs), NPERR_NO_ERROR);
    EXPECT_EQ(funcs.size, 0x1234);
    EXPECT_EQ(funcs.version, 0x55);
    EXPECT_EQ(funcs.javaClass, reinterpret_cast<void*>(0x1111));
    EXPECT_EQ(funcs.gotfocus, reinterpret_cast<void*>(0x2222));
    EXPECT_EQ(funcs.didComposite, reinterpret_cast<void*>(0x3333));
    EXPECT_EQ(funcs.lostfocus, nullptr);
    const void* stored[] = {(void*)funcs.newp,      (void*)funcs.destroy,  (void*)funcs.setwindow,
                            (void*)funcs.newstream, (void*)funcs.destroystream,
                            (void*)funcs.asfile,    (void*)funcs.writeready, (void*)funcs.write,
                            (void*)funcs.print,     (void*)funcs.event,    (void*)funcs.urlnotify,
                            (void*)funcs.getvalue,  (void*)funcs.setvalue};
    for (const void* f : stored) EXPECT_NE(f, nullptr);
    // These five are called with null for the instance and their other pointers and must still
    // return their fixed answers, so they may not look at what they are given.
    EXPECT_EQ(funcs.writeready(nullptr, nullptr), 0);
    EXPECT_EQ(funcs.write(nullptr, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(funcs.event(nullptr, nullptr), 0);
    EXPECT_EQ(funcs.setwindow(nullptr, nullptr), NPERR_NO_ERROR);
    EXPECT_EQ(funcs.setvalue(nullptr, 0, nullptr), NPERR_NO_ERROR);
    lib.Unload();
}

TEST_F(PluginDll, NullInstanceAndMissingRecord) {
    void* value = nullptr;
    EXPECT_EQ(F().newp(nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr),
              NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(F().destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(F().getvalue(nullptr, NPPVpluginNameString, &value), NPERR_INVALID_INSTANCE_ERROR);
    // An instance whose pdata is null, as if newp had never run for it. That is a different case
    // from a null instance and has a different error.
    NPP_t bare = {nullptr, nullptr};
    for (int variable : {1, 2, 14, 15}) {
        // Set anew for each variable, so that a value changed in one pass cannot hide in the next.
        // A query that fails must leave the caller's value as it was.
        value = reinterpret_cast<void*>(0x77);
        EXPECT_EQ(F().getvalue(&bare, static_cast<NPPVariable>(variable), &value),
                  NPERR_GENERIC_ERROR);
        EXPECT_EQ(value, reinterpret_cast<void*>(0x77));
    }
    // Destroying an instance without a record succeeds: there is nothing to give back, and the
    // next line shows that the browser is not called for it.
    EXPECT_EQ(F().destroy(&bare, nullptr), NPERR_NO_ERROR);
    EXPECT_TRUE(Browser::Get().Calls().empty());
}

TEST_F(PluginDll, GetValueAnswers) {
    EmbeddedObject embed(library);
    ASSERT_EQ(embed.New(), NPERR_NO_ERROR);
    const char* text = nullptr;
    ASSERT_EQ(F().getvalue(embed.Instance(), NPPVpluginNameString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "NPRuntimeTest");
    ASSERT_EQ(F().getvalue(embed.Instance(), NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "NPRuntime scriptability API test plugin");
    // Two different bytes: the first must turn from 0 to 1, while the second would reveal an
    // answer written as a wider integer.
    unsigned char xembed[2] = {0x00, 0x5A};
    ASSERT_EQ(F().getvalue(embed.Instance(), NPPVpluginNeedsXEmbed, xembed), NPERR_NO_ERROR);
    EXPECT_EQ(xembed[0], 1);
    EXPECT_EQ(xembed[1], 0x5A) << "NPBool is one byte";
    int window = 0x4242;
    // A variable the plug-in does not answer gives an error and leaves the caller's variable
    // alone.
    EXPECT_EQ(F().getvalue(embed.Instance(), NPPVpluginWindowBool, &window), NPERR_GENERIC_ERROR);
    EXPECT_EQ(window, 0x4242);
    EXPECT_EQ(Browser::Get().Calls()["memalloc"], 0u) << "constant texts are not browser memory";
}

TEST_F(PluginDll, OneObjectPerInstanceRetainedPerRequest) {
    EmbeddedObject embed(library);
    ASSERT_EQ(embed.New(), NPERR_NO_ERROR);
    NPObject* first = nullptr;
    NPObject* second = nullptr;
    // Each successful request hands the caller a reference of its own, even though the object is
    // the same, so two requests need two releases.
    ASSERT_EQ(F().getvalue(embed.Instance(), NPPVpluginScriptableNPObject, &first),
              NPERR_NO_ERROR);
    ASSERT_EQ(F().getvalue(embed.Instance(), NPPVpluginScriptableNPObject, &second),
              NPERR_NO_ERROR);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Browser::Get().RefCount(first), 3u);  // the record's and two handed out
    EXPECT_EQ(Browser::Get().Calls()["createobject"], 1u);
    // Destroying the instance drops just the reference held by its record, taking the count from 3
    // to 2. The object lives on for as long as script holds it.
    ASSERT_EQ(embed.Destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(Browser::Get().RefCount(first), 2u);
    // The object keeps answering after its instance is gone.
    EXPECT_EQ(Call(first, "GetCtrlVersion"), "string(7) \"1,0,0,1\"");
    // Returns the two references handed out above, taking the count from 2 to 0. Without this
    // TearDown would find browser memory still live.
    Browser::Get().ReleaseObject(first);
    Browser::Get().ReleaseObject(second);
    EXPECT_EQ(Browser::Get().LiveObjects(), 0u);
}

TEST_F(PluginDll, DestroyWithoutObjectCallsNoBrowserFunction) {
    EmbeddedObject embed(library);
    ASSERT_EQ(embed.New(), NPERR_NO_ERROR);
    ASSERT_EQ(embed.Destroy(), NPERR_NO_ERROR);
    // An empty record shows that newp does not create the scriptable object; it comes into being
    // when it is first asked for.
    EXPECT_TRUE(Browser::Get().Calls().empty());
}

TEST_F(PluginDll, TwoInstancesTwoObjects) {
    EmbeddedObject a(library), b(library);
    ASSERT_EQ(a.New(), NPERR_NO_ERROR);
    ASSERT_EQ(b.New(), NPERR_NO_ERROR);
    ASSERT_NE(a.Object(), nullptr);
    ASSERT_NE(b.Object(), nullptr);
    EXPECT_NE(a.Object(), b.Object());
    EXPECT_EQ(Call(a.Object(), "GetUsbkeyState"), "int 2");
    EXPECT_EQ(Call(b.Object(), "GetUsbkeyState"), "int 2");
    // Ending one instance must not disturb the other's object, which is called again right after.
    a.Destroy();
    EXPECT_EQ(Call(b.Object(), "GetCtrlVersion"), "string(7) \"1,0,0,1\"");
}

TEST_F(PluginDll, ObjectAnswersTheTwelveMethodsAndNothingElse) {
    EmbeddedObject embed(library);
    ASSERT_EQ(embed.New(), NPERR_NO_ERROR);
    NPObject* o = embed.Object();
    ASSERT_NE(o, nullptr);
    const NPClass* c = o->_class;
    ASSERT_NE(c, nullptr);
    // In the NPAPI headers, class version 3 is the one that includes both enumerate and construct.
    // The test calls both slots further down, so they have to be there.
    EXPECT_EQ(c->structVersion, 3u);
    for (const char* method : kMethods) {
        NPIdentifier id = Browser::Get().Identifier(method);
        EXPECT_TRUE(c->hasMethod(o, id)) << method;
        std::string lower(method);
        for (char& ch : lower) ch = static_cast<char>(tolower(ch));
        // The lower-case form must be unknown, since method names are compared with case.
        EXPECT_FALSE(c->hasMethod(o, Browser::Get().Identifier(lower.c_str()))) << lower;
        // A method's name is not a property as well. Reading, writing and removing it are all
        // refused, so script cannot replace a method through the object.
        EXPECT_FALSE(c->hasProperty(o, id)) << method;
        NPVariant v = VoidValue();
        EXPECT_FALSE(c->getProperty(o, id, &v));
        NPVariant s = IntValue(1);
        EXPECT_FALSE(c->setProperty(o, id, &s));
        EXPECT_FALSE(c->removeProperty(o, id));
    }
    NPVariant result = VoidValue();
    EXPECT_FALSE(c->invokeDefault(o, nullptr, 0, &result));
    EXPECT_FALSE(c->construct(o, nullptr, 0, &result));
    NPIdentifier* ids = nullptr;
    uint32_t count = 0;
    EXPECT_FALSE(c->enumerate(o, &ids, &count));
    // The refused calls above must leave the result as it was passed in, still void.
    EXPECT_EQ(result.type, NPVariantType_Void);
    EXPECT_EQ(Call(o, "NoSuchMethod"), "script error");
    c->invalidate(o);
    EXPECT_EQ(Call(o, "GetCtrlVersion"), "string(7) \"1,0,0,1\"") << "invalidate stops nothing";
}

TEST_F(PluginDll, ScriptSeesResultsAndErrors) {
    EmbeddedObject embed(library);
    ASSERT_EQ(embed.New(), NPERR_NO_ERROR);
    NPObject* o = embed.Object();
    const std::string pin = "123456";
    // Without a Cryptoki module every key operation answers as with no key.
    EXPECT_EQ(Call(o, "GetCtrlVersion", {BoolValue(true)}), "string(7) \"1,0,0,1\"");
    EXPECT_EQ(Call(o, "GetUsbkeyState"), "int 2");
    EXPECT_EQ(Call(o, "GetUsbkeySN"), "string(0) \"\"");
    EXPECT_EQ(Call(o, "GetCertDN", {IntValue(1), IntValue(2), IntValue(3)}), "string(0) \"\"");
    EXPECT_EQ(Call(o, "GetCertSnNew", {StringValue("RSA2048")}), "string(0) \"\"");
    EXPECT_EQ(Call(o, "VeryfyUserPin", {StringValue(pin)}), "bool false");
    EXPECT_EQ(Call(o, "ChangeUserPin", {StringValue(pin), StringValue(pin)}), "bool false");
    // Null is accepted in place of a text and the method runs, answering 0 where a successful
    // initialisation gives 1. An integer in the same place is a script error.
    EXPECT_EQ(Call(o, "KeyInit", {NullValue()}), "int 0");
    EXPECT_EQ(Call(o, "Uninst"), "int 0");
    // The three refusals have different causes: an argument too many, an argument of the wrong
    // type and a missing argument. Script sees the same error for each.
    EXPECT_EQ(Call(o, "GetUsbkeyState", {NullValue()}), "script error");
    EXPECT_EQ(Call(o, "KeyInit", {IntValue(735904)}), "script error");
    EXPECT_EQ(Call(o, "GetCertSnNew"), "script error");
}
