/*
 * Implements the big-endian u32 helpers and the buffering of BufferedSource and BufferedSink. A
 * source hands out bytes from its buffer and refills it through fill(), which moves the unread
 * bytes to the front and calls the subclass's fetch(); large reads go straight to fetch().
 * restart() sets the size before any read. A sink copies small writes into its buffer and passes
 * the buffer, or a large block directly, to drain(). It keeps the first error, after which writes
 * pass nothing on.
 */
#include "data/ByteStreams.h"

#include <algorithm>
#include <cstring>

namespace kelpa {

bool ByteSource::readU32(uint32_t& value) {
    unsigned char bytes[4];
    if (!read(bytes, 4)) return false;
    value = bigEndianU32(bytes);
    return true;
}

bool ByteSink::writeU32(uint32_t value) {
    const unsigned char bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return write(bytes, 4);
}

BufferedSource::BufferedSource(size_t bufferSize) : bufferSize_(bufferSize), buffer_(makeLargeArray<char>(bufferSize)) {}

BufferedSource::~BufferedSource() = default;

void BufferedSource::restart(size_t size) {
    size_ = size;
    position_ = begin_ = end_ = 0;
    failed_ = false;
}

bool BufferedSource::fill(size_t n) {
    if (end_ - begin_ >= n) return true;
    if (n > bufferSize_ || !hasRoom(n)) return false;
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    // Never past the size the source had when it started.
    const size_t wanted = std::min(bufferSize_, remaining());
    size_t got = 0;
    if (!fetchFrom(buffer_.get() + end_, n - end_, wanted - end_, got)) return false;
    end_ += got;
    return true;
}

bool BufferedSource::fetchFrom(char* into, size_t least, size_t most, size_t& got) {
    const ptrdiff_t count = fetch(into, least, most);
    // A negative count is recorded in failed_, so readers can tell a failed store from bytes that
    // end early.
    if (count < 0) {
        failed_ = true;
        return false;
    }
    got = size_t(count);
    return true;
}

bool BufferedSource::read(void* bytes, size_t n) {
    // Checked against the known size first, so an overlong read fails without any fetch.
    if (!hasRoom(n)) return false;
    char* target = static_cast<char*>(bytes);
    const size_t buffered = std::min(n, end_ - begin_);
    if (buffered > 0) std::memcpy(target, buffer_.get() + begin_, buffered);
    begin_ += buffered;
    position_ += buffered;
    const size_t rest = n - buffered;
    if (rest == 0) return true;
    // With a 64 KiB buffer, a 10-byte remainder is refilled and copied, while 40000 bytes are
    // fetched straight into the target. begin_ moves only in the buffered branch, because a direct
    // fetch bypasses the buffer.
    if (rest < bufferSize_ / 2) {
        if (!fill(rest)) return false;
        std::memcpy(target + buffered, buffer_.get() + begin_, rest);
        begin_ += rest;
    } else if (size_t got = 0; !fetchFrom(target + buffered, rest, rest, got)) {
        return false;
    }
    position_ += rest;
    return true;
}

bool BufferedSource::peekU32(uint32_t& value) {
    // begin_ is left alone, so the next read returns the same four bytes.
    if (!fill(4)) return false;
    value = bigEndianU32(buffer_.get() + begin_);
    return true;
}

BufferedSink::BufferedSink(size_t bufferSize) : bufferSize_(bufferSize), buffer_(makeLargeArray<char>(bufferSize)) {}

BufferedSink::~BufferedSink() = default;

bool BufferedSink::write(const void* data, size_t n) {
    // data may be null when n is 0 (a variable without values).
    if (n == 0) return error_ == 0;
    // A large block first flushes what is buffered to keep the byte order. If that flush has
    // failed, the block is dropped and the stored error is returned.
    if (n < bufferSize_ / 2) {
        std::memcpy(reserve(n), data, n);
        used_ += n;
    } else if (flush()) {
        error_ = drain(static_cast<const char*>(data), n);
    }
    return error_ == 0;
}

void BufferedSink::makeRoom(size_t n) {
    flush();
    // flush() always empties the buffer, so growing is needed only when the whole buffer is
    // smaller than n.
    if (n > bufferSize_) {
        buffer_ = makeLargeArray<char>(n);
        bufferSize_ = n;
    }
}

bool BufferedSink::flush() {
    // used_ is reset even after a failure, so buffered bytes are discarded rather than retried.
    if (error_ == 0 && used_ > 0) error_ = drain(buffer_.get(), used_);
    used_ = 0;
    return error_ == 0;
}

}  // namespace kelpa
