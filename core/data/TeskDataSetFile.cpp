#include "data/DataFileFormat.h"
#include "data/FileIO.h"
#include "data/TeskDataSet.h"

namespace kelpa {

bool TeskDataSet::load(const std::string& fileName) {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    return readWholeFile(fileName, kMaxImageSize, bytes, size) && decode(bytes.get(), size, false);
}

bool TeskDataSet::save(const std::string& fileName) const {
    size_t size = 0;
    const std::unique_ptr<char[]> bytes(encode(size, false));
    return bytes && writeFileReplacing(fileName, bytes.get(), size);
}

}  // namespace kelpa
