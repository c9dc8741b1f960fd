/*
 * Prints the browser bridge's section of the report. ReportRegistrations writes a block for each
 * browser and hands back the first host found in order; ReportBridge falls back on the host beside
 * this program, and ReportHost starts the chosen one and words its answer. Steps go out through
 * PrintNextStep, whose count main turns into the exit code, so a step printed another way would
 * not be counted.
 */
#include "doctor/bridge_report.h"

#include <windows.h>

#include <cstdio>

#include "doctor/bridge_registration.h"
#include "doctor/host_handshake.h"
#include "text/text_convert.h"

#if !defined(QRB_CHROME_WEB_STORE_ID) || !defined(QRB_EDGE_ADDONS_ID) || \
    !defined(QRB_DEVELOPMENT_EXTENSION_ID) || !defined(QRB_FIREFOX_EXTENSION_ID)
#error the extension ids must be set by the build (bridge/manifests/extension-ids.cmake)
#endif

namespace {

const char kHostName[] = "com.qrbank.ukey";
const char kProtocolMajor[] = "1";

std::string U8(const std::wstring& w) { return ToMultiByte(w, CP_UTF8); }

void Label(const std::string& label) {
    // Pads to 22 columns, the width of the labels main prints: "Chrome host:" has 12 characters
    // and gets 10 spaces.
    std::string padded = label + ":";
    while (padded.size() < 22) padded += ' ';
    std::printf("%s", padded.c_str());
}

std::wstring ReportRegistrations() {
    std::wstring usableHost;
    for (const BrowserHostKey& key : BrowserHostKeys({QRB_CHROME_WEB_STORE_ID, QRB_EDGE_ADDONS_ID,
                                                       QRB_DEVELOPMENT_EXTENSION_ID, QRB_FIREFOX_EXTENSION_ID})) {
        const Registration r = CheckRegistration(key, kHostName);
        Label(std::string(key.browser) + " host");
        if (r.where.empty()) {
            std::printf("not registered\n");
        } else if (r.findings.empty()) {
            std::printf("in order: %s -> %s, host %s\n", r.where.c_str(), U8(r.manifest).c_str(),
                        U8(r.hostPath).c_str());
            // Only the first host in order is kept and later started. Notes do not count against
            // it, so it may be a per-user host that hides the installed one.
            if (usableHost.empty()) usableHost = r.hostPath;
        } else {
            std::printf("%s -> %s\n", r.where.c_str(), U8(r.manifest).c_str());
        }
        for (const Finding& f : r.findings) {
            // Without a where the sole finding is "not registered", already printed beside the
            // label, so just its step follows.
            if (!r.where.empty()) std::printf("  %s\n", f.what.c_str());
            PrintNextStep(f);
        }
        for (const Finding& note : r.notes) {
            std::printf("  %s\n", note.what.c_str());
            PrintNextStep(note);
        }
    }
    return usableHost;
}

void ReportHost(const std::wstring& host) {
    Label("Native host");
    const HostHello hello = AskHostHello(host);
    const std::string program = U8(host);
    // Each outcome but Answered prints one line and one step and returns. The findings passed on
    // have an empty what, because their text has just been printed.
    switch (hello.outcome) {
        case HostHello::NotStarted:
            std::printf("%s could not be started\n", program.c_str());
            PrintNextStep({"", "repair the UKey plug-in's installation (its installer's \"Native "
                               "messaging host\" feature)."});
            return;
        case HostHello::NoAnswer:
            std::printf("%s started but gave no answer\n", program.c_str());
            PrintNextStep({"", "repair the UKey plug-in's installation; if it stays, send this "
                               "output to the bank's support."});
            return;
        case HostHello::TooOld:
            std::printf("host too old: %s answers no hello (\"%s\")\n", program.c_str(),
                        hello.error.c_str());
            PrintNextStep({"", "install the current UKey package: the extension needs a host that "
                               "answers hello."});
            return;
        case HostHello::Malformed:
            std::printf("%s answered something that is no hello answer\n", program.c_str());
            PrintNextStep({"", "install the current UKey package."});
            return;
        case HostHello::Answered:
            break;
    }
    std::printf("%s answers: protocol %s, host %s, plug-in %s%s\n", program.c_str(),
                hello.protocol.c_str(), hello.host.c_str(),
                hello.plugin.empty() ? "missing" : hello.plugin.c_str(),
                hello.pluginLoaded ? " loaded" : " not loaded");
    if (!hello.problem.empty()) std::printf("  problem: %s\n", hello.problem.c_str());
    // Compares the text before the first dot: 1.4 gives 1 and passes, 10.2 gives 10 and fails, and
    // an empty protocol fails too. A mismatch hides the plug-in's step, so at most one step is
    // printed here.
    if (hello.protocol.substr(0, hello.protocol.find('.')) != kProtocolMajor)
        PrintNextStep({"", "install the UKey package that matches the extension (protocol 1.x)."});
    else if (!hello.pluginLoaded)
        PrintNextStep({"", "repair the UKey plug-in's installation: npTVAPIForQRBank.dll must lie "
                           "beside the host."});
}

}  // namespace

void ReportBridge(const std::wstring& hostBesideSelf) {
    std::printf("\nBrowser bridge\n");
    std::wstring host = ReportRegistrations();
    if (host.empty()) {
        // No step is printed here: this point is reached only when each browser's registration had
        // a finding, and those have printed theirs.
        if (GetFileAttributesW(hostBesideSelf.c_str()) == INVALID_FILE_ATTRIBUTES) {
            Label("Native host");
            std::printf("none registered, none beside this program\n");
            return;
        }
        host = hostBesideSelf;
    }
    ReportHost(host);
}
