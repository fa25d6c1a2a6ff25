// Feeds arbitrary bytes to the data file decoder. Besides crashes, leaks and
// undefined behaviour it checks that whatever decodes also encodes, and that
// the encoding is stable: decoding and encoding it again gives the same bytes.

#include <cstdint>
#include <cstring>
#include <memory>

#include "data/TeskDataSet.h"

namespace {

std::unique_ptr<char[]> encode(const kelpa::TeskDataSet& set, size_t& size) {
    std::unique_ptr<char[]> bytes(set.encode(size, false));
    if (!bytes) __builtin_trap();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelpa::TeskDataSet set;
    if (!set.decode(reinterpret_cast<const char*>(data), size, false)) return 0;

    size_t first = 0;
    const auto bytes = encode(set, first);
    kelpa::TeskDataSet again;
    if (!again.decode(bytes.get(), first, false)) __builtin_trap();
    size_t second = 0;
    const auto bytesAgain = encode(again, second);
    if (second != first || std::memcmp(bytes.get(), bytesAgain.get(), first) != 0) __builtin_trap();
    return 0;
}
