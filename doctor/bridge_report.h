// The diagnosis's section on the browser bridge: each browser's native host
// registration, and the host started and asked `hello`.
#pragma once

#include <string>

// hostBesideSelf: the host to start when no registration names a usable one.
void ReportBridge(const std::wstring& hostBesideSelf);
