#pragma once

#include <functional>

namespace kelpa {

// Runs work(rowBegin, rowEnd) over the rows [0, rows), shared in contiguous
// bands among CPUInfo::numCPU() threads (at least one, at most one per row);
// the calling thread takes the first band and waits for the others. A band
// whose thread cannot be made runs on the calling thread. Returns false when
// a band threw; the exception is logged and goes no further.
bool forEachRowBand(int rows, const std::function<void(int rowBegin, int rowEnd)>& work);

}  // namespace kelpa
