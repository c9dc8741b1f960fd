// Benchmarks of the plug-in against the key's own cost: each case runs the
// plug-in path (script calls through invoke) and the raw path (the Cryptoki
// calls it needs, made directly on the same virtual key) alternately in one
// process, and prints medians and "ratio NAME plug-in/raw". Each case first
// checks the answers of both paths once (a path that fails fast would look
// cheap); a wrong answer is reported and makes the exit code 1.
//
//   bench.exe [CASE...]        cases: state certdn verify firstop growth
//                              insert idle memory (default: all)
#include <windows.h>
#include <psapi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "npapihost/child_process.h"
#include "npapihost/page.h"
#include "bench/clock.h"
#include "token/cryptoki.h"
#include "vkey/vkey_control.h"

using namespace npapihost;

namespace {

using bench::Median;
using bench::Now;

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

std::string Dir() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string d(path);
    return d.substr(0, d.find_last_of("\\/"));
}

void Describe(const std::string& text) {
    char error[256] = {};
    if (VK_Describe(text.c_str(), (Dir() + "/fixtures").c_str(), 1, error, sizeof(error)) != 0)
        std::fprintf(stderr, "bench: key description: %s\n", error);
}

std::string Certificates(int n) {
    static const char* kinds[] = {"certificate sm2-sign.der id=11\n", "certificate sm2-enc.der id=12\n",
                                  "certificate rsa2048.der id=21\npublic-key id=21 modulus=rsa2048.modulus\n",
                                  "certificate rsa1024.der id=22\npublic-key id=22 modulus=rsa1024.modulus\n"};
    std::string text;
    for (int i = 0; i < n; ++i) text += kinds[i % 4];
    return text;
}

const std::string kKeyHead = "token 0\nserial BENCH-0001\npin 123456\n";

// The page, with calls prepared as a script engine makes them.
struct Page : OpenPage {
    // What script saw, in npapihost's form ("int 3", "string(4) \"01a2\"").
    std::string Call(const char* method, const std::vector<NPVariant>& args = {}) {
        return OpenPage::Call(method, args);
    }
    // As a script engine calls: the identifier resolved once, the arguments
    // and the result on the stack.
    std::function<void()> Prepared(const char* method, std::vector<NPVariant> args = {}) {
        NPIdentifier id = Browser::Get().Identifier(method);
        NPObject* o = object;
        return [o, id, args] {
            NPVariant result;
            result.type = NPVariantType_Void;
            if (o->_class->invoke(o, id, args.empty() ? nullptr : args.data(),
                                  static_cast<uint32_t>(args.size()), &result))
                Browser::Get().ReleaseVariant(&result);
        };
    }
};

int g_wrongAnswers = 0;

// One answer of a path, checked before it is timed.
void Check(const char* name, const char* path, bool ok, const std::string& seen) {
    if (ok) return;
    ++g_wrongAnswers;
    std::fprintf(stderr, "bench: %s: the %s path answered %s\n", name, path, seen.c_str());
}

std::string Text(const std::string& s) { return "string(" + std::to_string(s.size()) + ") \"" + s + "\""; }

std::string Utf8(const std::wstring& w) {
    char out[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out, sizeof(out), nullptr, nullptr);
    return out;
}

CK_FUNCTION_LIST* Functions() {
    CK_FUNCTION_LIST* f = nullptr;
    C_GetFunctionList(&f);
    return f;
}

// Alternates the two paths `reps` times; prints medians and the ratio.
void Compare(const char* name, int reps, const std::function<void()>& plugin,
             const std::function<void()>& raw) {
    std::vector<double> p, r;
    for (int i = 0; i < 20; ++i) {  // warm both
        plugin();
        raw();
    }
    for (int i = 0; i < reps; ++i) {
        double t = Now();
        plugin();
        p.push_back(Now() - t);
        t = Now();
        raw();
        r.push_back(Now() - t);
    }
    const double mp = Median(p), mr = Median(r);
    std::printf("case %-8s plug-in %9.1f us   raw %9.1f us\n", name, mp, mr);
    std::printf("ratio %s %.3f\n", name, mr > 0 ? mp / mr : 0);
    std::fflush(stdout);
}

// The next certificate object of a search, decoded; null at the end.
PCCERT_CONTEXT NextCertificate(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* object) {
    CK_ULONG count = 0;
    if (f->C_FindObjects(session, object, 1, &count) != CKR_OK || count != 1) return nullptr;
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    f->C_GetAttributeValue(session, *object, &value, 1);
    std::vector<unsigned char> der(value.ulValueLen);
    value.pValue = der.data();
    f->C_GetAttributeValue(session, *object, &value, 1);
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                        (DWORD)der.size());
}

// The Cryptoki sequence GetCertDN needs, and the subject of the one returned.
std::wstring RawCertDN(CK_FUNCTION_LIST* f) {
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 1;
    f->C_GetSlotList(CK_TRUE, &slot, &n);
    CK_SESSION_HANDLE session = 0;
    f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    CK_BBOOL yes = CK_TRUE;
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE, keyClass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE search[] = {{CKA_TOKEN, &yes, 1}, {CKA_CLASS, &certClass, sizeof(certClass)}};
    f->C_FindObjectsInit(session, search, 2);
    std::vector<PCCERT_CONTEXT> decoded;
    for (;;) {
        CK_OBJECT_HANDLE object = 0;
        PCCERT_CONTEXT cert = NextCertificate(f, session, &object);
        if (!cert) break;
        decoded.push_back(cert);
        if (std::strncmp(cert->pCertInfo->SignatureAlgorithm.pszObjId, "1.2.156.10197.1.501", 19) == 0)
            continue;
        // The public key with the certificate's CKA_ID, in a session of its own.
        CK_SESSION_HANDLE keySession = 0;
        f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &keySession);
        CK_ATTRIBUTE id = {CKA_ID, nullptr, 0};
        f->C_GetAttributeValue(keySession, object, &id, 1);
        std::vector<unsigned char> idBytes(id.ulValueLen + 1);
        id.pValue = idBytes.data();
        f->C_GetAttributeValue(keySession, object, &id, 1);
        CK_ATTRIBUTE keySearch[] = {{CKA_TOKEN, &yes, 1},
                                    {CKA_CLASS, &keyClass, sizeof(keyClass)},
                                    {CKA_ID, idBytes.data(), id.ulValueLen}};
        f->C_FindObjectsInit(keySession, keySearch, 3);
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        f->C_FindObjects(keySession, &key, 1, &found);
        CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
        if (found) f->C_GetAttributeValue(keySession, key, &modulus, 1);
        f->C_FindObjectsFinal(keySession);
        f->C_CloseSession(keySession);
    }
    f->C_FindObjectsFinal(session);
    f->C_CloseSession(session);
    wchar_t subject[512] = {};
    if (!decoded.empty())
        CertNameToStrW(X509_ASN_ENCODING, &decoded.front()->pCertInfo->Subject,
                       CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, subject, 512);
    for (PCCERT_CONTEXT c : decoded) CertFreeCertificateContext(c);
    return subject;
}

// GetCertDN's answer checked against the subject the raw path read.
void CheckCertDN(const char* name, Page& page, CK_FUNCTION_LIST* f) {
    const std::string raw = Utf8(RawCertDN(f));
    Check(name, "raw", raw.compare(0, 3, "CN=") == 0, raw);
    const std::string seen = page.Call("GetCertDN");
    Check(name, "plug-in", !raw.empty() && seen == Text(raw), seen);
}

// Slots holding a token, as GetUsbkeyState counts them.
CK_ULONG RawKeyCount(CK_FUNCTION_LIST* f) {
    CK_ULONG n = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n > 8) return 0;
    CK_SLOT_ID slots[8];
    return f->C_GetSlotList(CK_TRUE, slots, &n) == CKR_OK ? n : 0;
}

void CaseState(Page& page) {
    CK_FUNCTION_LIST* f = Functions();
    const CK_ULONG keys = RawKeyCount(f);
    Check("state", "raw", keys == 1, std::to_string(keys) + " keys");
    const std::string seen = page.Call("GetUsbkeyState");
    Check("state", "plug-in", seen == "int 3", seen);
    Compare("state", 3000, page.Prepared("GetUsbkeyState"), [&] { RawKeyCount(f); });
}

void CaseCertDN(Page& page) {
    CK_FUNCTION_LIST* f = Functions();
    CheckCertDN("certdn", page, f);
    Compare("certdn", 800, page.Prepared("GetCertDN"), [&] { RawCertDN(f); });
}

void CaseVerify(Page& page) {
    CK_FUNCTION_LIST* f = Functions();
    const std::string pin = "123456";
    CK_SESSION_HANDLE previous = 0;
    auto raw = [&] {
        CK_SESSION_HANDLE session = 0;
        f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        f->C_Logout(session);
        const CK_RV rv = f->C_Login(session, CKU_USER, (unsigned char*)pin.data(), (CK_ULONG)pin.size());
        if (previous) f->C_CloseSession(previous);  // as the plug-in keeps one
        previous = session;
        return rv;
    };
    const CK_RV rv = raw();
    Check("verify", "raw", rv == CKR_OK, "rv " + std::to_string(rv));
    const std::string seen = page.Call("VeryfyUserPin", {StringValue(pin)});
    Check("verify", "plug-in", seen == "bool true", seen);
    Compare("verify", 2000, page.Prepared("VeryfyUserPin", {StringValue(pin)}), [&] { raw(); });
    if (previous) f->C_CloseSession(previous);
}

void CaseGrowth(Page& page) {
    CK_FUNCTION_LIST* f = Functions();
    std::printf("growth certificates  plug-in_us    raw_us   ratio\n");
    for (int n : {1, 4, 16, 64}) {
        Describe(kKeyHead + Certificates(n));
        CheckCertDN("growth", page, f);
        std::vector<double> p, r;
        for (int i = 0; i < 200; ++i) {
            double t = Now();
            page.Call("GetCertDN");
            p.push_back(Now() - t);
            t = Now();
            RawCertDN(f);
            r.push_back(Now() - t);
        }
        std::printf("growth %12d %11.1f %9.1f %7.3f\n", n, Median(p), Median(r), Median(p) / Median(r));
    }
    Describe(kKeyHead + Certificates(4));
}

void CaseInsert(Page& page) {
    std::mt19937 random(5);
    std::vector<double> latency;
    const std::string serial = "BENCH-0001      ";
    for (int i = 0; i < 100; ++i) {
        VK_RemoveToken(0);
        // The removal has reached the token table once the monitor took it.
        while (VK_PendingEvents() != 0) Sleep(1);
        Sleep(random() % 150);  // a random moment within the poll period
        const double t = Now();
        VK_InsertToken(0);
        for (;;) {
            CallResult r = Invoke(page.object, "GetUsbkeySN");
            const bool seen = r.ok && serial == r.value.value.stringValue.UTF8Characters;
            if (r.ok) r.Release();
            if (seen) break;
            Sleep(1);
        }
        latency.push_back((Now() - t) / 1000.0);
    }
    std::printf("insert median %.1f ms  p99 %.1f ms\n", Median(latency), Percentile(latency, 0.99));
}

void CaseIdle(Page& page) {
    const std::string seen = page.Call("GetUsbkeyState");  // the monitor runs
    Check("idle", "plug-in", seen == "int 3", seen);
    FILETIME c, e, k0, u0, k1, u1;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k0, &u0);
    const double t = Now();
    Sleep(10000);  // long enough for the 15.6 ms accounting tick
    const double elapsed = Now() - t;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k1, &u1);
    auto ticks = [](const FILETIME& f) { return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    const double cpu = (ticks(k1) - ticks(k0) + ticks(u1) - ticks(u0)) / 10.0;  // microseconds
    std::printf("idle %.3f %% of one core\n", 100.0 * cpu / elapsed);
}

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX pmc = {};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc));
    // Wine leaves PrivateUsage at 0; the committed private bytes are the
    // pagefile figure there, as on Windows.
    return pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
}

void CaseMemory(Page& page) {
    const std::string pin = "123456", kind = "RSA2048";
    const std::string sn = page.Call("GetCertSnNew", {StringValue(kind)});
    Check("memory", "plug-in", sn == Text("2048"), sn);
    const std::string verified = page.Call("VeryfyUserPin", {StringValue(pin)});
    Check("memory", "plug-in", verified == "bool true", verified);
    for (int i = 0; i < 2000; ++i) page.Call("GetCertSnNew", {StringValue(kind)});  // warm
    const size_t before = PrivateBytes();
    const char* methods[] = {"GetUsbkeyState", "GetUsbkeySN", "GetCertDN", "GetCertSn",
                             "GetCertEndDate", "GetCtrlVersion", "Uninst"};
    for (int i = 0; i < 100000; ++i) {
        if (i % 10 == 0)
            page.Call("VeryfyUserPin", {StringValue(pin)});
        else if (i % 10 == 1)
            page.Call("GetCertSnNew", {StringValue(kind)});
        else
            page.Call(methods[i % 7]);
    }
    const size_t after = PrivateBytes();
    std::printf("memory before %zu KiB  after %zu KiB  growth %lld KiB\n", before / 1024, after / 1024,
                (static_cast<long long>(after) - static_cast<long long>(before)) / 1024);
}

// What the plug-in forms for each certificate when it enumerates a key: the
// display name, the subject, the serial number in hex and both validity
// dates in local time. The raw path does the same work.
std::wstring LocalDate(const FILETIME& utc) {
    SYSTEMTIME st = {}, local = {};
    if (!FileTimeToSystemTime(&utc, &st) || !SystemTimeToTzSpecificLocalTime(nullptr, &st, &local))
        return std::wstring();
    wchar_t text[32];
    swprintf(text, 32, L"%04d%02d%02d%02d%02d%02d", local.wYear, local.wMonth, local.wDay, local.wHour,
             local.wMinute, local.wSecond);
    return text;
}

struct CertTexts {
    std::wstring name, subject, serial, notBefore, notAfter;
};

CertTexts FormTexts(PCCERT_CONTEXT cert) {
    CertTexts t;
    wchar_t text[512] = {};
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 512);
    t.name = text;
    CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject,
                   CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, text, 512);
    t.subject = text;
    const CRYPT_INTEGER_BLOB& serial = cert->pCertInfo->SerialNumber;
    for (DWORD i = serial.cbData; i > 0; --i) {
        wchar_t hex[3];
        swprintf(hex, 3, L"%02x", serial.pbData[i - 1]);
        t.serial += hex;
    }
    t.notBefore = LocalDate(cert->pCertInfo->NotBefore);
    t.notAfter = LocalDate(cert->pCertInfo->NotAfter);
    return t;
}

// One first key operation in this fresh process; prints its time, and
// answers 0 when the operation gave what it should (one key, whose four
// certificates were read with their texts), 5 otherwise.
int FirstOp(bool plugin) {
    VK_Reset();
    Describe(kKeyHead + Certificates(4));
    if (plugin) {
        // The browser has loaded the plug-in and made its object; the first
        // key operation loads and initialises the module, starts the
        // monitor and enumerates the keys with their certificates.
        Page page;
        if (!page.Open()) return 1;
        const double t = Now();
        const std::string state = page.Call("GetUsbkeyState");
        std::printf("%.1f\n", Now() - t);
        const bool ok = state == "int 3" && page.Call("GetUsbkeySN") == Text("BENCH-0001      ");
        page.Close();
        return ok ? 0 : 5;
    }
    // Load, initialise, enumerate with certificates and their texts, as the
    // plug-in does.
    const double t = Now();
    HMODULE module = LoadLibraryW(L"QRBankHalvorkey7K.dll");
    auto getList = reinterpret_cast<C_GetFunctionListFunc>(reinterpret_cast<void*>(GetProcAddress(module, "C_GetFunctionList")));
    auto getAux = reinterpret_cast<E_GetAuxFunctionListFunc>(reinterpret_cast<void*>(GetProcAddress(module, "E_GetAuxFunctionList")));
    CK_FUNCTION_LIST* f = nullptr;
    AUX_FUNCTION_LIST* aux = nullptr;
    getList(&f);
    getAux(&aux);
    f->C_Initialize(nullptr);
    CK_ULONG n = 0;
    f->C_GetSlotList(CK_TRUE, nullptr, &n);
    std::vector<CK_SLOT_ID> slots(n);
    f->C_GetSlotList(CK_TRUE, slots.data(), &n);
    std::vector<CertTexts> texts;
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info;
        f->C_GetTokenInfo(slot, &info);
        CK_SESSION_HANDLE session = 0;
        f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &certClass, sizeof(certClass)}, {CKA_TOKEN, &yes, 1}};
        f->C_FindObjectsInit(session, search, 2);
        CK_OBJECT_HANDLE object = 0;
        while (PCCERT_CONTEXT cert = NextCertificate(f, session, &object)) {
            texts.push_back(FormTexts(cert));
            CertFreeCertificateContext(cert);
        }
        f->C_FindObjectsFinal(session);
        f->C_CloseSession(session);
    }
    std::printf("%.1f\n", Now() - t);
    f->C_Finalize(nullptr);
    bool ok = n == 1 && texts.size() == 4;
    for (const CertTexts& c : texts)
        ok = ok && c.name == L"Test User" && c.subject.compare(0, 3, L"CN=") == 0 && !c.serial.empty() &&
             c.notBefore.size() == 14 && c.notAfter.size() == 14;
    return ok ? 0 : 5;
}

double RunFirstOp(const wchar_t* mode) {
    std::string out;
    const int code = RunProgram(BesideExecutable(L"bench.exe"), mode, &out, std::wstring(), INFINITE);
    Check("firstop", wcsstr(mode, L"plugin") ? "plug-in" : "raw", code == 0,
          "exit code " + std::to_string(code));
    return atof(out.c_str());
}

void CaseFirstOp() {
    std::vector<double> p, r;
    for (int i = 0; i < 15; ++i) {
        p.push_back(RunFirstOp(L"--firstop-plugin"));
        r.push_back(RunFirstOp(L"--firstop-raw"));
    }
    std::printf("case %-8s plug-in %9.1f us   raw %9.1f us\n", "firstop", Median(p), Median(r));
    std::printf("ratio firstop %.3f\n", Median(p) / Median(r));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && wcscmp(argv[1], L"--firstop-plugin") == 0) return FirstOp(true);
    if (argc > 1 && wcscmp(argv[1], L"--firstop-raw") == 0) return FirstOp(false);
    std::vector<std::wstring> cases;
    for (int i = 1; i < argc; ++i) cases.push_back(argv[i]);
    auto wanted = [&](const wchar_t* name) {
        return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
    };
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    std::printf("cores %lu\n", si.dwNumberOfProcessors);
    VK_Reset();
    Describe(kKeyHead + Certificates(4));
    VK_SetSessionLimit(64);
    Page page;
    if (!page.Open()) {
        std::fprintf(stderr, "bench: the plug-in does not load\n");
        return 1;
    }
    const std::string serial = page.Call("GetUsbkeySN");
    Check("serial", "plug-in", serial == Text("BENCH-0001      "), serial);
    if (wanted(L"state")) CaseState(page);
    if (wanted(L"certdn")) CaseCertDN(page);
    if (wanted(L"verify")) CaseVerify(page);
    if (wanted(L"growth")) CaseGrowth(page);
    if (wanted(L"insert")) CaseInsert(page);
    if (wanted(L"idle")) CaseIdle(page);
    if (wanted(L"memory")) CaseMemory(page);
    page.Close();
    if (wanted(L"firstop")) CaseFirstOp();
    if (g_wrongAnswers) std::fprintf(stderr, "bench: %d wrong answers\n", g_wrongAnswers);
    return g_wrongAnswers ? 1 : 0;
}
