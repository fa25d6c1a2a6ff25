#pragma once

// A byte cursor over one buffer. Every read and write of n bytes is all or
// nothing: it checks the room first and, when it lacks, changes nothing and
// reports failure. Sizes and positions are 64-bit.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "data/ByteStreams.h"

namespace kelpa {

class MemStream final : public ByteSource, public ByteSink {
public:
    // Reads data[0, size); the caller keeps the buffer alive and owns it.
    static MemStream reader(const char* data, size_t size);
    // Writes into buffer[0, size), owned by the caller.
    static MemStream writer(char* buffer, size_t size);
    // Writes into a new buffer of size bytes that the stream owns until
    // release(); the bytes start uninitialised.
    static MemStream owning(size_t size);

    MemStream(MemStream&&) noexcept;
    MemStream& operator=(MemStream&&) noexcept;
    ~MemStream();

    size_t size() const { return size_; }
    size_t position() const { return position_; }
    size_t remaining() const override { return size_ - position_; }
    bool atEnd() const { return position_ == size_; }

    // The start of a writable buffer; null for a reader.
    char* buffer() const { return writable_; }
    // Gives up the owned buffer to the caller (free with delete[]).
    char* release();

    bool write(const void* bytes, size_t n) override;
    bool read(void* bytes, size_t n) override;
    bool peekU32(uint32_t& value) override;
    // Moves past n bytes without touching them.
    bool skip(size_t n) { return take(n) != nullptr; }
    // The next n bytes in place, and moves past them; null when they are not all there.
    const char* take(size_t n);

private:
    MemStream(const char* readable, char* writable, size_t size, bool owns);

    const char* readable_;
    char* writable_;  // null for a reader
    size_t size_;
    size_t position_ = 0;
    bool ownsBuffer_;
};

}  // namespace kelpa
