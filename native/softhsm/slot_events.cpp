#include "native/softhsm/softhsm_wrapper.h"

namespace softhsmwrap {

bool NextSlotEvent(std::set<CK_SLOT_ID>& known, const std::set<CK_SLOT_ID>& now, CK_SLOT_ID* slot,
                   CK_ULONG* kind) {
    for (CK_SLOT_ID s : known)
        if (!now.count(s)) {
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

}  // namespace softhsmwrap
