// Feeds arbitrary bytes to the data file decoder. Besides crashes, leaks and
// undefined behaviour it checks that whatever decodes also encodes, that the
// encoding is stable (decoding and encoding it again gives the same bytes),
// and that reading the bytes from a file, streamed, gives what decoding them
// in memory gives.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "data/TeskDataSet.h"

namespace {

std::unique_ptr<char[]> encode(const kelpa::TeskDataSet& set, size_t& size) {
    std::unique_ptr<char[]> bytes(set.encode(size, false));
    if (!bytes) __builtin_trap();
    return bytes;
}

// The input as a file in memory, loaded through the streaming file road.
bool loadThroughAFile(const uint8_t* data, size_t size, kelpa::TeskDataSet& set) {
    static const int fd = ::memfd_create("fuzz.out", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) __builtin_trap();
    return set.load("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelpa::TeskDataSet set;
    const bool decoded = set.decode(reinterpret_cast<const char*>(data), size, false);
    kelpa::TeskDataSet fromFile;
    if (loadThroughAFile(data, size, fromFile) != decoded) __builtin_trap();
    if (!decoded) return 0;

    size_t first = 0;
    const auto bytes = encode(set, first);
    size_t streamed = 0;
    const auto bytesFromFile = encode(fromFile, streamed);
    if (streamed != first || std::memcmp(bytes.get(), bytesFromFile.get(), first) != 0) __builtin_trap();
    kelpa::TeskDataSet again;
    if (!again.decode(bytes.get(), first, false)) __builtin_trap();
    size_t second = 0;
    const auto bytesAgain = encode(again, second);
    if (second != first || std::memcmp(bytes.get(), bytesAgain.get(), first) != 0) __builtin_trap();
    return 0;
}
