// Native messaging frames from the browser: a 32-bit little-endian length,
// then that many bytes of UTF-8 JSON.
//
// A frame is at most kMaxRequest bytes. The browser always sends as many
// bytes as it announces (up to 4 GiB), so a larger frame is still a frame:
// the reader keeps its start (where the request's id is), reads the rest
// and drops it, and the stream stays in step for the requests after it. Only
// the request is refused; the host and every other tab's calls go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bridge {

const uint32_t kMaxRequest = 64u * 1024;  // bytes of JSON in one request
const uint32_t kMaxReply = 1u << 20;      // the browsers' limit for one answer

// Where frames come from: Read delivers 1..n bytes, or 0 once the stream has
// ended.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t Read(void* buffer, size_t n) = 0;
};

struct Frame {
    enum Kind {
        Message,   // bytes: the whole message
        Empty,     // a zero length
        TooLarge,  // bytes: the first `limit` bytes; the rest was read and dropped
        End,       // the stream ended (also inside a frame)
    } kind = End;
    uint32_t length = 0;  // as announced
    std::string bytes;
};

class FrameReader {
public:
    // `limit`: kMaxRequest but in the fuzzer, which sets a small one to reach
    // the oversized frames with small inputs.
    explicit FrameReader(ByteSource& source, uint32_t limit = kMaxRequest) : m_source(source), m_limit(limit) {}
    Frame Next();

private:
    bool ReadExactly(void* buffer, size_t n);
    bool Skip(uint32_t n);
    ByteSource& m_source;
    const uint32_t m_limit;
};

}  // namespace bridge
