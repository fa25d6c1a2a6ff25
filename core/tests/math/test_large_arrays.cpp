#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "math/AddressSanitizer.h"
#include "math/LargeArrays.h"

#if defined(__linux__)
#include <malloc.h>
#endif

namespace kelpa {
namespace {

constexpr size_t kMiB = size_t(1) << 20;

#if defined(__linux__)
// Whether the mapping that holds `address` is marked for huge pages, from
// its "VmFlags" line in /proc/self/smaps.
bool markedForHugePages(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = uintptr_t(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> begin >> dash >> end && dash == '-')  // a mapping's first line
            inside = begin <= at && at < end;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.find(" hg") != std::string::npos;
    }
    return false;
}

TEST(LargeArrays, LargeArraysStartOnAHugePageWhoseWholeHugePagesAreMarked) {
    const size_t bytes = 10'000'000;  // 4 huge pages and 1.54 MiB
    const LargeArray<char> values = makeLargeArray<char>(bytes);
    EXPECT_EQ(uintptr_t(values.get()) % kHugePageBytes, 0u);
    EXPECT_TRUE(markedForHugePages(values.get()));
    EXPECT_TRUE(markedForHugePages(values.get() + 4 * kHugePageBytes - 1));
    EXPECT_FALSE(markedForHugePages(values.get() + 4 * kHugePageBytes));
    std::memset(values.get(), 7, bytes);
    EXPECT_EQ(values[bytes - 1], 7);
}

TEST(LargeArrays, SmallArraysArePlainHeapBlocks) {
    for (size_t bytes : {size_t(1), size_t(3000), size_t(100) << 10}) {
        const LargeArray<char> small = makeLargeArray<char>(bytes);
        EXPECT_LT(malloc_usable_size(small.get()), bytes + 4096) << bytes;  // at most a page over
    }
}
#endif

TEST(LargeArrays, NoElementsNoMemory) { EXPECT_EQ(makeLargeArray<float>(0), nullptr); }

TEST(LargeArrays, AFreedArrayServesTheNextOfItsSizeWhileOthersAreInUse) {
    // Sizes of this test alone: what other tests kept does not answer them.
    const size_t count = 3 * kMiB + 4321;
    const LargeArray<float> held = makeLargeArray<float>(count);
    LargeArray<float> first = makeLargeArray<float>(count);
    float* const memory = first.get();
    first[0] = 1.0f;
    first.reset();
    EXPECT_NE(makeLargeArray<float>(count + 1).get(), memory);  // another size
    const LargeArray<float> again = makeLargeArray<float>(count);
    EXPECT_EQ(again.get(), memory);
    // A block shared by parts is given back with the last of them, not before.
    std::shared_ptr<float[]> shared = makeSharedLargeArray<float>(count);
    float* const sharedMemory = shared.get();
    std::shared_ptr<float[]> part(shared, shared.get() + 10);
    shared.reset();
    const LargeArray<float> other = makeLargeArray<float>(count);
    EXPECT_NE(other.get(), sharedMemory);
    part.reset();
    EXPECT_EQ(makeLargeArray<float>(count).get(), sharedMemory);
}

TEST(LargeArrays, WhatIsKeptStaysWithinWhatIsInUseOrTheFloor) {
    // Of three arrays of 60 MiB, one freed while two are in use is kept and
    // comes back for the next of its size; once none is in use, no more than
    // 64 MiB is kept in all.
    std::vector<LargeArray<char>> arrays;
    for (int k = 0; k < 3; ++k) arrays.push_back(makeLargeArray<char>(60 * kMiB));
    char* const last = arrays.back().get();
    arrays.pop_back();
    EXPECT_GE(keptLargeBytes(), 60 * kMiB);
    arrays.push_back(makeLargeArray<char>(60 * kMiB));
    EXPECT_EQ(arrays.back().get(), last);
    arrays.clear();
    EXPECT_LE(keptLargeBytes(), 64 * kMiB);
}

TEST(LargeArrays, ThreadsTakeAndGiveBackArraysAtOnce) {
    // No block is in two threads' hands at once: each notes the blocks it
    // holds, and one that another thread holds too is counted.
    std::mutex mutex;
    std::set<void*> held;
    std::atomic<int> twice{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) {
                const size_t count = (size_t(k % 3) + 1) * 300'000;
                const LargeArray<int> values = makeLargeArray<int>(count);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!held.insert(values.get()).second) ++twice;
                }
                values[0] = t;
                values[count - 1] = k;
                std::this_thread::yield();
                EXPECT_EQ(values[0], t);
                EXPECT_EQ(values[count - 1], k);
                std::lock_guard<std::mutex> lock(mutex);
                held.erase(values.get());  // before it is given back
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(twice, 0);
}

// Only AddressSanitizer sees these; elsewhere they would read memory that is
// still mapped.
TEST(LargeArraysDeathTest, AddressSanitizerSeesAFreedKeptArrayAndTheEndOfAnArrayRead) {
    if (!KELPA_ADDRESS_SANITIZER) GTEST_SKIP() << "an AddressSanitizer build shows them";
    const size_t count = 65'536 + 3;  // kept when freed, and short of a whole page
    EXPECT_DEATH(
        {
            LargeArray<float> values = makeLargeArray<float>(count);
            const volatile float* const freed = values.get();
            values.reset();
            (void)freed[100];
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            const LargeArray<float> values = makeLargeArray<float>(count);
            (void)static_cast<const volatile float*>(values.get())[count];
        },
        "use-after-poison");
}

}  // namespace
}  // namespace kelpa
