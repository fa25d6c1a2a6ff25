/*
 * A byte stream over one memory buffer, read or written from a single position that each
 * successful read, write or take advances. Factory functions choose the buffer: the caller's
 * read-only or writable bytes, or a new buffer the stream owns and deletes. Moves hand that
 * ownership over, and release() gives it up to the caller.
 */
#include "data/MemStream.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace kelpa {

MemStream::MemStream(const char* readable, char* writable, size_t size, bool owns)
    : readable_(readable), writable_(writable), size_(size), ownsBuffer_(owns) {}

namespace {

// Where a stream over no buffer points, so that reading 0 bytes still succeeds.
const char kNoBytes[1] = {0};

}  // namespace

MemStream MemStream::reader(const char* data, size_t size) {
    // A null source becomes an empty stream over kNoBytes, so reading or taking 0 bytes still gets
    // a non-null pointer.
    return data ? MemStream(data, nullptr, size, false) : MemStream(kNoBytes, nullptr, 0, false);
}

// A null buffer gets size 0, and write() then fails because writable_ is null.
MemStream MemStream::writer(char* buffer, size_t size) { return MemStream(buffer, buffer, buffer ? size : 0, false); }

MemStream MemStream::owning(size_t size) {
    char* buffer = new char[size];
#ifdef MADV_HUGEPAGE
    // A large new buffer is written once from end to end: huge pages save most
    // of the page faults that would otherwise dominate the time.
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    if (size >= 2 * kHugePage) {
        // Only whole 2 MiB pages inside the buffer are advised: a 6 MiB buffer at 0x1001000 gives
        // begin 0x1200000 and end 0x1600000, so 4 MiB.
        const uintptr_t begin = (uintptr_t(buffer) + kHugePage - 1) & ~(kHugePage - 1);
        const uintptr_t end = (uintptr_t(buffer) + size) & ~(kHugePage - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return MemStream(buffer, buffer, size, true);
}

MemStream::MemStream(MemStream&& other) noexcept
    : readable_(other.readable_),
      writable_(other.writable_),
      size_(other.size_),
      position_(other.position_),
      ownsBuffer_(std::exchange(other.ownsBuffer_, false)) {}

MemStream& MemStream::operator=(MemStream&& other) noexcept {
    if (this != &other) {
        // The old buffer is deleted before the other's is taken over; the moved-from stream keeps
        // its pointers but no longer owns them.
        if (ownsBuffer_) delete[] writable_;
        readable_ = other.readable_;
        writable_ = other.writable_;
        size_ = other.size_;
        position_ = other.position_;
        ownsBuffer_ = std::exchange(other.ownsBuffer_, false);
    }
    return *this;
}

MemStream::~MemStream() {
    if (ownsBuffer_) delete[] writable_;
}

char* MemStream::release() {
    // The caller must now delete[] the buffer, and the stream still reads and writes through it.
    ownsBuffer_ = false;
    return writable_;
}

bool MemStream::write(const void* bytes, size_t n) {
    if (!writable_ || !hasRoom(n)) return false;
    if (n > 0) std::memcpy(writable_ + position_, bytes, n);
    position_ += n;
    return true;
}

bool MemStream::read(void* bytes, size_t n) {
    const char* source = take(n);
    if (!source) return false;
    if (n > 0) std::memcpy(bytes, source, n);
    return true;
}

bool MemStream::peekU32(uint32_t& value) {
    if (!hasRoom(4)) return false;
    // The position stays where it was, unlike read().
    value = bigEndianU32(readable_ + position_);
    return true;
}

const char* MemStream::take(size_t n) {
    if (!hasRoom(n)) return nullptr;
    const char* at = readable_ + position_;
    position_ += n;
    return at;
}

}  // namespace kelpa
