// The virtual key as a developer's tool: key files read whole or refused
// with the reason (in the module and in a running native host), the PIN
// flags a real token reports as tries run out, and the remote control that
// plugs keys in and out of a running host (vkeyctl).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "kit_host_process.h"
#include "npapihost/child_process.h"
#include "vkey/remote_control.h"
#include "vkey_fixture.h"
#include "wait_until.h"

using namespace vkeytest;

namespace {

// Key files in a folder of this process's own, removed afterwards.
class KeyFiles {
public:
    KeyFiles() : m_dir(ExeDir() + L"\\kit-keys-" + std::to_wstring(GetCurrentProcessId())) {}
    std::string Write(const std::wstring& name, const std::string& text) {
        WriteFileText(m_dir / name, text);
        return Path(name);
    }
    std::string Path(const std::wstring& name) const {
        return ToNarrow(m_dir / name);
    }
    // The module and the hosts started from here read this file at start.
    void Use(const std::string& path) { _putenv(("QRB_VKEY_FILE=" + path).c_str()); }
    ~KeyFiles() { _putenv("QRB_VKEY_FILE="); }

private:
    static std::string ToNarrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
    TestDir m_dir;
};

CK_ULONG SlotCount(CK_FUNCTION_LIST* f) {
    CK_ULONG n = 99;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    return n;
}

// A file the build made beside the tests.
std::string BuiltFile(const std::wstring& name) {
    const std::wstring path = ExeDir() + L"\\" + name;
    std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Problem(int* line) {
    char text[512] = {};
    *line = VK_KeyFileProblem(text, sizeof(text));
    return text;
}

}  // namespace

TEST(VirtualKeyFile, ReadWholeOrRefusedWithTheReason) {
    KeyFiles files;
    files.Write(L"inner.key", "token 1\nserial INNER\npin-tries many\n");
    // Certificate files that are neither DER nor one PEM certificate.
    const std::string kBegin = "-----BEGIN CERTIFICATE-----\n", kEnd = "-----END CERTIFICATE-----\n";
    files.Write(L"bare.b64", "MIIBszCCAVmgAwIBAgIUQ\n");
    files.Write(L"empty.der", "");
    files.Write(L"key.pem", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n");
    files.Write(L"noend.pem", kBegin + "MAMCAQE=\n");
    files.Write(L"star.pem", kBegin + "MAMC*QE=\n" + kEnd);
    files.Write(L"pad.pem", kBegin + "MA==MCAQE=\n" + kEnd);
    files.Write(L"bits.pem", kBegin + "MAMCAQF=\n" + kEnd);
    files.Write(L"hello.pem", kBegin + "aGVsbG8=\n" + kEnd);
    files.Write(L"short.pem", kBegin + "MAQCAQE=\n" + kEnd);
    files.Write(L"long.pem", kBegin + "MAMCAQEA\n" + kEnd);  // a byte past the SEQUENCE
    files.Write(L"chain.pem", BuiltFile(L"vkey-pem\\chain.pem"));  // two certificates
    const struct {
        const char* name;
        const char* text;  // nullptr: the file is not there
        int line;
        const char* why;   // what the reason ends with
        CK_ULONG slots;
        unsigned findLatencyMs;  // what the file leaves C_FindObjects taking
    } cases[] = {
        {"good.key", "token 0\nserial KIT-0001\npin 123456\n", 0, "", 1},
        {"missing.key", nullptr, -1, "missing.key: not readable", 0},
        // The serial line reads, the next does not: no key with that serial.
        {"cut.key", "token 0\nserial KIT-0002\ncertificate nothere.der\n", 3,
         "cut.key:3: expected certificate FILE (a readable file)", 0},
        {"include.key", "token 0\nserial KIT-0003\ninclude inner.key\n", 3,
         "include.key:3: inner.key line 3: expected pin-tries N", 0},
        {"quote.key", "token 0\nlabel \"open\n", 2, "quote.key:2: unterminated quote", 0},
        {"bare.key", "token 0\ncertificate bare.b64\n", 2,
         "bare.key:2: certificate bare.b64: neither a DER nor a PEM certificate", 0},
        {"empty.key", "token 0\ncertificate empty.der\n", 2,
         "empty.key:2: certificate empty.der: neither a DER nor a PEM certificate", 0},
        {"key.key", "token 0\ncertificate key.pem\n", 2,
         "key.key:2: certificate key.pem: a PEM PRIVATE KEY, not a CERTIFICATE", 0},
        {"noend.key", "token 0\ncertificate noend.pem\n", 2,
         "noend.key:2: certificate noend.pem: a PEM certificate without its -----END CERTIFICATE----- line", 0},
        {"star.key", "token 0\ncertificate star.pem\n", 2,
         "star.key:2: certificate star.pem: a PEM certificate whose base64 does not decode", 0},
        {"pad.key", "token 0\ncertificate pad.pem\n", 2,
         "pad.key:2: certificate pad.pem: a PEM certificate whose base64 does not decode", 0},
        {"bits.key", "token 0\ncertificate bits.pem\n", 2,
         "bits.key:2: certificate bits.pem: a PEM certificate whose base64 does not decode", 0},
        {"hello.key", "token 0\ncertificate hello.pem\n", 2,
         "hello.key:2: certificate hello.pem: a PEM block that holds no DER certificate", 0},
        {"short.key", "token 0\ncertificate short.pem\n", 2,
         "short.key:2: certificate short.pem: a PEM block that holds no DER certificate", 0},
        {"long.key", "token 0\ncertificate long.pem\n", 2,
         "long.key:2: certificate long.pem: a PEM block that holds no DER certificate", 0},
        {"chain.key", "token 0\ncertificate chain.pem\n", 2,
         "chain.key:2: certificate chain.pem: more than one PEM block (one certificate a line)", 0},
        // Texts know \" \\ and \xNN with two hexadecimal digits, nothing else.
        {"escape-hex.key", "token 0\nserial \"AB\\xZZCD\"\n", 2,
         "escape-hex.key:2: expected \\xNN with two hexadecimal digits", 0},
        {"escape-short.key", "token 0\nlabel \"A\\x4\"\n", 2,
         "escape-short.key:2: expected \\xNN with two hexadecimal digits", 0},
        {"escape-other.key", "token 0\nlabel \"A\\qB\"\n", 2,
         "escape-other.key:2: unknown escape \\q (a text knows \\\" \\\\ \\xNN)", 0},
        // Numbers are decimal and fit: no octal, hexadecimal, sign or overflow.
        {"decimal.key", "token 12\nserial DECIMAL\n", 0, "", 13},
        {"octal.key", "token 010\nserial OCTAL\n", 1, "octal.key:1: expected token SLOT", 0},
        {"hex.key", "token 0x10\n", 1, "hex.key:1: expected token SLOT", 0},
        {"negative.key", "token 0\npin-tries -1\n", 2, "negative.key:2: expected pin-tries N", 0},
        {"plus.key", "session-limit +3\ntoken 0\n", 1, "plus.key:1: expected session-limit N", 0},
        {"overflow.key", "token 0\nmemory 4294967296 1 2 3\n", 2, "overflow.key:2: expected four numbers", 0},
        {"firmware-tail.key", "token 0\nfirmware 1.2x\n", 2,
         "firmware-tail.key:2: expected firmware MAJOR.MINOR", 0},
        {"firmware-zero.key", "token 0\nfirmware 01.2\n", 2,
         "firmware-zero.key:2: expected firmware MAJOR.MINOR", 0},
        {"latency-name.key", "token 0\nserial KIT-0004\nlatency C_FindObject 300\n", 3,
         "latency-name.key:3: latency: the module has no function 'C_FindObject'", 0},
        {"latency-unanswered.key", "latency C_SignInit 300\ntoken 0\n", 1,
         "latency-unanswered.key:1: latency: the module has no function 'C_SignInit'", 0},
        {"latency-unit.key", "token 0\nlatency C_FindObjects 300ms\n", 2,
         "latency-unit.key:2: expected latency FUNCTION MS (MS 0 to 60000)", 0},
        {"latency-long.key", "token 0\nlatency C_FindObjects 60001\n", 2,
         "latency-long.key:2: expected latency FUNCTION MS (MS 0 to 60000)", 0},
        {"latency-missing.key", "token 0\nlatency C_FindObjects\n", 2,
         "latency-missing.key:2: expected latency FUNCTION MS", 0},
        {"latency.key", "token 0\nlatency C_FindObjects 60000\n", 0, "", 1, 60000},
        {"latency-after.key", "token 0\n", 0, "", 1, 0},  // the next file read decides again
    };
    CK_FUNCTION_LIST* f = Functions();
    for (const auto& c : cases) {
        const std::wstring name(c.name, c.name + strlen(c.name));
        files.Use(c.text ? files.Write(name, c.text) : files.Path(name));
        VK_Reset();
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK) << c.name;
        int line = 0;
        const std::string why = Problem(&line);
        EXPECT_EQ(line, c.line) << c.name;
        EXPECT_GE(why.size(), strlen(c.why)) << c.name << ": " << why;
        EXPECT_EQ(why.substr(why.size() - std::min(why.size(), strlen(c.why))), c.why) << c.name;
        EXPECT_EQ(SlotCount(f), c.slots) << c.name << ": a refused file leaves no key behind";
        EXPECT_EQ(VK_Latency("C_FindObjects"), c.findLatencyMs) << c.name;
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    }
}

// CK_TOKEN_INFO.flags as a real token reports them: count low after a wrong
// PIN, final try with one left, locked with none; a right PIN clears them.
TEST(VirtualKeyPin, FlagsFollowTheTriesLeft) {
    const CK_FLAGS kMask = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    const struct {
        const char* pin;
        CK_RV rv;
        CK_FLAGS flags;
    } steps[] = {
        {"000000", CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW},
        {"123456", CKR_OK, 0},
        {"000000", CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW},
        {"000001", CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
        {"000002", CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED},
        {"123456", CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED},
    };
    VK_Reset();
    Describe("token 0\nserial FLAGS\npin 123456\npin-tries 3\n");
    CK_FUNCTION_LIST* f = Functions();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    for (const auto& step : steps) {
        CK_RV rv = f->C_Login(h, CKU_USER, (CK_UTF8CHAR*)step.pin, 6);
        EXPECT_EQ(rv, step.rv) << step.pin;
        if (rv == CKR_OK) f->C_Logout(h);
        CK_TOKEN_INFO info = {};
        ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
        EXPECT_EQ(info.flags & kMask, step.flags) << "after " << step.pin;
    }
    f->C_Finalize(nullptr);
}

TEST(VirtualKeyPin, TriesLeftFromTheKeyFile) {
    const struct {
        const char* lines;
        CK_FLAGS flags;
        CK_RV rightPin;
    } cases[] = {
        {"pin-tries 6\npin-tries-left 0\n", CKF_USER_PIN_LOCKED, CKR_PIN_LOCKED},
        {"pin-tries 6\npin-tries-left 1\n", CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW, CKR_OK},
        {"pin-tries 6\npin-tries-left 4\n", CKF_USER_PIN_COUNT_LOW, CKR_OK},
        {"pin-tries 6\npin-tries-left 6\n", 0, CKR_OK},
    };
    CK_FUNCTION_LIST* f = Functions();
    for (const auto& c : cases) {
        VK_Reset();
        Describe(std::string("token 0\npin 123456\n") + c.lines);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_TOKEN_INFO info = {};
        ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
        EXPECT_EQ(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED),
                  c.flags)
            << c.lines;
        CK_SESSION_HANDLE h = 0;
        ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
        EXPECT_EQ(f->C_Login(h, CKU_USER, (CK_UTF8CHAR*)"123456", 6), c.rightPin) << c.lines;
        f->C_Finalize(nullptr);
    }
    char error[128] = {};
    VK_Reset();
    EXPECT_EQ(VK_Describe("token 0\npin-tries 3\npin-tries-left 4\n", "", 1, error, sizeof(error)), 3)
        << "more tries left than the key allows";
}

namespace {

struct Ctl {
    int rc;
    std::string out;
};

Ctl VkeyCtl(DWORD pid, const std::string& command) {
    Ctl c;
    const std::wstring args = L"--pid " + std::to_wstring(pid) + L" " +
                              std::wstring(command.begin(), command.end());
    c.rc = npapihost::RunProgram(npapihost::BesideExecutable(L"vkeyctl.exe"), args, &c.out);
    return c;
}

const char kKitKey[] = "token 0\nserial KIT-KEY-0001\npin 123456\n";

}  // namespace

TEST(RemoteControl, PlugsKeysInAndOutOfARunningHost) {
    KeyFiles files;
    files.Use(files.Write(L"kit.key", kKitKey));
    const std::string swapped = files.Write(L"swap.key", "token 1\nserial KIT-SWAPPED-0002\n");
    const std::string bad = files.Write(L"bad.key", "token 0\nserial X\nfirmware two\n");
    KitHostProcess host;
    ASSERT_TRUE(host.started());
    // The plug-in loads the virtual key at the first key call.
    ASSERT_EQ(host.Value("GetUsbkeyState"), "3");

    Ctl c = VkeyCtl(host.pid(), "remove 0");
    EXPECT_EQ(c.rc, 0) << c.out;
    EXPECT_NE(c.out.find("slot 0: out, serial \"KIT-KEY-0001\""), std::string::npos) << c.out;
    EXPECT_EQ(host.Value("GetUsbkeyState"), "2") << "the key is out once vkeyctl has returned";

    c = VkeyCtl(host.pid(), "insert 0");
    EXPECT_EQ(c.rc, 0) << c.out;
    EXPECT_EQ(host.Value("GetUsbkeyState"), "3");
    EXPECT_TRUE(WaitUntil([&] { return host.Value("GetUsbkeySN") == "\"KIT-KEY-0001    \""; }));

    c = VkeyCtl(host.pid(), "swap " + swapped);
    EXPECT_EQ(c.rc, 0) << c.out;
    EXPECT_TRUE(WaitUntil([&] { return host.Value("GetUsbkeySN") == "\"KIT-SWAPPED-0002\""; }))
        << host.Value("GetUsbkeySN");

    // Refusals change nothing.
    c = VkeyCtl(host.pid(), "swap " + bad);
    EXPECT_EQ(c.rc, 1) << c.out;
    EXPECT_NE(c.out.find("bad.key:3: expected firmware MAJOR.MINOR"), std::string::npos) << c.out;
    c = VkeyCtl(host.pid(), "insert 7");
    EXPECT_EQ(c.rc, 1) << c.out;
    EXPECT_NE(c.out.find("no key is described for slot 7"), std::string::npos) << c.out;
    EXPECT_EQ(host.Value("GetUsbkeyState"), "3");
    EXPECT_EQ(host.Value("GetUsbkeySN"), "\"KIT-SWAPPED-0002\"");

    c = VkeyCtl(host.pid(), "status");
    EXPECT_EQ(c.rc, 0) << c.out;
    EXPECT_NE(c.out.find("slot 1: in, serial \"KIT-SWAPPED-0002\""), std::string::npos) << c.out;
}

TEST(RemoteControl, TheKeyFileGivesTheRunningHostItsLatencies) {
    KeyFiles files;
    files.Use(files.Write(L"slow.key", std::string(kKitKey) + "latency C_FindObjects 300\n"));
    const std::string fast = files.Write(L"fast.key", "token 0\nserial KIT-FAST-0003\n");
    KitHostProcess host;
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.Value("GetUsbkeyState"), "3");
    Ctl c = VkeyCtl(host.pid(), "status");
    EXPECT_EQ(c.rc, 0) << c.out;
    EXPECT_NE(c.out.find("latency C_FindObjects 300 ms"), std::string::npos) << c.out;
    // A file swapped in decides the latencies as the file read at start did.
    c = VkeyCtl(host.pid(), "swap " + fast);
    EXPECT_EQ(c.rc, 0) << c.out;
    EXPECT_EQ(c.out.find("latency"), std::string::npos) << c.out;
}

TEST(RemoteControl, ControlsSentAtOnceAreEachAnswered) {
    // A developer's shell and a test, or a status of every process while
    // another control plugs a key in: each opens the process's mailslot at
    // the same time, and none may be turned away by another's open handle.
    KeyFiles files;
    files.Use(files.Write(L"kit.key", kKitKey));
    KitHostProcess host;
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.Value("GetUsbkeyState"), "3");
    std::vector<Ctl> results(8);
    std::vector<std::thread> controls;
    for (Ctl& r : results) controls.emplace_back([&r, &host] { r = VkeyCtl(host.pid(), "status"); });
    for (std::thread& t : controls) t.join();
    for (const Ctl& c : results) EXPECT_EQ(c.rc, 0) << c.out;
}

namespace {

// A mailslot of this test's own, to be named as a request's reply slot.
class OwnMailslot {
public:
    explicit OwnMailslot(const std::string& name)
        : m_name(name), m_slot(CreateMailslotA(name.c_str(), kRemoteMessageMax, 0, nullptr)) {}
    ~OwnMailslot() {
        if (m_slot != INVALID_HANDLE_VALUE) CloseHandle(m_slot);
    }
    bool ok() const { return m_slot != INVALID_HANDLE_VALUE; }
    const std::string& name() const { return m_name; }
    DWORD Waiting() const {
        DWORD next = 0, count = 0;
        return GetMailslotInfo(m_slot, nullptr, &next, &count, nullptr) ? count : 0;
    }

private:
    std::string m_name;
    HANDLE m_slot;
};

bool SendControl(DWORD pid, const std::string& message) {
    const std::string control = kRemoteControlPrefix + std::to_string(pid);
    HANDLE slot = CreateFileA(control.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (slot == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL sent = WriteFile(slot, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    CloseHandle(slot);
    return sent && written == message.size();
}

}  // namespace

TEST(RemoteControl, AnswersOnlyToAReplySlotOfTheControlsOwnForm) {
    // The module writes nowhere but to the control's reply slots, whatever a
    // request names. Requests are handled in the order they arrive: once the
    // second is answered, the first has been handled too.
    KeyFiles files;
    files.Use(files.Write(L"kit.key", kKitKey));
    KitHostProcess host;
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.Value("GetUsbkeyState"), "3");
    const std::string pid = std::to_string(GetCurrentProcessId());
    OwnMailslot foreign("\\\\.\\mailslot\\QRBankKitForeign\\" + pid);
    OwnMailslot reply(kRemoteReplyPrefix + std::string("kit-") + pid);
    ASSERT_TRUE(foreign.ok() && reply.ok());
    ASSERT_TRUE(SendControl(host.pid(), foreign.name() + "\nstatus\n"));
    ASSERT_TRUE(SendControl(host.pid(), reply.name() + "\nstatus\n"));
    host.Value("GetUsbkeyState");  // a slot count reads the control mailslot
    EXPECT_TRUE(WaitUntil([&] { return reply.Waiting() == 1; })) << "the control's own reply slot is answered";
    EXPECT_EQ(foreign.Waiting(), 0u) << "an answer went to a mailslot of another name";
}

TEST(RemoteControl, AProcessWithoutAVirtualKeyDoesNotAnswer) {
    // This process has the module, but not initialised: no control mailslot.
    const Ctl c = VkeyCtl(GetCurrentProcessId(), "status");
    EXPECT_EQ(c.rc, 4) << c.out;
    EXPECT_EQ(VkeyCtl(GetCurrentProcessId(), "shake 0").rc, 2) << "unknown command: usage";
}

// A page sees a certificate filed as PEM as it sees the DER it encodes.
TEST(HostKeyFile, APemCertificateIsSeenAsItsDer) {
    KeyFiles files;
    const std::wstring exeDir = ExeDir();
    std::string dir(exeDir.begin(), exeDir.end());
    std::replace(dir.begin(), dir.end(), '\\', '/');  // a quoted text reads \ as an escape
    std::vector<std::string> seen[2];
    const std::string certificates[2] = {dir + "/fixtures/sm2-sign.der", dir + "/vkey-pem/sm2-sign.pem"};
    for (int i = 0; i < 2; ++i) {
        files.Use(files.Write(L"cert.key", "token 0\nserial KIT-PEM\ncertificate \"" + certificates[i] + "\"\n"));
        KitHostProcess host;
        ASSERT_TRUE(host.started());
        ASSERT_EQ(host.Value("GetUsbkeyState"), "3");
        for (const char* method : {"GetCertSn", "GetCertDN", "GetCertEndDate"}) seen[i].push_back(host.Value(method));
    }
    EXPECT_NE(seen[0][0], "\"\"") << "the DER certificate is not seen";
    EXPECT_EQ(seen[1], seen[0]);
}

// What the page runner refuses, a browser's host refuses too: no half key.
TEST(HostKeyFile, AMalformedFileGivesNoKeyAtAll) {
    KeyFiles files;
    files.Use(files.Write(L"cut.key", "token 0\nserial K\npin 123456\nmemory 1 2 3\n"));
    KitHostProcess host;
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Value("GetUsbkeyState"), "2");
    EXPECT_EQ(host.Value("GetUsbkeySN"), "\"\"");
}
