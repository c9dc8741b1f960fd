// Control interface of the virtual key, for tests and tools. Load the module
// by its full path first; the plug-in's later LoadLibraryW by bare name then
// gets the same module. Functions are cdecl and exported by name.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Back to a module with no slots, not initialised, no faults or counters.
void VK_Reset(void);
// Reads key description text (format in the README). replaceAll 1 drops
// every slot first; 0 changes only the slots the text names. Returns 0 or
// the line number of the first error; error gets a message.
int VK_Describe(const char* text, const char* baseDir, int replaceAll, char* error,
                unsigned long errorSize);
int VK_LoadKeyFile(const char* path);
// Plugs a described token in or out, queueing the slot event.
int VK_InsertToken(unsigned long slot);
int VK_RemoveToken(unsigned long slot);
// Queues a slot event as the module would report it (kind 1 inserted,
// 2 removed), without changing the slot.
int VK_QueueEvent(unsigned long slot, unsigned long kind);
// Slot events queued and not yet polled.
unsigned long VK_PendingEvents(void);
int VK_SetSessionLimit(unsigned long limit);
int VK_SetPinRetryLimit(unsigned long slot, unsigned long tries);
// The next `count` calls (after `skip` successful ones) of `function` answer
// `rv`; count (unsigned long)-1 fails every call; count 0 clears. Names are
// "C_Login" etc., "AUX_1", "AUX_3", "AUX_4", "E_GetAuxFunctionList".
int VK_FailCalls(const char* function, unsigned long skip, unsigned long count, unsigned long rv);
// Every later call of `function` waits that long first (0: no longer).
// A key file's `latency FUNCTION MS` lines set the same.
int VK_SetLatency(const char* function, unsigned long milliseconds);
// The delay a function's calls now take, in milliseconds (0: none).
unsigned long VK_Latency(const char* function);
// Answers no well-behaved module gives; value 0 with on 0 turns a mode off.
//   "attribute-length" VALUE  length queries answer VALUE (0, 0xFFFFFFFF...)
//   "slots-grow"              the array call of C_GetSlotList wants one more
//   "find-overcount"          C_FindObjects reports one more than asked for
//   "find-one"                C_FindObjects gives one handle a call, however
//                             many were asked for (allowed, but unusual)
//   "remove-before-open"      C_OpenSession pulls the token out first
int VK_SetHostile(const char* mode, int on, unsigned long value);
unsigned long VK_CallCount(const char* function);
void VK_ResetCallCounts(void);
unsigned long VK_OpenSessionCount(void);
int VK_IsLoggedIn(unsigned long slot);
int VK_IsInitialized(void);
// The user PIN of a token, NUL-terminated; 0 on success.
int VK_GetUserPin(unsigned long slot, char* out, unsigned long size);
unsigned long VK_ObjectCount(unsigned long slot);
// The last record given to auxiliary entry 1 (51 bytes) and the texts its
// pointers named. 0 when one was seen.
int VK_LastKeyInitRecord(unsigned char* raw51, char* label33, char* initText, char* pin,
                         unsigned long textSize);
// Counts calls that overlap another call, for a caller that promised by
// C_Initialize(NULL) never to overlap them.
void VK_SetStrict(int on);
unsigned long VK_OverlapCount(void);
// Why the module refused the key description file it read at C_Initialize
// (QRB_VKEY_FILE, or QRBankHalvorkey7K.key beside the module): 0 when it
// read it whole or read none yet, -1 when the file could not be read, else
// the line of the first error. text gets "PATH: not readable" or
// "PATH:LINE: why" (empty for 0). A refused file leaves the module with no
// key at all, never with the part of it before the bad line.
int VK_KeyFileProblem(char* text, unsigned long size);

#ifdef __cplusplus
}
#endif
