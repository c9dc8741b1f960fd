// Names shared by the virtual key's remote control (the module) and its
// command (vkeyctl).
#pragma once

// The module's mailslot is this prefix and the decimal process id.
#define kRemoteControlPrefix "\\\\.\\mailslot\\QRBankVirtualKey\\"
// The command's reply mailslot begins with this prefix.
#define kRemoteReplyPrefix "\\\\.\\mailslot\\QRBankVirtualKeyReply\\"
// Largest request or answer, in bytes.
const unsigned long kRemoteMessageMax = 16384;
