#include "math/LargeArrays.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KEPT_BLOCK(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define REUSED_BLOCK(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define KEPT_BLOCK(block, bytes)
#define REUSED_BLOCK(block, bytes)
#endif

namespace kelpa {

namespace {

constexpr std::align_val_t kHugePageAlignment{kHugePageBytes};
// glibc's threshold, at first, from which it maps a block afresh and unmaps
// it when freed: what is kept starts there.
constexpr size_t kKeptMinimum = size_t(128) << 10;
// Freed blocks are kept up to the bytes in use, or this many when fewer are
// in use, so that a step dropped before the next is read is no loss either:
// as much as glibc keeps at most on its heap.
constexpr size_t kKeptFloor = size_t(64) << 20;
// A few blocks serve a series or an analysis; more would only be searched.
constexpr size_t kMostKept = 64;

void* newBlock(size_t bytes) {
    if (bytes < kHugePageBytes) {
        void* block = std::malloc(bytes);
        if (!block) throw std::bad_alloc();
        return block;
    }
    void* block = ::operator new(bytes, kHugePageAlignment);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Its whole huge pages; a kernel that gives none keeps small ones.
    madvise(block, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
#endif
    return block;
}

void deleteBlock(void* block, size_t size) noexcept {
    if (size < kHugePageBytes)
        std::free(block);
    else
        ::operator delete(block, kHugePageAlignment);
}

class KeptBlocks {
public:
    // A kept block of `size` bytes, or null; either way the caller then holds
    // a block of that size, to be given back.
    void* take(size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse_ += size;
        // The block kept last is the likeliest to be in the caches still.
        for (auto at = kept_.rbegin(); at != kept_.rend(); ++at)
            if (at->size == size) {
                void* block = at->start;
                kept_.erase(std::next(at).base());
                keptBytes_ -= size;
                REUSED_BLOCK(block, size);
                return block;
            }
        return nullptr;
    }

    // Takes back a block of `size` bytes, or null when none could be made,
    // and frees the oldest kept ones beyond what may be kept.
    void giveBack(void* block, size_t size) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse_ -= size;
        if (block) {
            try {
                kept_.push_back({block, size});
                keptBytes_ += size;
                KEPT_BLOCK(block, size);
            } catch (const std::bad_alloc&) {
                deleteBlock(block, size);
            }
        }
        size_t dropped = 0;
        for (; keptBytes_ > std::max(inUse_, kKeptFloor) || kept_.size() - dropped > kMostKept; ++dropped) {
            const Block& oldest = kept_[dropped];
            keptBytes_ -= oldest.size;
            REUSED_BLOCK(oldest.start, oldest.size);
            deleteBlock(oldest.start, oldest.size);
        }
        kept_.erase(kept_.begin(), kept_.begin() + ptrdiff_t(dropped));
    }

    size_t keptBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keptBytes_;
    }

    // Frees every kept block: memory is short.
    void release() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Block& block : kept_) {
            REUSED_BLOCK(block.start, block.size);
            deleteBlock(block.start, block.size);
        }
        kept_.clear();
        keptBytes_ = 0;
    }

private:
    struct Block {
        void* start;
        size_t size;
    };

    std::mutex mutex_;
    size_t inUse_ = 0;
    size_t keptBytes_ = 0;
    std::vector<Block> kept_;  // oldest first
};

// Never destroyed: arrays may still be freed while the process ends.
KeptBlocks& keptBlocks() {
    static KeptBlocks* blocks = new KeptBlocks;
    return *blocks;
}

}  // namespace

void* allocateLarge(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < kKeptMinimum) return newBlock(bytes);
    if (void* block = keptBlocks().take(bytes)) return block;
    try {
        try {
            return newBlock(bytes);
        } catch (const std::bad_alloc&) {
            // Blocks kept for other sizes must not make an array fail.
            keptBlocks().release();
            return newBlock(bytes);
        }
    } catch (const std::bad_alloc&) {
        keptBlocks().giveBack(nullptr, bytes);
        throw;
    }
}

void freeLarge(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kKeptMinimum)
        deleteBlock(block, bytes);
    else
        keptBlocks().giveBack(block, bytes);
}

size_t keptLargeBytes() { return keptBlocks().keptBytes(); }

}  // namespace kelpa
