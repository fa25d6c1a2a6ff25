#pragma once

// Memory for arrays that may be large: an AOI's values, an analysis's working
// grids, the buffers of the data file's streams. Fresh memory costs a page
// fault every 4 KiB, more than filling it, so:
// - An array of 128 KiB or more is mapped on its own, so that freeing it
//   returns its memory to the system (beyond what is kept, below) and leaves
//   the heap's own rules for large blocks alone.
// - An array of a huge page or more starts on a huge-page boundary and its
//   whole huge pages are marked for huge pages, as numpy marks its large
//   arrays: many kernels give them only where asked. The tail beyond its last
//   whole huge page stays in small pages, so it takes no memory beyond its
//   own.
// - A freed array of 128 KiB or more is kept, and handed out again for an
//   array of the same size, while the kept bytes stay within the bytes of
//   such arrays in use, or 64 MiB when fewer are in use: a series of equal
//   steps, or an analysis run again, reuses memory faulted in once. The
//   kernel may take the pages of a kept array when memory is short; under an
//   address-space limit at most the 64 MiB are kept; and an array that finds
//   no memory first frees every kept one.
// - Arrays below 128 KiB are plain heap blocks, neither aligned nor padded.
// Thread-safe.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace kelpa {

constexpr size_t kHugePageBytes = size_t(2) << 20;

// `bytes` of memory, not initialised; null for 0 bytes. Throws std::bad_alloc.
void* allocateLarge(size_t bytes);
// Gives back what allocateLarge(bytes) gave.
void freeLarge(void* block, size_t bytes) noexcept;

// The bytes of freed arrays kept for reuse.
size_t keptLargeBytes();

class FreeLarge {
public:
    FreeLarge() = default;
    explicit FreeLarge(size_t bytes) : bytes_(bytes) {}
    void operator()(void* block) const noexcept { freeLarge(block, bytes_); }

private:
    size_t bytes_ = 0;
};

template <class T>
using LargeArray = std::unique_ptr<T[], FreeLarge>;

// `count` elements, not initialised; null for none.
template <class T>
LargeArray<T> makeLargeArray(size_t count) {
    static_assert(std::is_trivial_v<T>, "large arrays hold plain values only");
    if (count > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    return LargeArray<T>(static_cast<T*>(allocateLarge(bytes)), FreeLarge(bytes));
}

// The same, for arrays that share it, each owning a part of it through
// std::shared_ptr's aliasing constructor.
template <class T>
std::shared_ptr<T[]> makeSharedLargeArray(size_t count) {
    return std::shared_ptr<T[]>(makeLargeArray<T>(count));
}

}  // namespace kelpa
