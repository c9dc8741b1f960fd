// Host operations as on a machine without the key's middleware.
#include "host/host_operations.h"

int CheckInstallation(int* code) {
    if (code) *code = 2;
    return 0;
}
int LaunchUninstaller() { return 0; }
int GetMiddlewareVersion(std::wstring& out) {
    out.clear();
    return 0;
}
int GetPluginVersion(std::wstring& out) {
    out.clear();
    return 0;
}
int GetMacAddress(std::wstring& out) {
    out.clear();
    return 0;
}
