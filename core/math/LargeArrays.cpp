#include "math/LargeArrays.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "math/AddressSanitizer.h"

#if KELPA_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace kelpa {

namespace {

// Blocks of this size and more are mapped on their own. glibc maps them
// afresh too, but once it unmaps a freed one it raises that threshold and
// serves later blocks of up to 32 MiB from its heap, which it keeps; mapped
// and unmapped here, freed blocks go back to the system and leave glibc's
// threshold alone. What is kept for reuse starts here as well.
constexpr size_t kMappedMinimum = size_t(128) << 10;
// Freed blocks are kept up to the bytes in use, or this many when fewer are
// in use, so that a step dropped before the next is read is no loss either:
// as much as glibc keeps at most on its heap.
constexpr size_t kKeptFloor = size_t(64) << 20;
// A few blocks serve a series or an analysis; more would only be searched.
constexpr size_t kMostKept = 64;

// Marks memory that must not be read or written until it is handed out
// again, for AddressSanitizer builds; the whole mapping is cleared again
// before it is unmapped, as the addresses will serve other mappings.
void poison([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) {
#if KELPA_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(start, bytes);
#endif
}

void unpoison([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) {
#if KELPA_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(start, bytes);
#endif
}

size_t pageBytes() {
    static const size_t bytes = size_t(sysconf(_SC_PAGESIZE));
    return bytes;
}

// The bytes mapped for a block of `bytes`: whole pages.
size_t mappedLength(size_t bytes) { return (bytes + pageBytes() - 1) / pageBytes() * pageBytes(); }

void* map(size_t length) {
    void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) throw std::bad_alloc();
    return start;
}

// A block of a huge page or more starts on a huge-page boundary: mapped with
// a huge page to spare, the parts before and after it are unmapped again.
void* mapBlock(size_t bytes) {
    if (bytes > size_t(-1) / 2) throw std::bad_alloc();
    const size_t length = mappedLength(bytes);
    if (length < kHugePageBytes) return map(length);
    const size_t reservedLength = length + kHugePageBytes - pageBytes();
    char* const reserved = static_cast<char*>(map(reservedLength));
    char* const start = reinterpret_cast<char*>((uintptr_t(reserved) + kHugePageBytes - 1) & ~(kHugePageBytes - 1));
    char* const end = start + length;
    if (start > reserved) munmap(reserved, size_t(start - reserved));
    if (reserved + reservedLength > end) munmap(end, size_t(reserved + reservedLength - end));
#if defined(MADV_HUGEPAGE)
    // Its whole huge pages; a kernel that gives none keeps small ones.
    madvise(start, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
#endif
    return start;
}

void* newBlock(size_t bytes) {
    if (bytes < kMappedMinimum) {
        void* block = std::malloc(bytes);
        if (!block) throw std::bad_alloc();
        return block;
    }
    void* block = mapBlock(bytes);
    poison(static_cast<char*>(block) + bytes, mappedLength(bytes) - bytes);  // the last page's rest
    return block;
}

void deleteBlock(void* block, size_t bytes) noexcept {
    if (bytes < kMappedMinimum) {
        std::free(block);
        return;
    }
    unpoison(block, mappedLength(bytes));
    munmap(block, mappedLength(bytes));
}

// Under an address-space limit, kept blocks take room that nothing else can
// have back; without one, the kernel may take their pages (see giveBack).
bool addressSpaceLimited() {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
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
                unpoison(block, size);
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
            } catch (const std::bad_alloc&) {
                deleteBlock(block, size);
                block = nullptr;
            }
        }
        const size_t keepable = addressSpaceLimited() ? kKeptFloor : std::max(inUse_, kKeptFloor);
        size_t dropped = 0;
        for (; keptBytes_ > keepable || kept_.size() - dropped > kMostKept; ++dropped) {
            const Block& oldest = kept_[dropped];
            keptBytes_ -= oldest.size;
            deleteBlock(oldest.start, oldest.size);
        }
        kept_.erase(kept_.begin(), kept_.begin() + ptrdiff_t(dropped));
        if (block && !kept_.empty() && kept_.back().start == block) {
            poison(block, size);
#if defined(MADV_FREE)
            // Its pages stay for the next array unless memory is short: then
            // the kernel may take them before other memory, and the next
            // array finds fresh zero pages there. Under the lock, as another
            // thread may take the block and write it once that is let go.
            madvise(block, mappedLength(size), MADV_FREE);
#endif
        }
    }

    size_t keptBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keptBytes_;
    }

    // Frees every kept block: memory is short.
    void release() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Block& block : kept_) deleteBlock(block.start, block.size);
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
    if (bytes < kMappedMinimum) return newBlock(bytes);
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
    if (bytes < kMappedMinimum)
        deleteBlock(block, bytes);
    else
        keptBlocks().giveBack(block, bytes);
}

size_t keptLargeBytes() { return keptBlocks().keptBytes(); }

}  // namespace kelpa
