/*
 * Turns diagnosis results into findings: a text saying what was found and one saying what to do,
 * the latter empty when nothing is needed. Separate functions choose the finding for an
 * installation code, a number of keys and a token's PIN flags. PrintNextStep prints the advice and
 * counts it; FindingsToActOn returns that count, which runs on for the whole process and is never
 * reset.
 */
#include "doctor/advice.h"

#include <cstdio>

Finding InstallationFinding(int code) {
    switch (code) {
        case kInstallationInOrder: return {"the middleware is installed and in order", ""};
        case kInstallationFileMissing:
            return {"a file of the middleware is missing",
                    "reinstall the key's middleware (Halvorkey 7200) from the bank's download page, "
                    "then run this diagnosis again."};
        case kInstallationCspUnregistered:
            return {"the middleware's cryptographic provider is not registered as expected",
                    "reinstall the key's middleware as an administrator: its installer registers "
                    "the provider with Windows."};
        case kInstallationCspImagePath:
            return {"the provider's image path is not the provider DLL in the system directory",
                    "another program has changed the provider's registration: reinstall the key's "
                    "middleware as an administrator."};
        case kInstallationCertRegStopped:
            return {"the certificate-registration program is not running",
                    "log off and on again (it starts at logon) or start certd_H7200_KQD.exe in the "
                    "middleware's folder; if it stops again, reinstall the middleware."};
        case kInstallationAutostartMissing:
            return {"the certificate daemon is not registered to start at logon",
                    "enable \"Halvorkey7200_KQD\" under Startup in the Task Manager, or reinstall "
                    "the key's middleware."};
        // A code without a case still yields advice, so it is printed and counted like a known
        // problem.
        default:
            return {"unknown result", "run this diagnosis again; if it stays, send its output to "
                                      "the bank's support."};
    }
}

// Only a count of exactly 1 comes back without advice; 0 and 2 or more each ask the user to act.
Finding KeysFinding(unsigned count) {
    if (count == 0)
        return {"no key", "plug in the key (or try another USB port) and run this diagnosis again."};
    if (count > 1)
        return {"several keys",
                "pull out all keys but one: the bank's pages work with exactly one key."};
    return {"one key", ""};
}

Finding PinFinding(CK_FLAGS flags) {
    // Several flags can be set at once and the first match wins, so the gravest is tested first.
    // With both LOCKED and COUNT_LOW set, the other order would tell the user to check the PIN of
    // a key that no longer accepts it.
    if (flags & CKF_USER_PIN_LOCKED)
        return {"locked after too many wrong PINs: the key now refuses the right PIN as well",
                "do not try more PINs. The bank must unlock the key or issue a new one: the "
                "customer calls the bank's support with the key's number."};
    if (flags & CKF_USER_PIN_FINAL_TRY)
        return {"one try left: the next wrong PIN locks the key",
                "enter the PIN only when sure of it; otherwise ask the bank's support first."};
    if (flags & CKF_USER_PIN_COUNT_LOW)
        return {"a wrong PIN was entered since the last right one; the key counts the tries",
                "check the PIN (digits, keyboard layout, Caps Lock): after more wrong PINs the key "
                "locks."};
    // Tested last, so a request to change the PIN shows only when no warning about wrong PINs
    // applies.
    if (flags & CKF_USER_PIN_TO_BE_CHANGED)
        return {"the key asks for the PIN to be changed", "change the PIN on the bank's page."};
    return {"not locked, no wrong PIN reported by the key", ""};
}

namespace {
unsigned s_findingsToActOn = 0;
}  // namespace

void PrintNextStep(const Finding& finding, const char* indent) {
    // Findings in order are neither printed nor counted: after "one key" and "one try left" the
    // count is 1.
    if (finding.next.empty()) return;
    // Counts calls, not distinct findings: printing the same one twice adds 2.
    ++s_findingsToActOn;
    std::printf("%sWhat to do: %s\n", indent, finding.next.c_str());
}

// Complete only once every finding has gone through PrintNextStep.
unsigned FindingsToActOn() { return s_findingsToActOn; }
