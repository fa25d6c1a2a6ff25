#pragma once

#include <string>

namespace kelpa {

// The window analyses centre a square window of grid points on each point, so
// its size must be odd; 1 holds the centre alone, which no plane fits.
// Larger sizes are refused as typing errors: such a window spans a whole AOI
// of any practical size, a fit over all its points at every point.
constexpr int kMaxWindowSize = 65535;

// True for odd sizes from 3 to kMaxWindowSize; otherwise logs an error naming
// the analysis and returns false.
bool isUsableWindowSize(int windowSize, const std::string& analysis);

}  // namespace kelpa
