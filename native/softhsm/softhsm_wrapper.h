// The decisions of the SoftHSM2 wrapper module, apart from its calls into
// SoftHSM2 so that they can be tested alone.
#pragma once

#include <set>

#include "token/cryptoki.h"

namespace softhsmwrap {

// The next slot event between the slots last reported and those now
// holding an initialised token: a removal first (lowest slot), then an
// arrival; false when they are the same. `known` takes the event in.
bool NextSlotEvent(std::set<CK_SLOT_ID>& known, const std::set<CK_SLOT_ID>& now, CK_SLOT_ID* slot,
                   CK_ULONG* kind);

}  // namespace softhsmwrap
