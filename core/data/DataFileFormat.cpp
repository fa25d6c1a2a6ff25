#include "data/DataFileFormat.h"

#include "math/Utf.h"

namespace kelpa {

std::string storableText(const std::string& text) { return utf16ToStr(utfStrToU16(text)); }

size_t encodedStringSize(const std::string& text) { return 4 + 2 * utfStrToU16(text).size(); }

bool encodeString(MemStream& stream, const std::string& text) {
    const std::u16string units = utfStrToU16(text);
    if (units.empty()) return stream.writeU32(kEmptyLength);
    if (units.size() > (kEmptyLength - 1) / 2) return false;
    std::string bytes(2 * units.size(), '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = char(units[i] >> 8);
        bytes[2 * i + 1] = char(units[i] & 0xFF);
    }
    return stream.hasRoom(4 + bytes.size()) && stream.writeU32(uint32_t(bytes.size())) &&
           stream.write(bytes.data(), bytes.size());
}

bool decodeString(MemStream& stream, std::string& text) {
    text.clear();
    uint32_t length = 0;
    if (!stream.readU32(length)) return false;
    if (length == kEmptyLength || length == 0) return true;
    if (length % 2 != 0) return false;
    const char* bytes = stream.take(length);
    if (!bytes) return false;
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(uint8_t(bytes[2 * i]) << 8 | uint8_t(bytes[2 * i + 1]));
    text = utf16ToStr(units);
    return true;
}

bool encodeByteString(MemStream& stream, const std::string& bytes) {
    if (bytes.empty()) return stream.writeU32(kEmptyLength);
    if (bytes.size() >= kEmptyLength) return false;
    return stream.hasRoom(4 + bytes.size()) && stream.writeU32(uint32_t(bytes.size())) &&
           stream.write(bytes.data(), bytes.size());
}

bool decodeByteString(MemStream& stream, std::string& bytes) {
    bytes.clear();
    uint32_t count = 0;
    if (!stream.readU32(count)) return false;
    if (count == kEmptyLength || count == 0) return true;
    const char* start = stream.take(count);
    if (!start) return false;
    bytes.assign(start, count);
    return true;
}

}  // namespace kelpa
