#include "data/ByteStreams.h"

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

}  // namespace kelpa
