// The frame writer's output on Linux: write(2) on the host's stdout, an
// interrupted write going on. A browser gone away is a closed pipe (SIGPIPE
// is ignored): the write fails.
#include <errno.h>
#include <unistd.h>

#include "bridge/host/frame_writer.h"

namespace bridge {

bool FrameWriter::WriteAll(const char* p, size_t left) {
    while (left) {
        const ssize_t written = write(m_out, p, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        p += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace bridge
