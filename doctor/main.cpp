// A support desk's diagnosis of a machine: whether the key's Cryptoki module
// loads, whether the middleware is installed, which Windows this is, the
// versions, the keys present with their PIN state, the first network adapter
// and the browser bridge (native host registrations, the host's hello), each
// finding with the next step. It uses the key operations no script method
// reaches.
//
//   qrbdoctor.exe [PLUGIN.dll]      (default: npTVAPIForQRBank.dll beside it)
//
// Exit code: 0 nothing needs doing, 1 at least one finding the customer or
// support must act on (each printed with "What to do"), 2 the diagnosis
// could not run (wrong arguments, or its report could not be written).
#include <cstdio>
#include <string>

#include "doctor/advice.h"
#include "doctor/bridge_report.h"
#include "doctor/cert_view.h"
#include "doctor/key_file.h"
#include "facade/pellomar_win32_impl.h"
#include "host/host_operations.h"
#include "host/os_version.h"
#include "text/text_convert.h"
#include "token/token.h"

namespace {

std::string U8(const std::wstring& w) { return ToMultiByte(w, CP_UTF8); }

std::wstring BesideSelf(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

void Module(CPellomarWin32Impl& key) {
    uint32_t loaded = 0, status = 0;
    const bool usable = key.GetModuleLoaded(&loaded) == 1;
    key.GetModuleStatus(&status);
    if (usable)
        std::printf("Cryptoki module:      QRBankHalvorkey7K.dll loaded and initialised\n");
    else if (status & kStatusModuleFileLoaded)
        std::printf("Cryptoki module:      QRBankHalvorkey7K.dll loaded but refused (no auxiliary "
                    "table, or C_Initialize failed)\n");
    else
        std::printf("Cryptoki module:      QRBankHalvorkey7K.dll not found\n");
    if (!usable)
        PrintNextStep({"", "reinstall the key's middleware (Halvorkey 7200): it brings the key's "
                           "Cryptoki module."});
}

// A virtual key (development machines) that refused its key description
// has no key at all; say why, as the page runner does.
void KeyFile() {
    const KeyFileState state = VirtualKeyFileState();
    if (!state.virtualKey) return;
    if (state.line == 0) {
        std::printf("Virtual key file:     read\n");
        return;
    }
    std::printf("Virtual key file:     refused, %s\n", state.why.c_str());
    PrintNextStep({"", state.line < 0
                           ? "set QRB_VKEY_FILE to an existing key file (or put "
                             "QRBankHalvorkey7K.key beside the module), then restart the program."
                           : "correct that line of the key file (the README lists its settings), "
                             "then restart the program or swap it in with vkeyctl."});
}

void Pin(const TokenRecord& token) {
    CK_FLAGS flags = 0;
    if (CToken::Instance()->GetTokenFlags(token.serialNumber, &flags) != 0) {
        std::printf("    PIN: state not readable\n");
        return;
    }
    const Finding pin = PinFinding(flags);
    std::printf("    PIN: %s\n", pin.what.c_str());
    PrintNextStep(pin, "    ");
}

void Keys(CPellomarWin32Impl& key) {
    uint32_t count = 0;
    key.GetUsbkeyState(&count);
    std::printf("Keys present:         %u\n", count);
    uint32_t loaded = 0;
    if (key.GetModuleLoaded(&loaded) == 1) PrintNextStep(KeysFinding(count));
    // What the certificate methods see of the one key present.
    std::list<CertSight> sights;
    const bool seen = count == 1 && CToken::Instance()->GetCertSights(sights) == 0;
    // The table the presence monitor keeps, one key at a time (the joined
    // list cannot be split: subjects contain commas themselves).
    for (const TokenRecord& token : CToken::Instance()->Tokens()) {
        int32_t info = -1;
        key.GetUsbkeyInfoBySN(ToMultiByte(token.serialNumber, CP_ACP).c_str(), &info);
        std::printf("  key \"%s\" (label \"%s\", slot %lu, number %d)\n", U8(token.serialNumber).c_str(),
                    U8(token.label).c_str(), static_cast<unsigned long>(token.slotId), info);
        Pin(token);
        for (const CertRecord& cert : token.certificates) {
            std::printf("    certificate \"%s\": %s, serial %s, valid %s to %s\n",
                        U8(cert.displayName).c_str(), U8(cert.subject).c_str(),
                        U8(cert.serialHex).c_str(), U8(cert.notBefore).c_str(),
                        U8(cert.notAfter).c_str());
            std::printf("      %s\n", PageView(cert, seen ? &sights : nullptr).c_str());
        }
        if (seen && !token.certificates.empty() && !PagesSeeACertificate(sights))
            PrintNextStep({"", "the bank's pages find no certificate on this key: the bank must "
                               "issue one of a kind its pages use (SM2, or RSA of 1024 or 2048 "
                               "bits)."},
                          "    ");
    }
    std::wstring names;
    key.GetCertNameList(names);
    uint32_t certs = 0;
    key.GetCertCount(&certs);
    int32_t has = 0;
    key.HasCert("", &has);
    std::printf("Certificate names:    %s (%u in all%s)\n", names.empty() ? "none" : U8(names).c_str(),
                certs, has == 0 ? "" : ", no key holds a certificate");
}

int Diagnose(const std::wstring& plugin) {
    CPellomarWin32Impl key;
    std::printf("QRBank UKey plug-in diagnosis\n\n");
    Module(key);
    KeyFile();
    int code = 0;
    key.CheckInstallation(&code);
    const Finding installation = InstallationFinding(code);
    std::printf("Installation check:   %d, %s\n", code, installation.what.c_str());
    PrintNextStep(installation);
    OSVersion os;
    std::printf("Windows:              %s, %s (kind %d, %s%s)\n", U8(os.m_name).c_str(),
                U8(os.m_version).c_str(), os.m_kind, os.m_is64Bit ? "x64" : "x86",
                os.m_remoteSession ? ", remote session" : "");
    const std::wstring pluginVersion = FileProductVersion(plugin);
    std::printf("Plug-in version:      %s\n",
                pluginVersion.empty() ? "plug-in file not found" : U8(pluginVersion).c_str());
    if (pluginVersion.empty())
        PrintNextStep({"", "install the UKey plug-in package (or name the plug-in file as this "
                           "program's argument)."});
    std::wstring text;
    key.GetMiddlewareVersion(text);
    std::printf("Middleware version:   %s\n", text.empty() ? "not installed" : U8(text).c_str());
    Keys(key);
    key.GetMacAddress(text);
    std::printf("First adapter:        %s\n", text.empty() ? "none" : U8(text).c_str());
    CToken::Shutdown(false);
    ReportBridge(BesideSelf(L"qrbank_ukey_host.exe"));
    // A report that did not reach its reader is no diagnosis.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kDoctorCouldNotRun;
    return FindingsToActOn() ? kDoctorFindings : kDoctorNothingToDo;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: qrbdoctor.exe [PLUGIN.dll]\n");
        return kDoctorCouldNotRun;
    }
    try {
        return Diagnose(argc > 1 ? argv[1] : BesideSelf(L"npTVAPIForQRBank.dll"));
    } catch (...) {
        return kDoctorCouldNotRun;  // out of memory on the way
    }
}
