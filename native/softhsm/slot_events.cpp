/*
 * Compares slot sets, parses the test control text and trims padded labels. The functions keep no
 * state: what was already reported lives in the caller's known set, which NextSlotEvent changes by
 * one slot for each event.
 */
#include "native/softhsm/softhsm_wrapper.h"

#include <cstdlib>
#include <sstream>

namespace softhsmwrap {

bool NextSlotEvent(std::set<CK_SLOT_ID>& known, const std::set<CK_SLOT_ID>& now, CK_SLOT_ID* slot,
                   CK_ULONG* kind) {
    for (CK_SLOT_ID s : known)
        if (!now.count(s)) {
            // Erasing ends the loop's iterator, so the return must follow. With known {1,2} and
            // now {2,3}, successive calls report 1 removed, 3 inserted, then false.
            known.erase(s);
            *slot = s;
            *kind = kAuxEventRemoved;
            return true;
        }
    for (CK_SLOT_ID s : now)
        if (!known.count(s)) {
            known.insert(s);
            *slot = s;
            *kind = kAuxEventInserted;
            return true;
        }
    return false;
}

Control ReadControl(const std::string& text) {
    Control control;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "out ") == 0 && line.size() > 4) {
            control.out.insert(line.substr(4));
        } else if (line.compare(0, 22, "latency C_FindObjects ") == 0) {
            char* end = nullptr;
            const unsigned long ms = std::strtoul(line.c_str() + 22, &end, 10);
            // Trailing characters or a value above 10000 leave the earlier latency standing.
            if (end && !*end && ms <= 10000) control.findLatencyMs = ms;
        }
    }
    return control;
}

std::string LabelText(const unsigned char* label, size_t size) {
    std::string text(reinterpret_cast<const char*>(label), size);
    const size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

}  // namespace softhsmwrap
