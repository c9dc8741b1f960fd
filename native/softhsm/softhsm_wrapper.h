// The decisions of the SoftHSM2 wrapper module, apart from its calls into
// SoftHSM2 so that they can be tested alone.
#pragma once

#include <set>
#include <string>

#include "token/cryptoki.h"

namespace softhsmwrap {

// The next slot event between the slots last reported and those now
// holding an initialised token: a removal first (lowest slot), then an
// arrival; false when they are the same. `known` takes the event in.
bool NextSlotEvent(std::set<CK_SLOT_ID>& known, const std::set<CK_SLOT_ID>& now, CK_SLOT_ID* slot,
                   CK_ULONG* kind);

// The wrapper's test control (QRB_SOFTHSM_CONTROL names its file, read
// afresh at each slot list and each object search, so that a test changes
// it from outside the process using the wrapper): lines
//   out LABEL                  the token of that label is pulled out: its
//                              slot is hidden as the spare slot is, and the
//                              next poll reports the removal; the line
//                              gone, it is plugged in again (sessions
//                              opened before go on: SoftHSM2 keeps them,
//                              where a real key's would be gone)
//   latency C_FindObjects MS   each object search takes that long first, as
//                              a real key's does
// Other lines, and a file missing, change nothing.
struct Control {
    std::set<std::string> out;  // labels, without the padding of CK_TOKEN_INFO
    unsigned long findLatencyMs = 0;
};
Control ReadControl(const std::string& text);
// CK_TOKEN_INFO's label (32 bytes, padded with spaces) as text.
std::string LabelText(const unsigned char* label, size_t size);

}  // namespace softhsmwrap
