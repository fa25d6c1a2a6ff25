#include "analysis/RigidFit.h"

#include <cmath>

#include "analysis/WorldVariables.h"
#include "math/FixedMatrixProducts.h"
#include "math/Log.h"
#include "math/Matrix.h"
#include "math/MatrixInversion.h"
#include "math/Rotation.h"

namespace kelpa {

namespace {

// Damped iteration: forward-difference step relative to the parameter (at
// least this much), damping factors and bounds, the least relative gain worth
// another step, and a cap on the evaluations.
constexpr double kRelativeStep = 1e-4;
constexpr double kInitialDamping = 1e-3;
constexpr double kDampingIncrease = 13.0;
constexpr double kDampingDecrease = 11.0;
constexpr double kSmallestDamping = 1e-8;
constexpr double kLargestDamping = 1e10;
constexpr double kSmallGain = 0.9999999;
constexpr int kMaxIterations = 100;

// The fewest pairs the masked fit works with.
constexpr int kMinMaskedPairs = 7;

// The first n pairs with their centroids and the sums over the centred
// deformed points b that stay fixed while the parameters change.
struct Pairs {
    const Vector3* ref;
    const Vector3* def;
    int n;
    Vector3 refCentroid{0, 0, 0};
    Vector3 defCentroid{0, 0, 0};
    Matrix3x3 defScatter{};  // sum of b bᵀ
    Vector3 defSum{0, 0, 0};  // sum of b: zero up to rounding
    Matrix3x3 crossScatter{};  // sum of a bᵀ, a the centred reference points

    Vector3 centredRef(int i) const {
        return {ref[i][0] - refCentroid[0], ref[i][1] - refCentroid[1], ref[i][2] - refCentroid[2]};
    }
    Vector3 centredDef(int i) const {
        return {def[i][0] - defCentroid[0], def[i][1] - defCentroid[1], def[i][2] - defCentroid[2]};
    }
};

Pairs centredPairs(const Array1<Vector3>& ref, const Array1<Vector3>& def, int n) {
    Pairs pairs{ref.data(), def.data(), n};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j) {
            pairs.refCentroid[j] += ref[i][j] / n;
            pairs.defCentroid[j] += def[i][j] / n;
        }
    for (int i = 0; i < n; ++i) {
        const Vector3 a = pairs.centredRef(i), b = pairs.centredDef(i);
        for (int j = 0; j < 3; ++j) {
            pairs.defSum[j] += b[j];
            for (int k = 0; k < 3; ++k) {
                pairs.defScatter(j, k) += b[j] * b[k];
                pairs.crossScatter(j, k) += a[j] * b[k];
            }
        }
    }
    return pairs;
}

Matrix3x3 rotationMatrix(const Vector& p) {
    Matrix3x3 m;
    Rotation::vectorToMatrix(m, Vector3{p[0], p[1], p[2]});
    return m;
}

// The model maps b to R(p0, p1, p2) b + (p3, p4, p5). Fills the normal matrix
// N = J Jᵀ and g = J r of the forward-difference Jacobian J and the residuals
// r = a - model(b), and returns E = sum r². A rotation row of J at a point is
// D_k b with D_k the difference quotient of the matrix, so N's rotation block
// comes from the fixed scatter of b and only E and g need the points: one
// pass per evaluation.
double evaluate(const Vector& p, const Pairs& pairs, Matrix& normal, Vector& gradient) {
    const Matrix3x3 r = rotationMatrix(p);
    const Vector3 t{p[3], p[4], p[5]};
    Matrix3x3 quotients[3];
    for (int k = 0; k < 3; ++k) {
        double h = kRelativeStep * p[k];
        if (std::abs(h) < kRelativeStep) h = h > 0.0 ? kRelativeStep : -kRelativeStep;
        Vector stepped = p;
        stepped[k] += h;
        const Matrix3x3 rk = rotationMatrix(stepped);
        for (int e = 0; e < 9; ++e) quotients[k][e] = (rk[e] - r[e]) / h;
    }

    double error = 0.0;
    Matrix3x3 residualScatter{};  // sum of r bᵀ
    Vector3 residualSum{0, 0, 0};
    for (int i = 0; i < pairs.n; ++i) {
        const Vector3 a = pairs.centredRef(i), b = pairs.centredDef(i);
        const Vector3 model = r * b;
        const Vector3 res{a[0] - model[0] - t[0], a[1] - model[1] - t[1], a[2] - model[2] - t[2]};
        for (int j = 0; j < 3; ++j) {
            error += res[j] * res[j];
            residualSum[j] += res[j];
            for (int l = 0; l < 3; ++l) residualScatter(j, l) += res[j] * b[l];
        }
    }

    normal = Matrix(6, 6);
    gradient.assign(6, 0.0);
    for (int k = 0; k < 3; ++k) {
        const Matrix3x3 weighted = quotients[k] * pairs.defScatter;
        for (int l = k; l < 3; ++l) {
            double sum = 0.0;
            for (int e = 0; e < 9; ++e) sum += weighted[e] * quotients[l][e];
            normal(k, l) = normal(l, k) = sum;
        }
        const Vector3 moved = quotients[k] * pairs.defSum;
        for (int j = 0; j < 3; ++j) normal(k, 3 + j) = normal(3 + j, k) = moved[j];
        for (int e = 0; e < 9; ++e) gradient[k] += quotients[k][e] * residualScatter[e];
    }
    for (int j = 0; j < 3; ++j) {
        normal(3 + j, 3 + j) = pairs.n;
        gradient[3 + j] = residualSum[j];
    }
    return error;
}

// The rotation vector of the closed-form (Kabsch) rotation: the proper
// rotation nearest to sum a bᵀ.
bool closedFormStart(Vector& p, const Pairs& pairs) {
    Rotation start;
    if (!start.setGeneralMatrix(pairs.crossScatter)) return false;
    const Vector3 v = start.vector();
    p = {v[0], v[1], v[2], 0.0, 0.0, 0.0};
    return true;
}

// Levenberg-Marquardt from p; p becomes the last accepted parameters and the
// result is their error, or NaN when the damped matrix cannot be inverted.
double refine(Vector& p, const Pairs& pairs) {
    Matrix normal, nextNormal;
    Vector gradient, nextGradient;
    double error = evaluate(p, pairs, normal, gradient);
    double damping = kInitialDamping;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        Matrix damped = normal;
        for (int k = 0; k < 6; ++k) damped(k, k) *= 1.0 + damping;
        if (!invertSymmetricMatrix(damped, nullptr)) return NAN;
        const Vector step = damped * gradient;
        Vector trial = p;
        for (int k = 0; k < 6; ++k) trial[k] += step[k];
        const double trialError = evaluate(trial, pairs, nextNormal, nextGradient);
        if (!(trialError < error)) {
            damping *= kDampingIncrease;
            if (damping >= kLargestDamping) break;
            continue;
        }
        p = trial;
        std::swap(normal, nextNormal);
        std::swap(gradient, nextGradient);
        if (damping > kSmallestDamping) damping /= kDampingDecrease;
        const bool smallGain = trialError > kSmallGain * error;
        error = trialError;
        if (smallGain) break;
    }
    return error;
}

}  // namespace

bool fitRigidTransform(RigidTransform& result, double& rms, const Array1<Vector3>& ref,
                       const Array1<Vector3>& def, int numPts) {
    const int n = numPts < 1 ? int(ref.size()) : numPts;
    if (n < 3) {
        LOG_ERROR << "Not enough points for fit: " << n;
        return false;
    }
    if (size_t(n) > ref.size() || size_t(n) > def.size()) {
        LOG_ERROR << "Number of elements in ref or def arrays is less than numPts: " << n;
        return false;
    }
    const Pairs pairs = centredPairs(ref, def, n);
    Vector p;
    if (!closedFormStart(p, pairs)) return false;
    const double error = refine(p, pairs);
    if (!std::isfinite(error)) return false;

    Rotation rotation;
    rotation.setVector({p[0], p[1], p[2]});
    const Vector3 turned = rotation.mul(pairs.defCentroid);
    const Vector3 t{p[3] + pairs.refCentroid[0] - turned[0], p[4] + pairs.refCentroid[1] - turned[1],
                    p[5] + pairs.refCentroid[2] - turned[2]};
    if (!isFinite(t)) return false;
    result = RigidTransform(rotation, t);
    rms = std::sqrt(error / (3.0 * n));
    return true;
}

bool fitRigidTransform(RigidTransform& result, double& rms, const TeskDataSet& dataSet) {
    if (dataSet.numData() == 0 || dataSet.sumNumDataPoints() < 3) return false;
    Array1<Vector3> ref, def;
    ref.reserve(size_t(dataSet.sumNumDataPoints()));
    def.reserve(size_t(dataSet.sumNumDataPoints()));
    for (int k = 0; k < int(dataSet.numData()); ++k) {
        const std::optional<WorldVariables> vars = findWorldVariables(*dataSet.data(k));
        if (!vars || !vars->hasDisplacement) continue;
        for (int i = 0; i < vars->count; ++i) {
            if (!vars->isValid(i)) continue;
            const Vector3 p = vars->position(i), d = vars->displacement(i);
            ref.push_back(p);
            def.push_back({p[0] + d[0], p[1] + d[1], p[2] + d[2]});
        }
    }
    return fitRigidTransform(result, rms, ref, def, -1);
}

namespace {

// The pixel at a position, truncated toward zero (-0.5 lies in column 0);
// false outside the mask.
bool insideMask(const ByteImage& mask, float x, float y) {
    if (!(x > -1.0f && x < float(mask.width) && y > -1.0f && y < float(mask.height))) return false;
    const int column = int(x), row = int(y);
    if (column >= mask.width || row >= mask.height) return false;  // a float that rounded up to the edge
    return mask.pixels[int64_t(row) * mask.bytesPerRow + column] != 0;
}

bool hasDisplacements(const TeskData& aoi, CsDataSystemType cs) {
    using T = TeskDataVariableType;
    if (cs == CsDataSystemType::World3D)
        return aoi.findVariable(T::GlobalDisplacement, "U") >= 0 && aoi.findVariable(T::GlobalDisplacement, "V") >= 0 &&
               aoi.findVariable(T::GlobalDisplacement, "W") >= 0;
    const float* values = nullptr;
    return aoi.findVariable("u_c", values) && aoi.findVariable("v_c", values);
}

// Appends the AOI's pairs whose point passes `counts`.
template <class Counts>
void appendPairs(const TeskData& aoi, CsDataSystemType cs, Counts counts, Array1<Vector3>& ref,
                 Array1<Vector3>& def) {
    if (cs == CsDataSystemType::World3D) {
        const std::optional<WorldVariables> vars = findWorldVariables(aoi);
        if (!vars || !vars->hasDisplacement) return;
        for (int i = 0; i < vars->count; ++i) {
            if (!vars->isValid(i) || !counts(i)) continue;
            ref.push_back(vars->position(i));
            def.push_back({float(vars->x[i] + vars->u[i]), float(vars->y[i] + vars->v[i]),
                           float(vars->z[i] + vars->w[i])});
        }
        return;
    }
    const float *blanking = nullptr, *x = nullptr, *y = nullptr, *u = nullptr, *v = nullptr;
    if (!aoi.findBlankingVariable(blanking) || !aoi.findVariable("x_c", x) || !aoi.findVariable("y_c", y) ||
        !aoi.findVariable("u_c", u) || !aoi.findVariable("v_c", v))
        return;
    for (int i = 0; i < aoi.matrixSize(); ++i) {
        if (!(blanking[i] >= 0.0f) || !counts(i)) continue;
        ref.push_back({x[i], y[i], 0.0});
        def.push_back({float(x[i] + u[i]), float(y[i] + v[i]), 0.0});
    }
}

}  // namespace

RigidTransform computeRigidTrafo(const TeskDataSet& dataSet, const ByteImage& mask, CsDataSystemType cs) {
    if (dataSet.numData() == 0) return {};
    const bool useMask = mask.width > 0 && mask.height > 0;
    if (useMask && (mask.pixels == nullptr || mask.bytesPerRow < mask.width)) {
        LOG_ERROR << "A mask of width " << mask.width << " needs its pixels and at least as many bytes per row, not "
                  << mask.bytesPerRow;
        return {};
    }
    bool anyDisplacement = false;
    for (int k = 0; k < int(dataSet.numData()); ++k) anyDisplacement |= hasDisplacements(*dataSet.data(k), cs);
    if (dataSet.sumNumDataPoints() == 0 || !anyDisplacement) return {};

    Array1<Vector3> ref, def;
    ref.reserve(size_t(dataSet.sumNumDataPoints()));
    def.reserve(size_t(dataSet.sumNumDataPoints()));
    for (int k = 0; k < int(dataSet.numData()); ++k) {
        const TeskData& aoi = *dataSet.data(k);
        if (!useMask) {
            appendPairs(aoi, cs, [](int) { return true; }, ref, def);
            continue;
        }
        const float *x = nullptr, *y = nullptr;
        if (!aoi.findVariable(TeskDataVariableType::PixelCoordinate, "x", x) ||
            !aoi.findVariable(TeskDataVariableType::PixelCoordinate, "y", y))
            continue;
        appendPairs(aoi, cs, [&](int i) { return insideMask(mask, x[i], y[i]); }, ref, def);
    }
    if (ref.size() < size_t(kMinMaskedPairs)) return {};
    RigidTransform result;
    double rms = 0.0;
    return fitRigidTransform(result, rms, ref, def, -1) ? result : RigidTransform();
}

}  // namespace kelpa
