#pragma once

// What the data file codec reads from and writes to: a buffer in memory
// (MemStream) or a file (FileReader, FileWriter), so one codec serves both
// and a file never has to pass through a whole-image buffer.

#include <cstddef>
#include <cstdint>

namespace kelpa {

class ByteSource {
public:
    // The bytes left before the end, as far as the source knows.
    virtual size_t remaining() const = 0;
    // Reads n bytes into `bytes`; false when they are not all there.
    virtual bool read(void* bytes, size_t n) = 0;
    // The next u32 (big-endian) without moving past it.
    virtual bool peekU32(uint32_t& value) = 0;

    bool hasRoom(size_t n) const { return n <= remaining(); }
    bool readU32(uint32_t& value);  // big-endian

protected:
    ~ByteSource() = default;
};

class ByteSink {
public:
    // Writes n bytes; false when they could not all be written.
    virtual bool write(const void* bytes, size_t n) = 0;

    bool writeU32(uint32_t value);  // big-endian

protected:
    ~ByteSink() = default;
};

// The big-endian u32 in bytes[0, 4).
inline uint32_t bigEndianU32(const void* bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

}  // namespace kelpa
