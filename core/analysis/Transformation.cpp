/*
 * Applies one rigid transform to every AOI of a data set, taking the world path for the World3D
 * system and the image path otherwise. transformWorld works through the WorldVariables view and
 * clears the AOI's search trees before moving anything. transformImage edits the named image
 * variables directly. applyTransformation combines the per-AOI results and records the transform
 * only when at least one AOI was changed.
 */
#include "analysis/Transformation.h"

#include <cmath>

#include "analysis/WorldVariables.h"
#include "math/FixedMatrixProducts.h"

namespace kelpa {

namespace {

// Returns whether the AOI had what the mode needs.
bool transformWorld(TeskData& aoi, const RigidTransform& transform, bool displacementOnly) {
    const std::optional<WorldVariables> found = findWorldVariables(aoi);
    // Returning here, before the search trees are cleared, leaves an AOI that lacks what the mode
    // needs untouched.
    if (!found || (displacementOnly && !found->hasDisplacement)) return false;
    const WorldVariables& vars = *found;
    aoi.clearSearchTrees();  // the coordinates or the deformed positions move
    const Matrix3x3& m = transform.rotation().matrix();
    const Vector3& t = transform.translation();
    for (int i = 0; i < vars.count; ++i) {
        if (!vars.isValid(i)) continue;
        const Vector3 p = vars.position(i);
        if (displacementOnly) {
            // Displacement-only mode keeps the reference coordinates and replaces d by T(p + d) -
            // p. With R = I, t = (1, 0, 0), p = 0 and d = (2, 0, 0), the new d is (3, 0, 0).
            const Vector3 q{float(vars.x[i] + vars.u[i]), float(vars.y[i] + vars.v[i]),
                            float(vars.z[i] + vars.w[i])};
            const Vector3 moved = m * q;
            vars.setDisplacement(i, {moved[0] + t[0] - p[0], moved[1] + t[1] - p[1], moved[2] + t[2] - p[2]});
            continue;
        }
        const Vector3 rotated = m * p;
        vars.setPosition(i, {rotated[0] + t[0], rotated[1] + t[1], rotated[2] + t[2]});
        // Displacements are differences of positions, so they are rotated but not translated.
        if (vars.hasDisplacement) vars.setDisplacement(i, m * vars.displacement(i));
        if (vars.hasSigma) vars.setSigma(i, propagateSigma(m, vars.sigma(i)));
    }
    return true;
}

bool transformImage(TeskData& aoi, const RigidTransform& transform, bool displacementOnly) {
    float *x = nullptr, *y = nullptr, *u = nullptr, *v = nullptr, *blanking = nullptr;
    if (!aoi.findVariable("x_c", x) || !aoi.findVariable("y_c", y) || !aoi.findBlankingVariable(blanking) ||
        !aoi.findVariable("u_c", u) || !aoi.findVariable("v_c", v))
        return false;
    const Matrix3x3& m = transform.rotation().matrix();
    const Vector3& t = transform.translation();
    for (int i = 0; i < aoi.matrixSize(); ++i) {
        // Written as a negated >= so that a NaN blanking value is also skipped.
        if (!(blanking[i] >= 0.0f)) continue;
        if (displacementOnly) {
            const Vector3 moved = m * Vector3{float(x[i] + u[i]), float(y[i] + v[i]), 0.0};
            u[i] = float(moved[0] + t[0] - x[i]);
            v[i] = float(moved[1] + t[1] - y[i]);
            continue;
        }
        const Vector3 p = m * Vector3{x[i], y[i], 0.0};
        const Vector3 d = m * Vector3{u[i], v[i], 0.0};
        x[i] = float(p[0] + t[0]);
        y[i] = float(p[1] + t[1]);
        u[i] = float(d[0]);
        v[i] = float(d[1]);
    }
    return true;
}

}  // namespace

Vector3 propagateSigma(const Matrix3x3& m, const Vector3& sigma) {
    Vector3 out;
    for (int r = 0; r < 3; ++r) {
        double variance = 0.0;
        // For a 90 degree rotation about Z, row 0 is (0, -1, 0), so out[0] becomes |sigma[1]|: the
        // uncertainties swap axes and never come out negative.
        for (int c = 0; c < 3; ++c) variance += m(r, c) * m(r, c) * sigma[c] * sigma[c];
        out[r] = std::sqrt(variance);
    }
    return out;
}

bool applyTransformation(TeskDataSet& dataSet, const RigidTransform& transform, bool displacementOnly,
                         CsDataSystemType cs) {
    // The record is the test of what may be applied: a transform it cannot
    // hold would leave the set in a frame nobody can trace.
    if (transform.toJson().is_null()) return false;
    bool applied = false;
    for (int k = 0; k < int(dataSet.numData()); ++k) {
        TeskData& aoi = *dataSet.data(k);
        // The |= does not short-circuit, so every AOI is transformed even after one has failed or
        // succeeded.
        applied |= cs == CsDataSystemType::World3D ? transformWorld(aoi, transform, displacementOnly)
                                                   : transformImage(aoi, transform, displacementOnly);
    }
    if (applied) dataSet.addTransformation(transform);
    return applied;
}

}  // namespace kelpa
