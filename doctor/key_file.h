// The virtual key's verdict on its key description file, when the loaded
// Cryptoki module is the virtual key (the vendor's module has no such query).
#pragma once

#include <string>

struct KeyFileState {
    bool virtualKey = false;  // the loaded module answers the query
    int line = 0;             // 0 read whole, -1 unreadable, else the first bad line
    std::string why;          // "PATH: not readable" or "PATH:LINE: why"
};

KeyFileState VirtualKeyFileState();
