/*
 * Cuts a byte stream into length-prefixed frames: Next reads the prefix, keeps at most m_limit
 * bytes and skips the rest, so the following call starts at the next prefix.
 */
#include "bridge/host/frame_reader.h"

namespace bridge {

bool FrameReader::ReadExactly(void* buffer, size_t n) {
    char* p = static_cast<char*>(buffer);
    while (n) {
        const size_t got = m_source.Read(p, n);
        // A count above n would wrap the unsigned remainder and run past the buffer.
        if (got == 0 || got > n) return false;
        p += got;
        n -= got;
    }
    return true;
}

bool FrameReader::Skip(uint32_t n) {
    char scratch[16 * 1024];
    while (n) {
        const size_t part = n < sizeof(scratch) ? n : sizeof(scratch);
        if (!ReadExactly(scratch, part)) return false;
        n -= static_cast<uint32_t>(part);
    }
    return true;
}

Frame FrameReader::Next() {
    Frame frame;
    unsigned char prefix[4];
    if (!ReadExactly(prefix, 4)) return frame;
    frame.length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<uint32_t>(prefix[3]) << 24;
    if (frame.length == 0) {
        frame.kind = Frame::Empty;
        return frame;
    }
    // With a limit of 65536, a length of 70000 keeps 65536 bytes and skips 4464.
    const uint32_t kept = frame.length > m_limit ? m_limit : frame.length;
    frame.bytes.resize(kept);
    if (!ReadExactly(&frame.bytes[0], kept) || !Skip(frame.length - kept)) {
        frame.bytes.clear();
        return frame;  // End
    }
    frame.kind = frame.length > m_limit ? Frame::TooLarge : Frame::Message;
    return frame;
}

}  // namespace bridge
