// The frame writer's output on Windows: WriteFile on the host's stdout.
#include "bridge/host/frame_writer.h"

namespace bridge {

bool FrameWriter::WriteAll(const char* p, size_t left) {
    while (left) {
        DWORD written = 0;
        if (!WriteFile(m_out, p, static_cast<DWORD>(left), &written, nullptr) || !written) return false;
        p += written;
        left -= written;
    }
    return true;
}

}  // namespace bridge
