/*
 * Puts length and JSON in one buffer, written under the lock; an empty text sends nothing.
 */
#include "bridge/host/frame_writer.h"

#include <cstdint>

namespace bridge {

bool FrameWriter::Send(const std::string& json) {
    if (json.empty()) return true;
    const uint32_t n = static_cast<uint32_t>(json.size());
    std::string frame(4, '\0');
    // Low byte first: 258 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(n >> (8 * i));
    frame += json;
    ScopedLock lock(m_lock);
    return WriteAll(frame.data(), frame.size());
}

}  // namespace bridge
