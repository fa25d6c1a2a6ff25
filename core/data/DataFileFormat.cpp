/*
 * Encodes and decodes the length-prefixed fields of the data file. A string is written as a u32
 * byte count followed by its UTF-16 code units, each as two big-endian bytes. A byte string is
 * written raw after its count. Empty fields are written with the kEmptyLength word, and readers
 * accept either that word or 0 as empty.
 */
#include "data/DataFileFormat.h"

#include "math/Utf.h"

namespace kelpa {

// The round trip through UTF-16 yields exactly the text that decodeString would return for this
// string.
std::string storableText(const std::string& text) { return utf16ToStr(utfStrToU16(text)); }

size_t encodedStringSize(const std::string& text) { return 4 + 2 * utfStrToU16(text).size(); }

bool encodeString(ByteSink& out, const std::string& text) {
    const std::u16string units = utfStrToU16(text);
    if (units.empty()) return out.writeU32(kEmptyLength);
    // Keeps 2 · units at most 0xFFFFFFFE, so the count word can never equal kEmptyLength and read
    // back as empty.
    if (units.size() > (kEmptyLength - 1) / 2) return false;
    std::string bytes(2 * units.size(), '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = char(units[i] >> 8);
        bytes[2 * i + 1] = char(units[i] & 0xFF);
    }
    return out.writeU32(uint32_t(bytes.size())) && out.write(bytes.data(), bytes.size());
}

bool decodeString(ByteSource& in, std::string& text) {
    text.clear();
    uint32_t length = 0;
    if (!in.readU32(length)) return false;
    if (length == kEmptyLength || length == 0) return true;
    // An odd count cannot hold whole UTF-16 units. hasRoom comes before any allocation, so a
    // corrupt count never allocates gigabytes.
    if (length % 2 != 0 || !in.hasRoom(length)) return false;
    std::string bytes(length, '\0');
    if (!in.read(bytes.data(), length)) return false;
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(uint8_t(bytes[2 * i]) << 8 | uint8_t(bytes[2 * i + 1]));
    text = utf16ToStr(units);
    return true;
}

bool encodeByteString(ByteSink& out, const std::string& bytes) {
    if (bytes.empty()) return out.writeU32(kEmptyLength);
    // A size equal to kEmptyLength would read back as an empty field, so it is refused.
    if (bytes.size() >= kEmptyLength) return false;
    return out.writeU32(uint32_t(bytes.size())) && out.write(bytes.data(), bytes.size());
}

bool decodeByteString(ByteSource& in, std::string& bytes) {
    bytes.clear();
    uint32_t count = 0;
    if (!in.readU32(count)) return false;
    if (count == kEmptyLength || count == 0) return true;
    if (!in.hasRoom(count)) return false;
    bytes.resize(count);
    return in.read(bytes.data(), count);
}

}  // namespace kelpa
