#pragma once

namespace kelpa {

// Process-wide processor facts: a feature set and the number of worker threads.
// Set before worker threads start; not locked.
class CPUInfo {
public:
    static int detectFeatures();
    static int features();
    static void forceFeatures(int features);

    // The forced thread count when it is at least 1, else the hardware's,
    // read on the first call (which may be 0: callers start at least one
    // worker).
    static int numCPU();
    static void forceThreads(int threads);
    // True while a forced thread count (at least 1) is in effect.
    static bool threadsForced();
};

}  // namespace kelpa
