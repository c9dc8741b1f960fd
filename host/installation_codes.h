// Result codes of the installation check: the first thing found wrong.
// host/installation_check.cpp writes them, the doctor explains each.
#pragma once

enum InstallationCode : int {
    kInstallationInOrder = 1,
    kInstallationFileMissing = 2,        // a file of the manifest is missing
    kInstallationCspUnregistered = 3,    // a CSP key or value missing, or its signature differs
    kInstallationCspImagePath = 4,       // the CSP's image path is not the system's provider DLL
    kInstallationCertRegStopped = 5,     // the certificate-registration program is not running
    kInstallationAutostartMissing = 6,   // the daemon's autostart value missing or another file
};
