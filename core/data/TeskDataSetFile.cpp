#include "data/DataFileFormat.h"
#include "data/FileIO.h"
#include "data/TeskDataSet.h"

namespace kelpa {

// Both stream the image: the values go between the file and the variables
// without a whole-image buffer.

bool TeskDataSet::load(const std::string& fileName) {
    FileReader file;
    return file.open(fileName, kMaxImageSize) && decode(file, false);
}

bool TeskDataSet::save(const std::string& fileName) const {
    return writeFileReplacing(fileName, [&](FileWriter& out) { return encode(out, false); });
}

}  // namespace kelpa
