#include "analysis/Curvature.h"

#include <cmath>
#include <string>

#include "analysis/CurvatureSurface.h"
#include "analysis/GridAois.h"
#include "analysis/NewOutputs.h"
#include "analysis/WindowSize.h"
#include "math/Log.h"

namespace kelpa {
namespace {

constexpr auto kCurvature = TeskDataVariableType::Curvature;

// The values of output `name`: with reuse an existing one relabelled,
// otherwise a new variable, its values unset: the fit writes every point.
float* settleOutput(TeskData& data, NewOutputs& made, const std::string& name, const std::string& description,
                    bool reuse) {
    const int existing = reuse ? data.findVariableNamed(kCurvature, name) : -1;
    if (existing >= 0) {
        data.setVarAttributes(existing, name, description, kCurvature);
        return data.data(size_t(existing));
    }
    return data.data(size_t(made.add(kCurvature, name, description)));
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
    NewOutputs made(data);
    // Settled in this order so that new variables come in it; the values are
    // taken afterwards, as each addition keeps the earlier blocks in place.
    out.cxx = settleOutput(data, made, "cxx", "cxx [1/mm]" + suffix, reuseVars);
    out.cyy = settleOutput(data, made, "cyy", "cyy [1/mm]" + suffix, reuseVars);
    out.cxy = settleOutput(data, made, "cxy", "cxy [1/mm]" + suffix, reuseVars);
    if (principal) {
        out.c1 = settleOutput(data, made, "c1", "c1 [1/mm]" + suffix, reuseVars);
        out.c2 = settleOutput(data, made, "c2", "c2 [1/mm]" + suffix, reuseVars);
        out.gamma = settleOutput(data, made, "gamma_c", "gamma_c [1]" + suffix, reuseVars);
    }
    LOG_INFO << "Using curvature window half size " << windowSize / 2;

    const int rows = data.numRows(), columns = data.numColumns();
    if (data.matrixSize() > 0) {
        CurvatureSurface surface;
        if (!buildCurvatureSurface(rows, columns, in, surface) ||
            !fitCurvatureSurface(surface, windowSize, weighted, out))
            return false;
    }
    made.done();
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
