#include "CPUInfo.h"

#include <thread>

namespace kelpa {

namespace {
bool g_featuresKnown = false;
int g_features = 0;
int g_forcedThreads = -1;
}  // namespace

int CPUInfo::detectFeatures() { return 7; }

int CPUInfo::features() {
    if (!g_featuresKnown) {
        g_features = detectFeatures();
        g_featuresKnown = true;
    }
    return g_features;
}

void CPUInfo::forceFeatures(int features) {
    g_features = features;
    g_featuresKnown = true;
}

int CPUInfo::numCPU() {
    if (g_forcedThreads >= 1) return g_forcedThreads;
    // Asked once: the platform answers by reading a file each time, which
    // small analyses called thousands of times would pay for again and again.
    static const int hardware = int(std::thread::hardware_concurrency());
    return hardware;
}

void CPUInfo::forceThreads(int threads) { g_forcedThreads = threads; }

bool CPUInfo::threadsForced() { return g_forcedThreads >= 1; }

}  // namespace kelpa
