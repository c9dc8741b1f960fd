// The native messaging host alone, as a browser drives it: framing and the
// frame limit, strict reading of requests, error codes with the request's
// id, the hello answer, a host without its plug-in, and its end when stdin
// closes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "npapihost/piped_program.h"
#include "npapihost/plugin_library.h"
#include "vkey_fixture.h"

#ifndef QRB_PROJECT_VERSION
#error "QRB_PROJECT_VERSION: the product version, set by the build"
#endif

namespace {

// The host as a browser starts it.
class Host : public npapihost::PipedProgram {
public:
    // Most tests use the built host; the tests that need a particular folder pass the path of
    // their own copy.
    explicit Host(const std::wstring& exe = npapihost::BesideExecutable(L"qrbank_ukey_host.exe"))
        : PipedProgram(exe) {}
    // Writes one framed request and does not wait, so several can be queued before the first
    // Reply. Ask sends and reads the answer in one step.
    void Send(const std::string& json) { Write(Frame(json)); }
};

// The %d is filled in by VersionAnswer. The value has to match the text that GetCtrlVersion
// returns.
const char kVersionAnswer[] = R"({"id":%d,"type":"string","value":"1,0,0,1"})";

std::string VersionAnswer(int id) {
    // With the ten-digit id 2147483647 the answer is 51 characters plus the terminator, so 64
    // bytes are enough.
    char text[64];
    snprintf(text, sizeof(text), kVersionAnswer, id);
    return text;
}

// The id comes as text so that null can stand there unquoted. The reason is inserted as it is, so
// quotes in it must already be escaped for JSON, as the rows about repeated members do.
std::string BadRequest(const char* id, const std::string& why) {
    return std::string(R"({"id":)") + id + R"(,"error":")" + why + R"(","code":"BAD_REQUEST"})";
}

// A request for GetCtrlVersion (which takes any arguments) exactly `size`
// bytes long, padded inside a text argument.
std::string VersionRequestOfSize(int id, size_t size) {
    // The size must be at least head plus tail, because the unsigned subtraction below would wrap
    // around. For id 20 the head has 44 bytes and the tail 3, so a request of 65536 bytes carries
    // 65489 letters.
    const std::string head = R"({"id":)" + std::to_string(id) + R"(,"method":"GetCtrlVersion","args":[")";
    const std::string tail = R"("]})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The reply without the byte offset the JSON reader names in its text
// (where exactly nlohmann/json stops is the library's business).
std::string WithoutOffset(std::string reply) {
    // Only the first offset is cut, together with the blank before it: "not valid JSON at byte 17"
    // becomes "not valid JSON". A reply without one comes back unchanged.
    const size_t at = reply.find(" at byte ");
    if (at == std::string::npos) return reply;
    // The searched text is 9 characters long, so this is the first digit.
    size_t end = at + 9;
    while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') ++end;
    return reply.erase(at, end - at);
}

// A folder of its own holding a copy of the host, and whatever a case puts
// beside it.
class HostFolder {
public:
    HostFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW returns a path that ends in a backslash, so the name follows directly. The
        // process id keeps test programs running at the same time apart, but two HostFolder
        // objects in one process share the path, so one has to be gone before the next is made.
        m_dir = std::wstring(temp) + L"qrb-host-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_dir.c_str(), nullptr);
        // FALSE allows overwriting, so a copy left by an earlier run does no harm. The result is
        // stored because ASSERT macros cannot be used in a constructor; tests check copied()
        // instead.
        m_copied = CopyFileW(npapihost::BesideExecutable(L"qrbank_ukey_host.exe").c_str(), Path(L"qrbank_ukey_host.exe").c_str(),
                             FALSE) != FALSE;
    }
    // RemoveDirectoryW removes only an empty folder, so the files go first; a test that puts a
    // file of another name here has to delete it itself. Windows does not delete a running
    // executable, so the host must have ended by now.
    ~HostFolder() {
        DeleteFileW(Path(L"qrbank_ukey_host.exe").c_str());
        DeleteFileW(Path(L"npTVAPIForQRBank.dll").c_str());
        RemoveDirectoryW(m_dir.c_str());
    }
    bool copied() const { return m_copied; }
    std::wstring Path(const wchar_t* name) const { return m_dir + L"\\" + name; }
    void Put(const wchar_t* name, const std::string& bytes) const {
        // CREATE_ALWAYS replaces an existing file, and the bytes are written unchanged, so a line
        // feed stays a single byte.
        HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }

private:
    std::wstring m_dir;
    bool m_copied = false;
};

}  // namespace

TEST(NativeHost, AnswersInOrderWithTypes) {
    Host host;
    ASSERT_TRUE(host.started());
    host.Send(R"({"id":1,"method":"GetCtrlVersion","args":[]})");
    host.Send(R"({"id":2,"method":"GetUsbkeyState"})");
    host.Send(R"({"id":3,"method":"VeryfyUserPin","args":["123456"]})");
    host.Send(R"({"id":4,"method":"GetUsbkeySN","args":[]})");
    EXPECT_EQ(host.Reply(), R"({"id":1,"type":"string","value":"1,0,0,1"})");
    EXPECT_EQ(host.Reply(), R"({"id":2,"type":"int","value":3})");
    EXPECT_EQ(host.Reply(), R"({"id":3,"type":"bool","value":true,"key":{"module":"loaded","keys":1,"pin":"ok",)"
                            R"("serial":"QRB2026000000001","wrongPin":false}})")
        << "a PIN call's answer carries the key's state";
    EXPECT_EQ(host.Reply(), R"({"id":4,"type":"string","value":"QRB2026000000001"})");
    host.CloseInput();
    EXPECT_EQ(host.Reply(), "<closed>");
    EXPECT_EQ(host.ExitCode(), 0u) << "ends cleanly when stdin closes";
}

TEST(NativeHost, PartialReadsAreOneMessage) {
    Host host;
    // The arguments also cover null, a boolean and a fraction, which the reader has to accept as
    // script values.
    const std::string frame = Host::Frame(R"({"id":7,"method":"GetCtrlVersion","args":[null, true, 1.5]})");
    // One byte per write, with a pause, makes the host see short reads inside the length prefix as
    // well as inside the JSON, so it has to collect bytes until the frame is complete.
    for (char c : frame) {
        host.Write(std::string(1, c));
        Sleep(1);
    }
    EXPECT_EQ(host.Reply(), R"({"id":7,"type":"string","value":"1,0,0,1"})");
}

// Each request of the table to one host, in turn; the host answers each and
// goes on. GetCtrlVersion takes any arguments, so its answer shows that the
// reader accepted them.
TEST(NativeHost, ReadsRequestsStrictly) {
    const std::string deep31 = std::string(31, '[') + std::string(31, ']');
    const std::string deep32 = std::string(32, '[') + std::string(32, ']');
    const struct {
        const char* what;
        std::string request;
        std::string reply;
    } cases[] = {
        // Fields and methods.
        {"not JSON", "{not json", BadRequest("null", "not valid JSON")},
        {"not an object", "[1,2,3]", BadRequest("null", "a request is a JSON object")},
        {"no method", R"({"id":1})", BadRequest("1", "method is not a text")},
        {"a method that is no text", R"({"id":1,"method":7})", BadRequest("1", "method is not a text")},
        {"unknown method", R"({"id":2,"method":"NoSuchMethod","args":[]})", BadRequest("2", "no such method")},
        {"a method name with more after a NUL", R"({"id":3,"method":"GetUsbkeySN\u0000x","args":[]})",
         BadRequest("3", "no such method")},
        {"a method name in another case", R"({"id":3,"method":"getusbkeysn"})", BadRequest("3", "no such method")},
        {"an object argument", R"({"id":4,"method":"KeyInit","args":[{"pin":"1"}]})",
         BadRequest("4", "an argument that is no script value (array or object)")},
        {"args not an array", R"({"id":4,"method":"KeyInit","args":"123456"})", BadRequest("4", "args is not an array")},
        {"members of other names are ignored", R"({"id":5,"method":"GetCtrlVersion","later":{"a":[1]}})",
         VersionAnswer(5)},
        {"blanks around the value", " \t\r\n{\"id\":5,\"method\":\"GetCtrlVersion\"}\r\n ", VersionAnswer(5)},
        {"the method table refuses", R"({"id":6,"method":"KeyInit","args":[735904]})",
         R"({"id":6,"error":"script error: KeyInit","code":"SCRIPT_ERROR"})"},
        {"an escaped argument", R"({"id":6,"method":"GetCertSnNew","args":["\u0052SA2048"]})",
         R"({"id":6,"type":"string","value":"2048"})"},
        // The plug-in reads a text only up to a NUL: the right PIN with more after it must not pass.
        {"an escaped NUL inside a PIN", R"({"id":6,"method":"VeryfyUserPin","args":["123456\u0000junk"]})",
         R"({"id":6,"error":"script error: VeryfyUserPin: a text argument holds U+0000","code":"SCRIPT_ERROR"})"},
        {"an escaped NUL inside a new PIN", R"({"id":6,"method":"ChangeUserPin","args":["123456","654321\u0000"]})",
         R"({"id":6,"error":"script error: ChangeUserPin: a text argument holds U+0000","code":"SCRIPT_ERROR"})"},
        {"an escaped NUL in KeyInit's PIN", R"({"id":6,"method":"KeyInit","args":["\u0000"]})",
         R"({"id":6,"error":"script error: KeyInit: a text argument holds U+0000","code":"SCRIPT_ERROR"})"},
        // Ids: an integer from 1 to 2^31-1, else the error's id is null.
        {"the largest id", R"({"id":2147483647,"method":"GetCtrlVersion"})", VersionAnswer(2147483647)},
        {"a text id", R"({"id":"three","method":"GetCtrlVersion"})",
         BadRequest("null", "id is not an integer from 1 to 2147483647")},
        {"id 0", R"({"id":0,"method":"GetCtrlVersion"})", BadRequest("null", "id is not an integer from 1 to 2147483647")},
        {"id 2^31", R"({"id":2147483648,"method":"GetCtrlVersion"})",
         BadRequest("null", "id is not an integer from 1 to 2147483647")},
        {"a negative id", R"({"id":-1,"method":"GetCtrlVersion"})",
         BadRequest("null", "id is not an integer from 1 to 2147483647")},
        {"an id with a fraction", R"({"id":1.0,"method":"GetCtrlVersion"})",
         BadRequest("null", "id is not an integer from 1 to 2147483647")},
        {"no id", R"({"method":"GetCtrlVersion"})", BadRequest("null", "id is not an integer from 1 to 2147483647")},
        // Numbers: the standard grammar, within the 32-bit range.
        {"the 32-bit range's ends, a fraction, minus zero",
         R"({"id":8,"method":"GetCtrlVersion","args":[2147483647,-2147483648,0.5,-0,1E3,-1.5e-3]})",
         VersionAnswer(8)},
        {"2^31", R"({"id":8,"method":"GetCtrlVersion","args":[2147483648]})",
         BadRequest("8", "a number argument outside the 32-bit range")},
        {"-2^31-1", R"({"id":8,"method":"GetCtrlVersion","args":[-2147483649]})",
         BadRequest("8", "a number argument outside the 32-bit range")},
        {"1e10", R"({"id":8,"method":"GetCtrlVersion","args":[1e10]})",
         BadRequest("8", "a number argument outside the 32-bit range")},
        {"beyond 64 bits", R"({"id":8,"method":"GetCtrlVersion","args":[99999999999999999999]})",
         BadRequest("8", "a number argument outside the 32-bit range")},
        {"beyond a double", R"({"id":9,"method":"GetCtrlVersion","args":[1e400]})",
         BadRequest("9", "not valid JSON")},
        {"a leading zero", R"({"id":9,"method":"GetCtrlVersion","args":[01]})", BadRequest("9", "not valid JSON")},
        {"a plus sign", R"({"id":9,"method":"GetCtrlVersion","args":[+1]})", BadRequest("9", "not valid JSON")},
        {"no digit before the point", R"({"id":9,"method":"GetCtrlVersion","args":[.5]})",
         BadRequest("9", "not valid JSON")},
        {"no digit after the point", R"({"id":9,"method":"GetCtrlVersion","args":[1.]})",
         BadRequest("9", "not valid JSON")},
        {"no exponent digits", R"({"id":9,"method":"GetCtrlVersion","args":[1e]})", BadRequest("9", "not valid JSON")},
        {"hexadecimal", R"({"id":9,"method":"GetCtrlVersion","args":[0x10]})", BadRequest("9", "not valid JSON")},
        {"NaN", R"({"id":9,"method":"GetCtrlVersion","args":[NaN]})", BadRequest("9", "not valid JSON")},
        {"Infinity", R"({"id":9,"method":"GetCtrlVersion","args":[-Infinity]})",
         BadRequest("9", "not valid JSON")},
        // Texts: valid UTF-8 only, no lone surrogate escapes, no raw control characters.
        {"UTF-8 and a surrogate pair", "{\"id\":10,\"method\":\"GetCtrlVersion\",\"args\":[\"\xE4\xB8\xAD\\ud83d\\ude00\"]}",
         VersionAnswer(10)},
        {"an overlong encoding", "{\"id\":10,\"method\":\"GetCtrlVersion\",\"args\":[\"\xC0\xAF\"]}",
         BadRequest("10", "not valid JSON")},
        {"an encoded surrogate", "{\"id\":10,\"method\":\"GetCtrlVersion\",\"args\":[\"\xED\xA0\x80\"]}",
         BadRequest("10", "not valid JSON")},
        {"beyond U+10FFFF", "{\"id\":10,\"method\":\"GetCtrlVersion\",\"args\":[\"\xF4\x90\x80\x80\"]}",
         BadRequest("10", "not valid JSON")},
        {"a cut sequence", "{\"id\":10,\"method\":\"GetCtrlVersion\",\"args\":[\"\xE4\xB8\"]}",
         BadRequest("10", "not valid JSON")},
        {"a byte that is never UTF-8", "{\"id\":10,\"method\":\"GetCtrlVersion\",\"args\":[\"\xFF\"]}",
         BadRequest("10", "not valid JSON")},
        {"a lone high surrogate", R"({"id":10,"method":"GetCtrlVersion","args":["\ud800"]})",
         BadRequest("10", "not valid JSON")},
        {"a lone low surrogate", R"({"id":10,"method":"GetCtrlVersion","args":["\udc00"]})",
         BadRequest("10", "not valid JSON")},
        {"a high surrogate before another escape", R"({"id":10,"method":"GetCtrlVersion","args":["\ud800\u0041"]})",
         BadRequest("10", "not valid JSON")},
        {"a raw control character", "{\"id\":10,\"method\":\"GetCtrlVersion\",\"args\":[\"\x01\"]}",
         BadRequest("10", "not valid JSON")},
        {"a NUL after the value", std::string("{\"id\":10,\"method\":\"GetCtrlVersion\"}\0x", 37),
         BadRequest("10", "a NUL byte")},
        {"a NUL inside a text", std::string("{\"id\":10,\"method\":\"GetCtrlVersion\",\"args\":[\"\0\"]}", 48),
         BadRequest("10", "a NUL byte")},
        // The rest of the grammar.
        {"a byte order mark", "\xEF\xBB\xBF{\"id\":11,\"method\":\"GetCtrlVersion\"}", BadRequest("11", "a byte order mark")},
        {"more after the value", R"({"id":11,"method":"GetCtrlVersion"} x)", BadRequest("11", "not valid JSON")},
        {"a trailing comma", R"({"id":11,"method":"GetCtrlVersion",})", BadRequest("11", "not valid JSON")},
        {"a comment", R"(/**/{"id":11,"method":"GetCtrlVersion"})", BadRequest("null", "not valid JSON")},
        {"single quotes", R"({"id":11,"method":'GetCtrlVersion'})", BadRequest("11", "not valid JSON")},
        {"a member twice", R"({"id":12,"method":"GetCtrlVersion","method":"KeyInit"})",
         BadRequest("12", "member \\\"method\\\" occurs twice")},
        {"an id twice: the first is the error's", R"({"id":12,"id":13,"method":"GetCtrlVersion"})",
         BadRequest("12", "member \\\"id\\\" occurs twice")},
        // Nesting: the request object and 31 levels inside it are read; a 33rd is refused.
        {"32 levels", R"({"id":13,"method":"GetCtrlVersion","args":)" + deep31 + "}",
         BadRequest("13", "an argument that is no script value (array or object)")},
        {"33 levels", R"({"id":13,"method":"GetCtrlVersion","args":)" + deep32 + "}",
         BadRequest("13", "nested deeper than 32 levels")},
        {"hello takes no arguments", R"({"id":14,"method":"hello","args":[1]})", BadRequest("14", "hello takes no arguments")},
    };
    Host host;
    ASSERT_TRUE(host.started());
    host.Write(Host::Length(0));
    EXPECT_EQ(host.Reply(), BadRequest("null", "empty message"));
    for (const auto& c : cases) EXPECT_EQ(WithoutOffset(host.Ask(c.request)), c.reply) << c.what;
    EXPECT_EQ(host.Ask(R"({"id":99,"method":"GetUsbkeySN"})"), R"({"id":99,"type":"string","value":"QRB2026000000001"})");
}

TEST(NativeHost, TheFrameLimitAtItsBoundary) {
    Host host;
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Ask(VersionRequestOfSize(20, 65536)), VersionAnswer(20)) << "the largest request";
    // The id is expected back even though the request is refused for its size, so the caller can
    // match the error to its call.
    EXPECT_EQ(host.Ask(VersionRequestOfSize(21, 65537)),
              R"({"id":21,"error":"a request is at most 65536 bytes, this one 65537","code":"TOO_LARGE"})")
        << "one byte more";
    // This is answered only if all 65537 bytes before it were consumed; a leftover byte would be
    // taken for part of the next length.
    EXPECT_EQ(host.Ask(R"({"id":22,"method":"GetCtrlVersion"})"), VersionAnswer(22)) << "the stream stays in step";
}

// A browser sends every byte it announces (up to 4 GiB): the host reads the
// frame past and answers it, so that the other tabs' calls go on.
TEST(NativeHost, AFrameFarOverTheLimitIsReadPast) {
    Host host;
    ASSERT_TRUE(host.started());
    std::string items;
    // Five million times two bytes gives 10,000,000; the 40 bytes before and 3 after make a
    // request of 10,000,043 bytes.
    for (int i = 0; i < 5000000; ++i) items += "1,";
    const std::string request = R"({"id":30,"method":"GetUsbkeySN","args":[)" + items + "1]}";  // 10 MB
    // The error states the real size and carries id 30, which stands at the start of the oversized
    // request.
    EXPECT_EQ(host.Ask(request), R"({"id":30,"error":"a request is at most 65536 bytes, this one )" +
                                     std::to_string(request.size()) + R"(","code":"TOO_LARGE"})");
    // The size is judged before the content: bytes that are no JSON still give TOO_LARGE, with a
    // null id because none can be found.
    host.Write(Host::Length(70000) + std::string(70000, '\x01'));  // not even JSON
    EXPECT_EQ(host.Reply(), R"({"id":null,"error":"a request is at most 65536 bytes, this one 70000","code":"TOO_LARGE"})");
    // Shows that both oversized frames were read to their exact end.
    EXPECT_EQ(host.Ask(R"({"id":31,"method":"GetUsbkeySN"})"), R"({"id":31,"type":"string","value":"QRB2026000000001"})");
    host.CloseInput();
    EXPECT_EQ(host.Reply(), "<closed>");
    EXPECT_EQ(host.ExitCode(), 0u);
}

TEST(NativeHost, StdinClosingInsideAFrame) {
    // The first start is cut after 12 bytes: the 4-byte length and the 8 characters {"id":1, of
    // the body. The second announces 2147483647 bytes and delivers 100000, so the input ends while
    // the host is reading past a frame over the limit.
    for (const std::string& start : {Host::Frame(R"({"id":1,"method":"GetCtrlVersion"})").substr(0, 12),
                                     Host::Length(0x7FFFFFFF) + std::string(100000, ' ')}) {
        Host host;
        host.Write(start);
        host.CloseInput();
        // A frame that never became complete gets no answer, not even an error, and the exit code
        // is still that of a normal end.
        EXPECT_EQ(host.Reply(), "<closed>");
        EXPECT_EQ(host.ExitCode(), 0u);
    }
}

TEST(NativeHost, HelloTellsTheVersions) {
    // Host and plug-in are expected to report the same version, the one set by the build.
    const std::string version = QRB_PROJECT_VERSION;
    Host host;
    EXPECT_EQ(host.Ask(R"({"id":1,"method":"hello","args":[]})"),
              R"({"id":1,"type":"hello","value":{"protocol":"1.0","host":")" + version + R"(","plugin":")" + version +
                  R"(","pluginLoaded":true}})");
    // Differs from the normal host in its protocol number; the rest of the hello answer has the
    // same form.
    Host other(npapihost::BesideExecutable(L"qrbank_ukey_host_proto9.exe"));
    EXPECT_EQ(other.Ask(R"({"id":2,"method":"hello"})"),
              R"({"id":2,"type":"hello","value":{"protocol":"9.0","host":")" + version + R"(","plugin":")" + version +
                  R"(","pluginLoaded":true}})")
        << "the test-only host of another protocol major";
    // The other protocol number does not make the host refuse calls, so judging the version is
    // left to whoever reads hello.
    EXPECT_EQ(other.Ask(R"({"id":3,"method":"GetCtrlVersion"})"), VersionAnswer(3));
}

// Without its plug-in the host still answers hello, says what is wrong, and
// refuses every method call with PLUGIN_MISSING.
TEST(NativeHost, RunsOnWithoutThePlugin) {
    const std::string version = QRB_PROJECT_VERSION;
    const struct {
        const char* what;
        // When set, this text becomes the whole content of the DLL file.
        const char* dll;  // beside the host, or null
        std::string problem;
    } cases[] = {
        {"no DLL", nullptr, "npTVAPIForQRBank.dll is not beside the host"},
        {"a file that is no plug-in", "not a library",
         "npTVAPIForQRBank.dll did not load: the file's version resource does not declare the MIME type"},
    };
    for (const auto& c : cases) {
        // Made anew for each row. The host is declared after it and so destroyed first, and the
        // folder is gone before the next row uses the same path.
        HostFolder folder;
        ASSERT_TRUE(folder.copied());
        if (c.dll) folder.Put(L"npTVAPIForQRBank.dll", c.dll);
        Host host(folder.Path(L"qrbank_ukey_host.exe"));
        ASSERT_TRUE(host.started());
        // Without the plug-in its version is a bare null, and a problem member is added that gives
        // the reason.
        EXPECT_EQ(host.Ask(R"({"id":1,"method":"hello","args":[]})"),
                  R"({"id":1,"type":"hello","value":{"protocol":"1.0","host":")" + version +
                      R"(","plugin":null,"pluginLoaded":false,"problem":")" + c.problem + R"("}})")
            << c.what;
        // The same reason is repeated in the refusal of a method call, so a caller that never sent
        // hello sees it too.
        EXPECT_EQ(host.Ask(R"({"id":2,"method":"GetUsbkeySN","args":[]})"),
                  R"({"id":2,"error":"the plug-in is not loaded: )" + c.problem + R"(","code":"PLUGIN_MISSING"})")
            << c.what;
        // An unknown name is still BAD_REQUEST and not PLUGIN_MISSING, so the host can tell the
        // method names apart without the plug-in.
        EXPECT_EQ(host.Ask(R"({"id":3,"method":"NoSuchMethod"})"), BadRequest("3", "no such method")) << c.what;
        host.CloseInput();
        EXPECT_EQ(host.ExitCode(), 0u) << c.what;
    }
}

// The virtual key refuses a key file with a bad line (no key at all, never
// the part before the line); hello says so, with the file and line, so that
// a developer sees why the page finds no key.
TEST(NativeHost, HelloSaysWhyTheVirtualKeyRefusedItsFile) {
    HostFolder folder;
    ASSERT_TRUE(folder.copied());
    folder.Put(L"npTVAPIForQRBank.dll", "");  // only the folder is wanted: the key file lies in it
    const std::wstring keyFile = folder.Path(L"cut.key");
    // The first two lines are accepted and the third is the bad one, so a reader that kept the
    // earlier part would still offer a key with this serial.
    folder.Put(L"cut.key", "token 0\nserial HELLO-CUT\nmemory 1 2\n");
    char narrow[MAX_PATH * 3] = {};
    // One UTF-16 unit takes at most 3 bytes in UTF-8, hence the buffer of three times MAX_PATH.
    // The length -1 converts the terminator as well.
    WideCharToMultiByte(CP_UTF8, 0, keyFile.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    // Has to come before the host is started, because a child process receives its environment at
    // creation.
    _putenv((std::string("QRB_VKEY_FILE=") + narrow).c_str());
    Host host;
    ASSERT_TRUE(host.started());
    const std::string hello = host.Ask(R"({"id":1,"method":"hello","args":[]})");
    // The plug-in itself did load; only the key file was refused, so pluginLoaded is true although
    // a problem is reported.
    EXPECT_NE(hello.find(R"("pluginLoaded":true,"problem":"the virtual key refused its key file: )"), std::string::npos)
        << hello;
    EXPECT_NE(hello.find(":3: "), std::string::npos) << "the bad line is named: " << hello;
    // State 2 stands for a count of zero: the bad line discards the whole key, including the
    // serial read before it.
    EXPECT_EQ(host.Ask(R"({"id":2,"method":"GetUsbkeyState","args":[]})"), R"({"id":2,"type":"int","value":2})");
    host.CloseInput();
    EXPECT_EQ(host.ExitCode(), 0u);
    // The folder's destructor does not know this file and could not remove the folder while it is
    // there.
    DeleteFileW(keyFile.c_str());
    // An empty value removes the variable, so hosts started by later tests do not inherit the path
    // of the deleted file.
    _putenv("QRB_VKEY_FILE=");
}

namespace {

// A key file in the temp folder, named to the host by QRB_VKEY_FILE for as
// long as it lives.
class KeyFile {
public:
    explicit KeyFile(const std::string& text) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        m_path = std::string(temp) + "qrb-host-key-" + std::to_string(GetCurrentProcessId()) + ".key";
        FILE* f = fopen(m_path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        _putenv(("QRB_VKEY_FILE=" + m_path).c_str());
    }
    ~KeyFile() {
        _putenv("QRB_VKEY_FILE=");
        DeleteFileA(m_path.c_str());
    }

private:
    std::string m_path;
};

}  // namespace

// The key's state beside the twelve methods, from the plug-in's report: the
// PIN state from the key's flags, a locked key refused without a PIN call,
// and a wrong PIN only where the key counted one.
TEST(NativeHost, TheKeyReportThroughTheRealPlugin) {
    KeyFile key("token 0\n  serial REPORT0000000001\n  pin 123456\n  pin-tries 6\n");
    Host host;
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Ask(R"({"id":1,"method":"report"})"),
              R"({"id":1,"type":"report","value":{"keyState":3,"module":"loaded","keys":1,"pin":"ok","serial":"REPORT0000000001","pinLength":{"min":4,"max":16}}})");
    // A new PIN the key refuses (too short) is no wrong PIN; a wrong old PIN is.
    const std::string refused = host.Ask(R"({"id":2,"method":"ChangeUserPin","args":["123456","1"]})");
    EXPECT_EQ(refused.substr(0, refused.find(",\"key\"")), R"({"id":2,"type":"bool","value":false)");
    EXPECT_NE(refused.find(R"("pin":"ok","serial":"REPORT0000000001","wrongPin":false})"), std::string::npos) << refused;
    const std::string wrong = host.Ask(R"({"id":3,"method":"VeryfyUserPin","args":["000000"]})");
    EXPECT_NE(wrong.find(R"("value":false,"key":{"module":"loaded","keys":1,"pin":"countLow")"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find(R"("wrongPin":true})"), std::string::npos) << wrong;
    const std::string right = host.Ask(R"({"id":4,"method":"VeryfyUserPin","args":["123456"]})");
    EXPECT_NE(right.find(R"("value":true,"key":{"module":"loaded","keys":1,"pin":"ok")"), std::string::npos) << right;
}

TEST(NativeHost, ALockedKeyIsRefusedPinLocked) {
    KeyFile key("token 0\n  serial LOCKED0000000001\n  pin 123456\n  pin-tries-left 0\n");
    Host host;
    ASSERT_TRUE(host.started());
    EXPECT_NE(host.Ask(R"({"id":1,"method":"report"})").find(R"("pin":"locked")"), std::string::npos);
    for (const char* request : {R"({"id":2,"method":"VeryfyUserPin","args":["123456"]})",
                                R"({"id":2,"method":"ChangeUserPin","args":["123456","654321"]})"}) {
        const std::string reply = host.Ask(request);
        EXPECT_EQ(reply.substr(0, reply.find(",\"key\"")),
                  R"({"id":2,"error":"the key's PIN is locked","code":"PIN_LOCKED")") << request;
    }
    EXPECT_EQ(host.Ask(R"({"id":3,"method":"GetUsbkeySN"})"), R"({"id":3,"type":"string","value":"LOCKED0000000001"})");
}

// The plug-in beside the host but no key middleware: the report says so,
// while GetUsbkeyState answers 2 as always.
TEST(NativeHost, TheReportTellsAMissingMiddleware) {
    HostFolder folder;
    ASSERT_TRUE(folder.copied());
    ASSERT_TRUE(CopyFileW(npapihost::BesideExecutable(L"npTVAPIForQRBank.dll").c_str(),
                          folder.Path(L"npTVAPIForQRBank.dll").c_str(), FALSE));
    Host host(folder.Path(L"qrbank_ukey_host.exe"));
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Ask(R"({"id":1,"method":"report"})"),
              R"({"id":1,"type":"report","value":{"keyState":2,"module":"missing","keys":0,"pin":null,"serial":null,"pinLength":null}})");
    EXPECT_EQ(host.Ask(R"({"id":2,"method":"GetUsbkeyState"})"), R"({"id":2,"type":"int","value":2})");
    host.CloseInput();
    EXPECT_EQ(host.ExitCode(), 0u);
}
