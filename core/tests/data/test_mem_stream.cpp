/*
 * Checks MemStream's bounds. A reader decodes 32-bit values big-endian, and each refused read,
 * take, skip or peek leaves the position where it was. A writer writes a value whole or not at
 * all, and a reader refuses writes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "data/MemStream.h"

namespace kelpa {
namespace {

TEST(MemStream, ReadsBigEndianAndRefusesWhatIsNotThereWithoutMoving) {
    const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    MemStream stream = MemStream::reader(bytes.data(), bytes.size());
    uint32_t value = 0;
    ASSERT_TRUE(stream.readU32(value));
    EXPECT_EQ(value, 0x01020304u);

    // Lengths whose sum with the position wraps around must not pass the room check.
    for (size_t n : {size_t(5), SIZE_MAX, SIZE_MAX - 3, SIZE_MAX - 2, size_t(0xFFFFFFFF), size_t(0xFFFFFFFD)}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(stream.hasRoom(n));
        EXPECT_EQ(stream.take(n), nullptr);
        EXPECT_FALSE(stream.skip(n));
        EXPECT_EQ(stream.position(), 4u);
    }
    ASSERT_TRUE(stream.skip(2));
    EXPECT_FALSE(stream.peekU32(value));
    EXPECT_FALSE(stream.readU32(value));
    EXPECT_EQ(stream.position(), 6u);
    // The last 2 bytes can still be taken, which ends the stream; a read of zero bytes succeeds
    // even there.
    EXPECT_NE(stream.take(2), nullptr);
    EXPECT_TRUE(stream.atEnd());
    EXPECT_TRUE(stream.read(&value, 0));
}

TEST(MemStream, WritesAllOrNothing) {
    char buffer[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    MemStream stream = MemStream::writer(buffer, sizeof buffer);
    EXPECT_TRUE(stream.writeU32(0xA0000101));
    EXPECT_FALSE(stream.writeU32(0x01020304));  // 2 bytes left: nothing written
    EXPECT_FALSE(stream.write(buffer, SIZE_MAX - 1));
    EXPECT_EQ(stream.position(), 4u);
    // Only the first write reached the buffer; its last two bytes still hold "ef".
    EXPECT_EQ(std::string(buffer, 6), std::string("\xA0\x00\x01\x01" "ef", 6));
    EXPECT_FALSE(MemStream::reader(buffer, 6).write(buffer, 1));  // a reader never writes
}

}  // namespace
}  // namespace kelpa
