// QRB_GetKeyReport: the native host's one extra export. It goes through the
// same key-operation object and token service as the script methods, on the
// caller's thread, so the module is loaded and initialised once, by the
// plug-in.
#include "plugin/key_report.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "facade/pellomar_win32_impl.h"
#include "plugin/dispatch_kind.h"

namespace {

// The fields up to keyCount are what every caller must have room for.
const size_t kLeastSize = offsetof(QRB_KEY_REPORT, keyCount) + sizeof(uint32_t);

// The bytes of the report that the caller's size holds in whole fields.
size_t WholeFieldsIn(uint32_t size) {
    const size_t ends[] = {
        offsetof(QRB_KEY_REPORT, keyCount) + sizeof(uint32_t),
        offsetof(QRB_KEY_REPORT, tokenFlags) + sizeof(uint32_t),
        offsetof(QRB_KEY_REPORT, minPinLen) + sizeof(uint32_t),
        offsetof(QRB_KEY_REPORT, maxPinLen) + sizeof(uint32_t),
        offsetof(QRB_KEY_REPORT, lastPinResult) + sizeof(uint32_t),
        offsetof(QRB_KEY_REPORT, serial) + sizeof(QRB_KEY_REPORT::serial),
    };
    size_t fits = 0;
    for (size_t end : ends)
        if (end <= size) fits = end;
    return fits;
}

void Gather(QRB_KEY_REPORT* report) {
    CPellomarWin32Impl key;
    uint32_t loaded = 0;
    report->moduleLoaded = key.GetModuleLoaded(&loaded) == 1 ? 1 : 0;
    key.GetModuleStatus(&report->moduleStatus);
    PresentKey present;
    if (key.GetPresentKey(&report->keyCount, &present) == 1) {
        report->tokenFlags = present.flags;
        report->minPinLen = present.minPinLen;
        report->maxPinLen = present.maxPinLen;
        const size_t n = present.serial.size() < sizeof(report->serial) - 1
                             ? present.serial.size()
                             : sizeof(report->serial) - 1;
        std::memcpy(report->serial, present.serial.data(), n);  // the rest stays NUL
    }
    report->lastPinResult = CPellomarWin32Impl::LastPinResult();
}

}  // namespace

extern "C" long __stdcall QRB_GetKeyReport(QRB_KEY_REPORT* report) {
    if (!report || report->cbSize < kLeastSize) return kDispatchBadArguments;
    const size_t fits = WholeFieldsIn(report->cbSize);
    try {
        QRB_KEY_REPORT full;
        std::memset(&full, 0, sizeof(full));
        Gather(&full);
        // Everything after cbSize that fits whole; the caller's cbSize stays.
        std::memcpy(reinterpret_cast<char*>(report) + sizeof(uint32_t),
                    reinterpret_cast<const char*>(&full) + sizeof(uint32_t),
                    fits - sizeof(uint32_t));
        return 0;
    } catch (...) {
        return 1;  // out of memory on the way: nothing written
    }
}
