#pragma once

// What the data file codec reads from and writes to: a buffer in memory
// (MemStream), a file (FileReader, FileWriter) or any store that can be read
// and written in pieces (PieceSource, PieceSink), so one codec serves them all
// and a file never has to pass through a whole-image buffer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "math/LargeArrays.h"

namespace kelpa {

class ByteSource {
public:
    // The bytes left before the end, as far as the source knows.
    virtual size_t remaining() const = 0;
    // Reads n bytes into `bytes`; false when they are not all there.
    virtual bool read(void* bytes, size_t n) = 0;
    // The next u32 (big-endian) without moving past it.
    virtual bool peekU32(uint32_t& value) = 0;
    // True once the store behind the source failed, as opposed to its bytes
    // ending early: a reader that accepts a short tail must not accept this.
    virtual bool failed() const { return false; }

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

// A source of a known number of bytes, fetched in order from where a subclass
// says. Small fields come from a buffer; reads of half the buffer or more go
// straight into the caller's memory.
class BufferedSource : public ByteSource {
public:
    size_t remaining() const override { return size_ - position_; }
    // False when the bytes cannot all be fetched (the store failed or shrank).
    bool read(void* bytes, size_t n) override;
    bool peekU32(uint32_t& value) override;
    bool failed() const override { return failed_; }

protected:
    explicit BufferedSource(size_t bufferSize);
    ~BufferedSource();

    // Starts again at the first of `size` bytes, with nothing buffered.
    void restart(size_t size);
    // Fetches the next bytes after all those fetched before: at least `least`
    // and at most `most`. The count, or -1 when not even `least` are there.
    virtual ptrdiff_t fetch(char* into, size_t least, size_t most) = 0;

private:
    bool fill(size_t n);  // at least n bytes in the buffer
    bool fetchFrom(char* into, size_t least, size_t most, size_t& got);  // fetch(), remembering a failure

    size_t bufferSize_;
    LargeArray<char> buffer_;
    size_t size_ = 0;
    size_t position_ = 0;  // of the next byte handed out
    size_t begin_ = 0, end_ = 0;  // the buffered bytes not yet handed out
    bool failed_ = false;
};

// A sink that gathers small writes in a buffer and passes them, and large
// blocks straight, to where a subclass says. After the first failure it drops
// everything, and failed() says so.
class BufferedSink : public ByteSink {
public:
    // Room for n bytes at the returned pointer; the caller writes there and
    // hands the end of what it wrote to commit().
    char* reserve(size_t n) {
        if (bufferSize_ - used_ < n) makeRoom(n);
        return buffer_.get() + used_;
    }
    void commit(const char* end) { used_ = size_t(end - buffer_.get()); }

    // True while nothing has failed. A block of half the buffer or more goes
    // straight through: copying it would cost more than a call of its own.
    bool write(const void* data, size_t n) override;
    void write(std::string_view text) { write(text.data(), text.size()); }
    void put(char c) { *reserve(1) = c, ++used_; }

    // Passes on what is buffered; false once anything failed.
    bool flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // the error number of the first failure, else 0

protected:
    explicit BufferedSink(size_t bufferSize);
    ~BufferedSink();

    // Writes data[0, n) after all bytes drained before; 0, or an error number.
    virtual int drain(const char* data, size_t n) = 0;

private:
    // Flushes, and grows the buffer when even an empty one cannot hold n bytes.
    void makeRoom(size_t n);

    size_t bufferSize_;
    LargeArray<char> buffer_;
    size_t used_ = 0;
    int error_ = 0;
};

// The big-endian u32 in bytes[0, 4).
inline uint32_t bigEndianU32(const void* bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

}  // namespace kelpa
