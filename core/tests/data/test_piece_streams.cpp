#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/PieceStreams.h"
#include "support/DataSetFixtures.h"

namespace kelpa {
namespace {

using namespace kelpa::test;
using T = TeskDataVariableType;

// A store of bytes reached piece by piece, as an entry of a container file
// is: it records every piece and fails the call numbered failAt.
struct Store {
    std::string bytes;
    std::vector<std::pair<size_t, size_t>> pieces;  // offset, size
    size_t failAt = size_t(-1);

    bool take(size_t offset, size_t n) {
        if (pieces.size() == failAt) return false;
        pieces.emplace_back(offset, n);
        return offset <= bytes.size() && n <= bytes.size() - offset;
    }

    static bool read(void* context, char* into, size_t offset, size_t n) {
        auto* store = static_cast<Store*>(context);
        if (!store->take(offset, n)) return false;
        std::copy_n(store->bytes.data() + offset, n, into);
        return true;
    }

    static bool write(void* context, const char* data, size_t offset, size_t n) {
        auto* store = static_cast<Store*>(context);
        if (!store->take(offset, n)) return false;
        std::copy_n(data, n, store->bytes.data() + offset);
        return true;
    }

    // The pieces follow each other from 0 to the end, none larger than `most`.
    void expectInOrder(size_t most) const {
        size_t next = 0;
        for (const auto& [offset, n] : pieces) {
            EXPECT_EQ(offset, next);
            EXPECT_LE(n, most);
            next = offset + n;
        }
        EXPECT_EQ(next, bytes.size());
    }
};

// Small AOIs, whose fields all pass through the buffer, beside one whose
// value blocks (2 MB each) go straight between the store and the variables:
// no piece is larger than a value block, a part of the image.
TeskDataSet mixedSet() {
    TeskDataSet set = makeSampleSet();
    set.addData(makeAoi(1000, 500, {{"a", "", T::Strain}, {"b", "", T::Strain}, {"c", "", T::Correlation}}, "large"));
    set.addData(makeAoi(2, 3, {{"small", "", T::Strain}}, ""));
    return set;
}

constexpr size_t kBlock = 1000 * 500 * sizeof(float);

TEST(PieceStreams, ImagesGoBothWaysInOrderedBoundedPiecesWithLargeBlocksStraight) {
    const TeskDataSet set = mixedSet();
    const std::string image = encoded(set);
    Store store;
    store.bytes.assign(image.size(), '\0');
    PieceSink sink(image.size(), Store::write, &store);
    ASSERT_TRUE(set.encode(sink, false));
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(store.bytes, image);
    store.expectInOrder(kBlock);
    EXPECT_EQ(std::count_if(store.pieces.begin(), store.pieces.end(), [](auto p) { return p.second == kBlock; }), 3);

    store.pieces.clear();
    PieceSource source(image.size(), Store::read, &store);
    TeskDataSet back;
    ASSERT_TRUE(back.decode(source, false));
    expectSameSet(back, canonical(set));
    store.expectInOrder(kBlock);
    // The blocks pass through the buffer for a few kilobytes each (the first
    // one for the first fill, of 64 KiB): a buffer filled whole before a
    // block would copy a part of it twice.
    size_t straight = 0;
    for (const auto& piece : store.pieces)
        if (piece.second >= (size_t(1) << 20)) straight += piece.second;
    EXPECT_GE(straight, 3 * kBlock - (size_t(72) << 10));

    // An image of up to 1 MiB is one piece each way, value blocks of 300 kB
    // included: a piece costs more than a copy of what it holds.
    for (const int rows : {1, 250}) {
        SCOPED_TRACE(rows);
        TeskDataSet moderate = makeSampleSet();
        moderate.addData(makeAoi(rows, 300, {{"a", "", T::Strain}, {"b", "", T::Strain}}, "moderate"));
        const std::string small = encoded(moderate);
        ASSERT_LE(small.size(), size_t(1) << 20);
        store = Store{small};
        PieceSource whole(small.size(), Store::read, &store);
        ASSERT_TRUE(back.decode(whole, false));
        expectSameSet(back, canonical(moderate));
        EXPECT_EQ(store.pieces, (std::vector<std::pair<size_t, size_t>>{{0, small.size()}}));

        store = Store{std::string(small.size(), '\0')};
        PieceSink sink(small.size(), Store::write, &store);
        ASSERT_TRUE(moderate.encode(sink, false) && sink.finish());
        EXPECT_EQ(store.bytes, small);
        EXPECT_EQ(store.pieces, (std::vector<std::pair<size_t, size_t>>{{0, small.size()}}));
    }
}

TEST(PieceStreams, AFailedPieceFailsTheCodecAndLeavesTheSetAlone) {
    const TeskDataSet set = mixedSet();
    const std::string image = encoded(set);
    for (const size_t failAt : {size_t(0), size_t(1), size_t(4)}) {
        SCOPED_TRACE(failAt);
        Store store{image};
        store.failAt = failAt;
        PieceSource source(image.size(), Store::read, &store);
        TeskDataSet kept = makeSampleSet();
        EXPECT_FALSE(kept.decode(source, false));
        expectSameSet(kept, makeSampleSet());

        store = Store{std::string(image.size(), '\0')};
        store.failAt = failAt;
        PieceSink sink(image.size(), Store::write, &store);
        EXPECT_FALSE(set.encode(sink, false) && sink.finish());
        EXPECT_EQ(store.pieces.size(), failAt);  // nothing is tried after the failure
    }
}

TEST(PieceStreams, AFailedPieceInsideTheMetadataFailsTheCodec) {
    // Metadata large enough that its block is the last piece on its own.
    TeskDataSet set = mixedSet();
    set.setUserMetaData(std::vector<uint8_t>(size_t(1) << 20, 7));
    const std::string image = encoded(set);
    Store store{image};
    PieceSource whole(image.size(), Store::read, &store);
    TeskDataSet back;
    ASSERT_TRUE(back.decode(whole, false));
    const size_t lastPiece = store.pieces.size() - 1;
    ASSERT_GT(store.pieces[lastPiece].first, image.rfind("\"user_data\""));  // inside the 1.4 MB block

    store = Store{image};
    store.failAt = lastPiece;
    PieceSource source(image.size(), Store::read, &store);
    TeskDataSet kept = makeSampleSet();
    EXPECT_FALSE(kept.decode(source, false));
    expectSameSet(kept, makeSampleSet());
}

TEST(PieceStreams, ReservingMoreThanTheBufferWritesNothingPastIt) {
    // A sink's buffer is no larger than its bytes, which may be fewer than a
    // caller reserves for one field: the field fails the sink instead.
    const std::string text = "longer than the sink";
    for (const size_t size : {size_t(0), size_t(4)}) {
        SCOPED_TRACE(size);
        Store store{std::string(size, '\0')};
        PieceSink sink(size, Store::write, &store);
        sink.put('>');
        sink.commit(std::copy(text.begin(), text.end(), sink.reserve(64)));
        EXPECT_FALSE(sink.finish());
        for (const auto& [offset, n] : store.pieces) EXPECT_LE(offset + n, size);
    }
}

TEST(PieceStreams, ASinkOfAnotherSizeFailsWithoutWritingPastItsEnd) {
    const TeskDataSet set = makeSampleSet();
    const std::string image = encoded(set);
    for (const size_t size : {image.size() - 1, image.size() + 1, size_t(0)}) {
        SCOPED_TRACE(size);
        Store store{std::string(size, '\0')};
        PieceSink sink(size, Store::write, &store);
        EXPECT_FALSE(set.encode(sink, false) && sink.finish());
        for (const auto& [offset, n] : store.pieces) EXPECT_LE(offset + n, size);
    }
    // A source that ends early fails as a cut file does.
    Store store{image.substr(0, image.size() / 2)};
    PieceSource source(store.bytes.size(), Store::read, &store);
    TeskDataSet back;
    EXPECT_FALSE(back.decode(source, false));
}

}  // namespace
}  // namespace kelpa
