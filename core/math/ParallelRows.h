#pragma once

#include <functional>

namespace kelpa {

// Runs work(rowBegin, rowEnd) over the rows [0, rows), cut into contiguous
// bands, several per thread, that the threads take in turn, the calling
// thread among them. The threads are CPUInfo::numCPU(), at most one per row.
// Unless that count is forced (CPUInfo::forceThreads), the work gets only as
// many as it is worth: `rowNanoseconds` estimates one row's time on one core
// (its order of magnitude is all that counts), and work too small to be worth
// starting a thread for runs on the calling thread alone. A thread that cannot
// be made leaves its bands to the others. Returns false when a band threw;
// the exception, of whatever type, is logged and goes no further, and the
// other bands still run.
bool forEachRowBand(int rows, double rowNanoseconds, const std::function<void(int rowBegin, int rowEnd)>& work);

}  // namespace kelpa
