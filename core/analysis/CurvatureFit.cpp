#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/Curvature.h"
#include "analysis/CurvatureSurface.h"
#include "analysis/RowWorkers.h"
#include "math/BandedCholesky.h"
#include "math/FixedVectorOps.h"
#include "math/Log.h"
#include "math/MatrixInversion.h"

namespace kelpa {
namespace {

using namespace vecops;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Below this squared length the normal has no usable projection on the XZ
// plane to start the tangent frame from.
constexpr double kMinFrameProjection = 1e-12;

// The height fit is solved with its matrix scaled to a unit diagonal, so a
// pivot below this means the window's points cannot tell the six terms apart
// (all on one line, say), whatever the units of the coordinates.
constexpr double kHeightFitTolerance = 1e-12;

// Window weights along one axis for the offsets -reach..reach:
// exp(-d^2 / windowSize), or 1 when unweighted. Only the offsets the grid can
// reach are built, so a huge window costs no more than the grid.
std::vector<double> axisWeights(int windowSize, int reach, bool weighted) {
    std::vector<double> factors(size_t(2 * reach + 1), 1.0);
    if (!weighted) return factors;
    const double cw = -1.0 / windowSize;
    for (int d = -reach; d <= reach; ++d) factors[size_t(d + reach)] = std::exp(cw * d * d);
    return factors;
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

// One worker's fits. The window of point (r, c) is clipped at the grid
// border; its weights are the products of the two axis factors rounded to
// float, and points that do not take part weigh 0.
class PointFitter {
public:
    PointFitter(const CurvatureSurface& s, int windowSize, bool weighted)
        : s_(s), h_(windowSize / 2), rowReach_(std::min(h_, s.rows - 1)), columnReach_(std::min(h_, s.columns - 1)),
          rowFactors_(axisWeights(windowSize, rowReach_, weighted)),
          columnFactors_(axisWeights(windowSize, columnReach_, weighted)) {
        cholesky_.reset(6, 5);
    }

    void fitRow(int r, const CurvatureOutputs& out) {
        for (int c = 0; c < s_.columns; ++c) {
            const size_t p = size_t(int64_t(r) * s_.columns + c);
            double x[6];
            Vector3 n;
            const bool fitted = s_.usable[p] != 0.0f && fitNormal(r, c, n) && fitHeight(r, c, tangentFrame(n), x);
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
    // The centre value of the weighted plane fitted to each normal component
    // over the window (offsets in grid steps), as a unit vector.
    bool fitNormal(int r, int c, Vector3& n) const {
        double sw = 0, swx = 0, swy = 0, swxx = 0, swxy = 0, swyy = 0;
        Vector3 b0{0, 0, 0}, b1{0, 0, 0}, b2{0, 0, 0};
        const int dxLo = -std::min(h_, c), dxHi = std::min(h_, s_.columns - 1 - c);
        for (int dy = -std::min(h_, r); dy <= std::min(h_, s_.rows - 1 - r); ++dy) {
            const size_t row = size_t(int64_t(r + dy) * s_.columns + c);
            const double fy = rowFactors_[size_t(dy + rowReach_)];
            const double* fx = &columnFactors_[size_t(columnReach_)];
            // Sums along the row first; dy enters once per row.
            double r0 = 0, r1 = 0, r2 = 0, n0[3] = {0, 0, 0}, n1[3] = {0, 0, 0};
            for (int dx = dxLo; dx <= dxHi; ++dx) {
                const size_t q = row + size_t(int64_t(dx));
                const double w = double(float(fy * fx[dx])) * s_.usable[q];
                const double wx = w * dx;
                r0 += w;
                r1 += wx;
                r2 += wx * dx;
                const double normal[3] = {s_.nx[q], s_.ny[q], s_.nz[q]};
                for (int k = 0; k < 3; ++k) {
                    n0[k] += w * normal[k];
                    n1[k] += wx * normal[k];
                }
            }
            sw += r0;
            swx += r1;
            swy += dy * r0;
            swxx += r2;
            swxy += dy * r1;
            swyy += double(dy) * dy * r0;
            for (int k = 0; k < 3; ++k) {
                b0[k] += n0[k];
                b1[k] += n1[k];
                b2[k] += dy * n0[k];
            }
        }
        Matrix3x3 a{{sw, swx, swy, swx, swxx, swxy, swy, swxy, swyy}};
        if (!invertSymmetricMatrix(a)) {
            LOG_WARNING << "!!!!!!!!!!!!!!!!!! Could not invert matrix";
            return false;
        }
        n = (a[0] * b0 + a[1] * b1) + a[2] * b2;
        const double length = norm(n);
        if (!(length > 0.0) || !std::isfinite(length)) return false;
        n = (1.0 / length) * n;
        return true;
    }

    // The weighted least-squares quadratic t(u, v) over the window in the
    // point's frame, relative to the point's own position.
    bool fitHeight(int r, int c, const Frame& f, double x[6]) {
        // Weighted moments of u^i v^j (i + j <= 4) and of t u^i v^j (i + j <= 2).
        double s1 = 0, su = 0, sv = 0, suu = 0, suv = 0, svv = 0;
        double suuu = 0, suuv = 0, suvv = 0, svvv = 0;
        double su4 = 0, su3v = 0, su2v2 = 0, suv3 = 0, sv4 = 0;
        double st = 0, stu = 0, stv = 0, stuu = 0, stuv = 0, stvv = 0;
        const size_t centre = size_t(int64_t(r) * s_.columns + c);
        const double x0 = s_.x[centre], y0 = s_.y[centre], z0 = s_.z[centre];
        const int dxLo = -std::min(h_, c), dxHi = std::min(h_, s_.columns - 1 - c);
        for (int dy = -std::min(h_, r); dy <= std::min(h_, s_.rows - 1 - r); ++dy) {
            const size_t row = size_t(int64_t(r + dy) * s_.columns + c);
            const double fy = rowFactors_[size_t(dy + rowReach_)];
            const double* fx = &columnFactors_[size_t(columnReach_)];
            for (int dx = dxLo; dx <= dxHi; ++dx) {
                const size_t q = row + size_t(int64_t(dx));
                const double w = double(float(fy * fx[dx])) * s_.usable[q];
                const double px = s_.x[q] - x0, py = s_.y[q] - y0, pz = s_.z[q] - z0;
                const double u = f.e2[0] * px + f.e2[1] * py + f.e2[2] * pz;
                const double v = f.e1[0] * px + f.e1[1] * py + f.e1[2] * pz;
                const double t = f.n[0] * px + f.n[1] * py + f.n[2] * pz;
                const double wu = w * u, wv = w * v, wt = w * t;
                s1 += w;
                su += wu;
                sv += wv;
                const double wuu = wu * u, wuv = wu * v, wvv = wv * v;
                suu += wuu;
                suv += wuv;
                svv += wvv;
                const double wuuu = wuu * u, wuuv = wuu * v, wuvv = wuv * v, wvvv = wvv * v;
                suuu += wuuu;
                suuv += wuuv;
                suvv += wuvv;
                svvv += wvvv;
                su4 += wuuu * u;
                su3v += wuuu * v;
                su2v2 += wuuv * v;
                suv3 += wuvv * v;
                sv4 += wvvv * v;
                const double wtu = wt * u, wtv = wt * v;
                st += wt;
                stu += wtu;
                stv += wtv;
                stuu += wtu * u;
                stuv += wtu * v;
                stvv += wtv * v;
            }
        }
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
    // the window's extent, in whatever unit the coordinates come.
    bool solveScaled(const double (&m)[6][6], const double (&rhs)[6], double x[6]) {
        double scale[6];
        for (int i = 0; i < 6; ++i) {
            if (!(m[i][i] > 0.0)) return false;
            scale[i] = 1.0 / std::sqrt(m[i][i]);
        }
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j <= i; ++j) cholesky_.at(i, j) = m[i][j] * scale[i] * scale[j];
            x[i] = rhs[i] * scale[i];
        }
        if (!cholesky_.factorize(kHeightFitTolerance)) return false;
        cholesky_.solve(x);
        for (int i = 0; i < 6; ++i) x[i] *= scale[i];
        return true;
    }

    const CurvatureSurface& s_;
    const int h_;
    const int rowReach_;
    const int columnReach_;
    const std::vector<double> rowFactors_;
    const std::vector<double> columnFactors_;
    BandedCholesky cholesky_;
};

}  // namespace

bool fitCurvatureSurface(const CurvatureSurface& surface, int windowSize, bool weighted,
                         const CurvatureOutputs& outputs) {
    if (surface.rows < 1 || surface.columns < 1) return true;
    return runOnRows(surface.rows, [&](int first, int step) {
        PointFitter fitter(surface, windowSize, weighted);
        for (int r = first; r < surface.rows; r += step) fitter.fitRow(r, outputs);
    });
}

}  // namespace kelpa
