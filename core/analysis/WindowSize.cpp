/*
 * Checks an analysis's window size against the odd range 3 to kMaxWindowSize, logging refusals.
 */
#include "analysis/WindowSize.h"

#include "math/Log.h"

namespace kelpa {

bool isUsableWindowSize(int windowSize, const std::string& analysis) {
    // For example, 5 passes, while 1, 4 and 65537 fail.
    if (windowSize >= 3 && windowSize % 2 == 1 && windowSize <= kMaxWindowSize) return true;
    LOG_ERROR << analysis << ": window size " << windowSize << " refused; it must be odd, from 3 to "
              << kMaxWindowSize;
    return false;
}

}  // namespace kelpa
