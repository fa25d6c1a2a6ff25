#pragma once

#include <functional>

namespace kelpa {

// Shares the rows [0, rows) of a grid among CPUInfo::numCPU() workers (at
// least one, at most one per row): worker k runs task(k, count) and handles
// rows k, k + count, ... The calling thread runs worker 0 and joins the others
// before returning. A task must touch only its own rows' outputs. False when a
// task threw (the exception is logged); a thread that cannot be started has
// its share run on the calling thread.
bool runOnRows(int rows, const std::function<void(int first, int step)>& task);

}  // namespace kelpa
