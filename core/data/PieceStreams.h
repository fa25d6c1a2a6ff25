#pragma once

// The bytes [0, size) of a store that a function reads or writes piece by
// piece at any offset, such as an entry inside a container file: the codec
// moves them through a buffer, and large blocks go straight between the store
// and the caller's memory, so no whole-image buffer is ever held.

#include <cstddef>

#include "data/ByteStreams.h"

namespace kelpa {

// Reads the bytes [offset, offset + n) into `into`; false when it cannot.
using ReadPiece = bool (*)(void* context, char* into, size_t offset, size_t n);
// Writes data[0, n) at [offset, offset + n); false when it cannot.
using WritePiece = bool (*)(void* context, const char* data, size_t offset, size_t n);

class PieceSource final : public BufferedSource {
public:
    PieceSource(size_t size, ReadPiece readPiece, void* context);

private:
    ptrdiff_t fetch(char* into, size_t least, size_t most) override;

    // The first fill takes in an image that the buffer holds whole, else the
    // fields before the first block. A fill after a block read straight most
    // likely wants only the few fields before the next block:
    // a whole buffer would take in, and copy once more, the start of that
    // block. So such a fill fetches little, and each fill after it in a row
    // twice as much, up to the whole buffer.
    static constexpr size_t kFirstFill = size_t(64) << 10;
    static constexpr size_t kFillAfterBlock = size_t(4) << 10;

    ReadPiece readPiece_;
    void* context_;
    size_t fetched_ = 0;
    size_t nextFill_;
};

class PieceSink final : public BufferedSink {
public:
    PieceSink(size_t size, WritePiece writePiece, void* context);

    // Passes on what is buffered; true when exactly `size` bytes were written
    // and nothing failed. Bytes past the size fail before they reach the store.
    bool finish();

private:
    int drain(const char* data, size_t n) override;

    WritePiece writePiece_;
    void* context_;
    size_t size_;
    size_t drained_ = 0;
};

}  // namespace kelpa
