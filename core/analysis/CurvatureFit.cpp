#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/Curvature.h"
#include "analysis/CurvatureSurface.h"
#include "analysis/WindowSmoothing.h"
#include "math/BandedCholesky.h"
#include "math/FixedVectorOps.h"
#include "math/Log.h"
#include "math/ParallelRows.h"

namespace kelpa {
namespace {

using namespace vecops;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Below this squared length the normal has no usable projection on the XZ
// plane to start the tangent frame from.
constexpr double kMinFrameProjection = 1e-12;

// The height fit's matrix scaled to a unit diagonal has a condition number of
// a few hundred where the window holds a quadratic. Far above this the
// window's points barely tell the six terms apart (all in two grid rows, say)
// and the coefficients would be noise, whatever the units of the coordinates.
constexpr double kMaxHeightFitCondition = 1e7;
// Stops the factorisation of an exactly singular matrix before its inverse.
constexpr double kSingularPivot = 1e-14;

// The weights of offset (dx, dy) are g(dx) g(dy) with g(d) = exp(-d^2 / windowSize)
// (the weighted plane fit's form expf((c d) d) with c = -1 / windowSize), or 1.
float weightConstant(int windowSize) { return float(-1.0 / windowSize); }

// g(d) for d = -reach .. reach, only the offsets the grid can reach: a window
// wider than the grid costs no more than the grid.
std::vector<double> axisWeights(int windowSize, int reach, bool weighted) {
    std::vector<double> g(size_t(2 * reach + 1), 1.0);
    const float c = weightConstant(windowSize);
    if (weighted)
        for (int d = -reach; d <= reach; ++d) g[size_t(d + reach)] = double(std::exp((c * float(d)) * float(d)));
    return g;
}

// The local frame of a point: height along n, the coordinate v along e1 and
// u along e2. For n near +z, e1 is near +x and e2 near -y.
struct Frame {
    Vector3 e1, e2, n;
};

Frame tangentFrame(const Vector3& n) {
    Vector3 e1{n[2], 0.0, -n[0]};  // y x n
    if (dot(e1, e1) < kMinFrameProjection) {
        // n lies along +-y: start from the axis least aligned with it.
        const Vector3 axis = std::fabs(n[0]) <= std::fabs(n[2]) ? Vector3{1.0, 0.0, 0.0} : Vector3{0.0, 0.0, 1.0};
        e1 = cross(axis, n);
    }
    e1 = normalised(e1);
    return {e1, normalised(cross(e1, n)), n};
}

// Two doubles in one SSE register (a GCC and Clang vector extension): the
// window loop adds two points' moments per instruction.
using Pair = double __attribute__((vector_size(16)));

// The weighted window moments of the height fit: of u^i v^j (i + j <= 4) and
// of t u^i v^j (i + j <= 2).
enum Moment {
    kS1, kSu, kSv, kSuu, kSuv, kSvv, kSuuu, kSuuv, kSuvv, kSvvv,
    kSu4, kSu3v, kSu2v2, kSuv3, kSv4, kSt, kStu, kStv, kStuu, kStuv, kStvv, kMoments
};

// Adds the moments of the point(s) at offset (px, py, pz) from the centre,
// of weight w, in the frame f; T is double or Pair.
template <class T>
inline void addMoments(T (&s)[kMoments], T w, T px, T py, T pz, const Frame& f) {
    const T u = f.e2[0] * px + f.e2[1] * py + f.e2[2] * pz;
    const T v = f.e1[0] * px + f.e1[1] * py + f.e1[2] * pz;
    const T t = f.n[0] * px + f.n[1] * py + f.n[2] * pz;
    const T wu = w * u, wv = w * v, wt = w * t;
    s[kS1] += w;
    s[kSu] += wu;
    s[kSv] += wv;
    const T wuu = wu * u, wuv = wu * v, wvv = wv * v;
    s[kSuu] += wuu;
    s[kSuv] += wuv;
    s[kSvv] += wvv;
    const T wuuu = wuu * u, wuuv = wuu * v, wuvv = wuv * v, wvvv = wvv * v;
    s[kSuuu] += wuuu;
    s[kSuuv] += wuuv;
    s[kSuvv] += wuvv;
    s[kSvvv] += wvvv;
    s[kSu4] += wuuu * u;
    s[kSu3v] += wuuu * v;
    s[kSu2v2] += wuuv * v;
    s[kSuv3] += wuvv * v;
    s[kSv4] += wvvv * v;
    const T wtu = wt * u, wtv = wt * v;
    s[kSt] += wt;
    s[kStu] += wtu;
    s[kStv] += wtv;
    s[kStuu] += wtu * u;
    s[kStuv] += wtu * v;
    s[kStvv] += wtv * v;
}

// The components of each point's fitted normal; NaN where none was fitted.
struct FittedNormals {
    LargeArray<float> x, y, z;
};

// One worker's height fits. The window of point (r, c) is clipped at the
// grid border, and points that do not take part weigh 0.
class HeightFitter {
public:
    HeightFitter(const CurvatureSurface& s, const FittedNormals& normals, int windowSize, bool weighted)
        : s_(s), normals_(normals), h_(windowSize / 2), reach_(std::min(h_, std::max(s.rows, s.columns) - 1)),
          g_(axisWeights(windowSize, reach_, weighted)) {
        cholesky_.reset(6, 5);
    }

    void fitRow(int r, const CurvatureOutputs& out) {
        for (int c = 0; c < s_.columns; ++c) {
            const size_t p = size_t(int64_t(r) * s_.columns + c);
            double x[6];
            const bool fitted = s_.mask[p] >= 0 && fitHeight(r, c, p, x);
            // The height t = x0 v^2 + x1 u^2 + x2 v + x3 u + x4 u v + x5.
            out.cxx[p] = fitted ? float(x[0]) : kNaN;
            out.cyy[p] = fitted ? float(x[1]) : kNaN;
            out.cxy[p] = fitted ? float(x[4]) : kNaN;
            if (!out.c1) continue;
            if (fitted) {
                calculatePrincipalCurvatures(out.c1[p], out.c2[p], out.gamma[p], Vector3{x[0], x[1], x[4]});
            } else {
                out.c1[p] = out.c2[p] = out.gamma[p] = kNaN;
            }
        }
    }

private:
    // The weighted least-squares quadratic t(u, v) over the window in the
    // frame of the point's fitted normal, relative to the point's position.
    bool fitHeight(int r, int c, size_t p, double x[6]) {
        // The smoothing leaves a normal it could not fit NaN.
        const Vector3 fitted{normals_.x[p], normals_.y[p], normals_.z[p]};
        if (!isFinite(fitted) || !(norm(fitted) > 0.0)) {
            LOG_WARNING << "!!!!!!!!!!!!!!!!!! Could not invert matrix";
            return false;
        }
        const Frame f = tangentFrame(normalised(fitted));
        // Two window points at a time, side by side in one register, with
        // the odd one of each row on its own; the two lanes and the odd ones
        // are added up in this fixed order at the end.
        Pair pairs[kMoments] = {};
        double singles[kMoments] = {};
        const double x0 = s_.x[p], y0 = s_.y[p], z0 = s_.z[p];
        const int dxLo = -std::min(h_, c), dxHi = std::min(h_, s_.columns - 1 - c);
        const double* gx = &g_[size_t(reach_)];  // gx[dx]
        for (int dy = -std::min(h_, r); dy <= std::min(h_, s_.rows - 1 - r); ++dy) {
            const size_t row = size_t(int64_t(r + dy) * s_.columns + c);
            const double gy = gx[dy];
            const double* x = &s_.x[row];
            const double* y = &s_.y[row];
            const double* z = &s_.z[row];
            const float* mask = &s_.mask[row];
            int dx = dxLo;
            for (; dx < dxHi; dx += 2) {
                // A mask value is 0 or -1: one more is the point's share.
                const Pair w = gy * Pair{gx[dx] * (1.0 + mask[dx]), gx[dx + 1] * (1.0 + mask[dx + 1])};
                addMoments(pairs, w, Pair{x[dx], x[dx + 1]} - x0, Pair{y[dx], y[dx + 1]} - y0,
                           Pair{z[dx], z[dx + 1]} - z0, f);
            }
            if (dx == dxHi)
                addMoments(singles, gy * (gx[dx] * (1.0 + mask[dx])), x[dx] - x0, y[dx] - y0, z[dx] - z0, f);
        }
        double sum[kMoments];
        for (int k = 0; k < kMoments; ++k) sum[k] = (pairs[k][0] + pairs[k][1]) + singles[k];
        const double s1 = sum[kS1], su = sum[kSu], sv = sum[kSv], suu = sum[kSuu], suv = sum[kSuv], svv = sum[kSvv];
        const double suuu = sum[kSuuu], suuv = sum[kSuuv], suvv = sum[kSuvv], svvv = sum[kSvvv];
        const double su4 = sum[kSu4], su3v = sum[kSu3v], su2v2 = sum[kSu2v2], suv3 = sum[kSuv3], sv4 = sum[kSv4];
        const double st = sum[kSt], stu = sum[kStu], stv = sum[kStv], stuu = sum[kStuu], stuv = sum[kStuv];
        const double stvv = sum[kStvv];
        // Basis (v^2, u^2, v, u, u v, 1); the lower triangle row by row.
        const double m[6][6] = {{sv4},
                                {su2v2, su4},
                                {svvv, suuv, svv},
                                {suvv, suuu, suv, suu},
                                {suv3, su3v, suvv, suuv, su2v2},
                                {svv, suu, sv, su, suv, s1}};
        const double rhs[6] = {stvv, stuu, stv, stu, stuv, st};
        if (!solveScaled(m, rhs, x)) {
            LOG_WARNING << "!!!!!!!!!!!!!!!!!!!!! could not invert symmetric matrix";
            return false;
        }
        return true;
    }

    // Solves m x = rhs through D m D y = D rhs, x = D y, with D making the
    // diagonal 1: the moments of u^4 and of 1 differ by the fourth power of
    // the window's extent. False when the scaled matrix is ill-conditioned
    // (its 1-norm condition number, from the explicit inverse).
    bool solveScaled(const double (&m)[6][6], const double (&rhs)[6], double x[6]) {
        double scale[6];
        for (int i = 0; i < 6; ++i) {
            if (!(m[i][i] > 0.0)) return false;
            scale[i] = 1.0 / std::sqrt(m[i][i]);
        }
        double columnSums[6] = {};
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j <= i; ++j) {
                const double a = m[i][j] * scale[i] * scale[j];
                cholesky_.at(i, j) = a;
                columnSums[j] += std::fabs(a);
                if (j != i) columnSums[i] += std::fabs(a);
            }
        if (!cholesky_.factorize(kSingularPivot)) return false;
        double inverse[6][6];
        double inverseNorm = 0.0;
        for (int j = 0; j < 6; ++j) {
            double* column = inverse[j];  // symmetric: column j is row j
            for (int i = 0; i < 6; ++i) column[i] = i == j ? 1.0 : 0.0;
            cholesky_.solve(column);
            double sum = 0.0;
            for (int i = 0; i < 6; ++i) sum += std::fabs(column[i]);
            inverseNorm = std::max(inverseNorm, sum);
        }
        const double norm = *std::max_element(columnSums, columnSums + 6);
        if (!(norm * inverseNorm <= kMaxHeightFitCondition)) return false;
        for (int i = 0; i < 6; ++i) {
            double sum = 0.0;
            for (int j = 0; j < 6; ++j) sum += inverse[i][j] * rhs[j] * scale[j];
            x[i] = sum * scale[i];
        }
        return true;
    }

    const CurvatureSurface& s_;
    const FittedNormals& normals_;
    const int h_;
    const int reach_;
    const std::vector<double> g_;
    BandedCholesky cholesky_;
};

}  // namespace

bool fitCurvatureSurface(const CurvatureSurface& surface, int windowSize, bool weighted,
                         const CurvatureOutputs& outputs) {
    if (surface.rows < 1 || surface.columns < 1) return true;
    // The tangent plane: the weighted plane fitted to each normal component
    // over the window, at the centre. Points without one stay NaN.
    const size_t columns = size_t(surface.columns), count = size_t(surface.rows) * columns;
    FittedNormals normals{makeLargeArray<float>(count), makeLargeArray<float>(count), makeLargeArray<float>(count)};
    // About a nanosecond a point.
    if (!forEachRowBand(surface.rows, double(columns), [&](int rowBegin, int rowEnd) {
            for (float* component : {normals.x.get(), normals.y.get(), normals.z.get()})
                std::fill(component + size_t(rowBegin) * columns, component + size_t(rowEnd) * columns, kNaN);
        }))
        return false;
    if (!smoothWithWeightConstant({normals.x.get(), normals.y.get(), normals.z.get()},
                                  {surface.nx.get(), surface.ny.get(), surface.nz.get()}, surface.mask.get(),
                                  surface.columns, surface.rows, windowSize, weighted, weightConstant(windowSize)))
        return false;
    // A point's fit costs about 2 ns a window point, by which the rows are
    // shared out.
    const double window = std::min(windowSize, 2 * std::max(surface.rows, surface.columns) - 1);
    return forEachRowBand(surface.rows, 2.0 * window * window * surface.columns, [&](int rowBegin, int rowEnd) {
        HeightFitter fitter(surface, normals, windowSize, weighted);
        for (int r = rowBegin; r < rowEnd; ++r) fitter.fitRow(r, outputs);
    });
}

}  // namespace kelpa
