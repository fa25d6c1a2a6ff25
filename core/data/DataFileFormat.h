#pragma once

// The building blocks of the ".out" data file: its tags and its string, byte
// string and float block fields. Every u32 is big-endian; float values are
// raw little-endian bytes.

#include <cstdint>
#include <string>

#include "data/ByteStreams.h"

namespace kelpa {

namespace tag {
constexpr uint32_t AoiCount = 0xA0000002;
constexpr uint32_t ReferenceImage = 0xA0000003;
constexpr uint32_t DeformedImage = 0xA0000004;
constexpr uint32_t MetaData = 0xA0000005;
constexpr uint32_t AoiStart = 0xA0000101;
constexpr uint32_t VariableCount = 0xA0000103;
constexpr uint32_t Rows = 0xA0000104;
constexpr uint32_t Columns = 0xA0000105;
constexpr uint32_t DataType = 0xA0000110;
constexpr uint32_t Title = 0xA0000111;
constexpr uint32_t VariableStart = 0xA0000201;
constexpr uint32_t VariableType = 0xA0000202;
constexpr uint32_t VariableName = 0xA0000203;
constexpr uint32_t VariableDescription = 0xA0000204;
constexpr uint32_t Values = 0xA0201001;
}  // namespace tag

constexpr uint32_t kDataTypeBase = 0xA0110000;  // + data type 0, 1 or 2
constexpr uint32_t kVariableTypeBase = 0xA0201001;  // + TeskDataVariableType 0 to 19
constexpr uint32_t kEmptyLength = 0xFFFFFFFF;  // length word of an empty string
// Readers of the format hold an image's size in a 32-bit signed int: larger
// images are refused on reading and never written.
constexpr size_t kMaxImageSize = 0x7FFFFFFF;

// Text as the data file gives it back: UTF-8 up to the first zero byte, each
// ill-formed sequence replaced. Text is kept in this form wherever it enters
// a data set, so what is saved reads back equal.
std::string storableText(const std::string& text);

// The bytes a string field takes: its length word and two per UTF-16 unit.
size_t encodedStringSize(const std::string& text);

// Readers check a field's length against the bytes left before allocating.
bool encodeString(ByteSink& out, const std::string& text);
bool decodeString(ByteSource& in, std::string& text);
bool encodeByteString(ByteSink& out, const std::string& bytes);
bool decodeByteString(ByteSource& in, std::string& bytes);

}  // namespace kelpa
