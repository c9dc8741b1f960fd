// The key's own answer to the latest PIN operation of the process
// (VeryfyUserPin, ChangeUserPin, KeyInit), for the native host: a refusal
// the key reports as a wrong PIN is told apart from one that never reached
// the key or that the key gave for another reason (a new PIN too short).
// Any thread may read it; the PIN operations write it.
#pragma once

#include <cstdint>

#include "token/cryptoki.h"

const uint32_t kNoPinResult = 0xFFFFFFFFu;

// At the start of each of the three operations, before any check.
void ResetLastPinResult();
// The key's answer to a PIN it checked: C_Login's or C_SetPIN's. Key
// initialisation checks none and leaves the result reset.
void NoteLastPinResult(CK_RV rv);
uint32_t LastPinResult();
