// The native messaging host's standard input as a byte source for the frame
// reader; a read of 0 bytes means the browser closed its end.
#pragma once

#include <windows.h>

#include "bridge/host/frame_reader.h"

namespace bridge {

class StdinSource : public ByteSource {
public:
    size_t Read(void* buffer, size_t n) override {
        DWORD got = 0;
        const DWORD want = n > 0x10000 ? 0x10000 : static_cast<DWORD>(n);
        if (!ReadFile(m_in, buffer, want, &got, nullptr)) return 0;
        return got;
    }

private:
    HANDLE m_in = GetStdHandle(STD_INPUT_HANDLE);
};

}  // namespace bridge
