#include "analysis/Curvature.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/CurvatureSurface.h"
#include "analysis/GridAois.h"
#include "analysis/WindowSize.h"
#include "math/Log.h"

namespace kelpa {
namespace {

constexpr auto kCurvature = TeskDataVariableType::Curvature;

// The values of output `name`: with reuse an existing one relabelled,
// otherwise a new variable (its index added to `made`), its values unset: the
// fit writes every point.
float* settleOutput(TeskData& data, const std::string& name, const std::string& description, bool reuse,
                    std::vector<int>& made) {
    const int existing = reuse ? data.findVariableNamed(kCurvature, name) : -1;
    if (existing >= 0) {
        data.setVarAttributes(existing, name, description, kCurvature);
        return data.data(size_t(existing));
    }
    made.push_back(data.addVariableUnfilled(int(kCurvature), name, description));
    return data.data(size_t(made.back()));
}

// The values are null only in an AOI without points, which gets its variables
// and no work.
bool findInputs(TeskData& data, CurvatureInputs& in) {
    using T = TeskDataVariableType;
    return data.findBlankingVariable(in.blanking) && data.findVariable(T::GlobalCoordinate, "Z", in.z) &&
           data.findVariable(T::GlobalCoordinate, "X", in.x) && data.findVariable(T::GlobalCoordinate, "Y", in.y) &&
           data.findVariable(T::GlobalDisplacement, "U", in.u) &&
           data.findVariable(T::GlobalDisplacement, "V", in.v) && data.findVariable(T::GlobalDisplacement, "W", in.w);
}

}  // namespace

bool computeCurvature(TeskData& data, int windowSize, bool principal, bool reuseVars, bool weighted,
                      int* progress) {
    CurvatureInputs in{};
    if (data.dataType() != kGridDataType || !isUsableWindowSize(windowSize, "Curvature") || !findInputs(data, in)) return false;

    const std::string suffix = " - " + std::to_string(windowSize) + " filter";
    CurvatureOutputs out{};
    std::vector<int> made;
    // Settled in this order so that new variables come in it; the values are
    // taken afterwards, as each addition keeps the earlier blocks in place.
    out.cxx = settleOutput(data, "cxx", "cxx [1/mm]" + suffix, reuseVars, made);
    out.cyy = settleOutput(data, "cyy", "cyy [1/mm]" + suffix, reuseVars, made);
    out.cxy = settleOutput(data, "cxy", "cxy [1/mm]" + suffix, reuseVars, made);
    if (principal) {
        out.c1 = settleOutput(data, "c1", "c1 [1/mm]" + suffix, reuseVars, made);
        out.c2 = settleOutput(data, "c2", "c2 [1/mm]" + suffix, reuseVars, made);
        out.gamma = settleOutput(data, "gamma_c", "gamma_c [1]" + suffix, reuseVars, made);
    }
    LOG_INFO << "Using curvature window half size " << windowSize / 2;

    const int rows = data.numRows(), columns = data.numColumns();
    if (data.matrixSize() > 0) {
        CurvatureSurface surface;
        if (!buildCurvatureSurface(rows, columns, in, surface) ||
            !fitCurvatureSurface(surface, windowSize, weighted, out)) {
            // The new outputs hold 0, not whatever their memory held.
            for (const int index : made)
                std::fill(data.data(size_t(index)), data.data(size_t(index)) + data.matrixSize(), 0.0f);
            return false;
        }
    }
    if (progress) *progress += data.matrixSize();
    return true;
}

bool computeCurvature(TeskDataSet& set, int windowSize, bool principal, bool reuseVars, bool weighted,
                      int* progress) {
    return isUsableWindowSize(windowSize, "Curvature") && forEachGridAoi(set, [&](TeskData& data) {
               return computeCurvature(data, windowSize, principal, reuseVars, weighted, progress);
           });
}

void calculatePrincipalCurvatures(float& c1, float& c2, float& gamma, const Vector3& c) {
    // The form's matrix holds cxy / 2 off the diagonal: with the full cxy the
    // values would change as the surface turns in its plane.
    const double mean = (c[0] + c[1]) * 0.5;
    const double difference = (c[0] - c[1]) * 0.5;
    const double offDiagonal = c[2] * 0.5;
    const double radius = std::sqrt(difference * difference + offDiagonal * offDiagonal);
    c1 = float(mean + radius);
    c2 = float(mean - radius);
    gamma = float(std::atan2(offDiagonal, difference) * 0.5);
}

}  // namespace kelpa
