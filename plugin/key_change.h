/* Key changes for the native messaging host: a wait, on a thread of the
 * host's own, until the plug-in's table of present keys changes (a key
 * filed, refreshed or removed by the presence monitor). It blocks on an
 * event, costs nothing while nothing changes, and may run while the host's
 * plug-in thread calls the script methods. It tells only that something
 * changed; what the key now is, the host asks on its plug-in thread
 * (GetUsbkeyState, GetUsbkeySN). C, so that the host can include it. */
#ifndef QRB_PLUGIN_KEY_CHANGE_H
#define QRB_PLUGIN_KEY_CHANGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Answers of QRB_WaitKeyChange. */
#define QRB_KEY_CHANGED 0          /* the change count differs from seen; *now is the new one */
#define QRB_KEY_CHANGE_FAILED 1    /* the wait could not be made (no event) */
#define QRB_KEY_CHANGE_TIMEOUT 2   /* timeoutMs passed with no change; *now == seen */
#define QRB_KEY_CHANGE_CANCELLED 3 /* the cancel event was set (also when a change came with it) */
#define QRB_KEY_CHANGE_NO_SERVICE 4 /* no key operation has run in this process yet: call one first */
#define QRB_KEY_CHANGE_BAD_ARGS 9  /* now is null */

/* Waits until the change count of the plug-in's key table differs from
 * `seen`, the event `cancel` (a HANDLE; may be null) is set, or timeoutMs
 * pass (0xFFFFFFFF: no limit). *now gets the current count on every answer
 * but 9 (0 with 4). timeoutMs 0 reads the count without waiting. The count
 * only ever grows (wrapping at 2^32) and starts at 0 when the first key
 * operation makes the token service.
 *
 * The host must end every wait (set `cancel`) before it unloads the DLL.
 * Never throws. Exported by name at ordinal 5. */
long __stdcall QRB_WaitKeyChange(uint32_t seen, uint32_t timeoutMs, void* cancel, uint32_t* now);

#ifdef __cplusplus
}
#endif

#endif
