#include "data/PieceStreams.h"

#include <algorithm>
#include <cerrno>

namespace kelpa {

namespace {

// Bytes up to 1 MiB whole: a piece costs far more than copying what it
// holds once more. Beyond that a sixteenth, so that the buffer adds little to
// the data set they are read into or written from, but at most 1 MiB.
size_t pieceBufferSize(size_t size) {
    constexpr size_t kWhole = size_t(1) << 20;
    return size <= kWhole ? size : std::min(size / 16, kWhole);
}

}  // namespace

PieceSource::PieceSource(size_t size, ReadPiece readPiece, void* context)
    : BufferedSource(pieceBufferSize(size)),
      readPiece_(readPiece),
      context_(context),
      nextFill_(pieceBufferSize(size) == size ? size : kFirstFill) {
    restart(size);
}

ptrdiff_t PieceSource::fetch(char* into, size_t least, size_t most) {
    size_t n = most;
    if (least < most) {  // filling the buffer
        n = std::clamp(nextFill_, least, most);
        nextFill_ = 2 * n;
    } else {  // a block straight into the caller's memory
        nextFill_ = kFillAfterBlock;
    }
    if (!readPiece_(context_, into, fetched_, n)) return -1;
    fetched_ += n;
    return ptrdiff_t(n);
}

PieceSink::PieceSink(size_t size, WritePiece writePiece, void* context)
    : BufferedSink(pieceBufferSize(size)), writePiece_(writePiece), context_(context), size_(size) {}

int PieceSink::drain(const char* data, size_t n) {
    if (n > size_ - drained_) return EFBIG;
    if (!writePiece_(context_, data, drained_, n)) return EIO;
    drained_ += n;
    return 0;
}

bool PieceSink::finish() { return flush() && drained_ == size_; }

}  // namespace kelpa
