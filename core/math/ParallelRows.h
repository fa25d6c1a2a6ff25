#pragma once

#include <functional>

namespace kelpa {

// Runs work(rowBegin, rowEnd) over the rows [0, rows), cut into contiguous
// bands, several per thread, that CPUInfo::numCPU() threads (at least one, at
// most one per row) take in turn, the calling thread among them. A thread that
// cannot be made leaves its bands to the others. Returns false when a band
// threw; the exception is logged and goes no further, and the other bands
// still run.
bool forEachRowBand(int rows, const std::function<void(int rowBegin, int rowEnd)>& work);

}  // namespace kelpa
