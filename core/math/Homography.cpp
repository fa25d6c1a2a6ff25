/*
 * Fits a 3 x 3 projective map to point pairs by the normalised direct linear transform. Both point
 * sets are shifted to their centroid and scaled to a mean distance of 1. Each pair adds two rows
 * to a linear system, and the right singular vector of the smallest singular value gives the
 * normalised map. That map is taken back to the given coordinates and scaled so that its
 * bottom-right entry is 1. Every refusal logs a warning and leaves H unchanged.
 */
#include "Homography.h"

#include <algorithm>
#include <cmath>

#include "FixedMatrixProducts.h"
#include "Log.h"
#include "Matrix.h"
#include "Svd.h"

namespace kelpa {

namespace {

// Centroid and mean distance to it of one side of the pairs.
struct PointSpread {
    Vector2 centroid{0, 0};
    double meanDistance = 0.0;
};

PointSpread spreadOf(const std::vector<std::pair<Vector2, Vector2>>& pairs, bool second) {
    PointSpread s;
    // Dividing each term by n builds the mean directly. The only caller has checked for at least
    // four pairs, so n is not zero.
    const double n = double(pairs.size());
    for (const auto& pair : pairs) {
        const Vector2& p = second ? pair.second : pair.first;
        s.centroid[0] += p[0] / n;
        s.centroid[1] += p[1] / n;
    }
    for (const auto& pair : pairs) {
        const Vector2& p = second ? pair.second : pair.first;
        s.meanDistance += std::hypot(p[0] - s.centroid[0], p[1] - s.centroid[1]) / n;
    }
    return s;
}

Vector2 normalised(const Vector2& p, const PointSpread& s) {
    return {(p[0] - s.centroid[0]) / s.meanDistance, (p[1] - s.centroid[1]) / s.meanDistance};
}

bool allFinite(const std::vector<std::pair<Vector2, Vector2>>& pairs) {
    for (const auto& pair : pairs)
        if (!isFinite(pair.first) || !isFinite(pair.second)) return false;
    return true;
}

}  // namespace

bool homographyEstimation(Matrix3x3& H, const std::vector<std::pair<Vector2, Vector2>>& pairs) {
    const int n = int(pairs.size());
    if (n < 4) {
        LOG_WARNING << "A homography needs four point pairs, got " << n;
        return false;
    }
    if (!allFinite(pairs)) {
        LOG_WARNING << "A homography cannot be fitted to non-finite points";
        return false;
    }
    const PointSpread from = spreadOf(pairs, false), to = spreadOf(pairs, true);
    // A zero mean distance means every point on that side coincides, and normalised would then
    // divide by zero.
    if (from.meanDistance == 0.0 || to.meanDistance == 0.0) {
        LOG_WARNING << "A homography cannot be fitted to coincident points";
        return false;
    }

    // The linear system in coordinates centred on the centroids and scaled to
    // a mean distance of 1, which keeps it well conditioned. Four pairs give
    // eight equations; a zero ninth row makes the system square.
    Matrix a(std::max(2 * n, 9), 9);
    for (int k = 0; k < n; ++k) {
        const Vector2 p = normalised(pairs[k].first, from), q = normalised(pairs[k].second, to);
        // From q = H p up to scale, q_x (h7 p_x + h8 p_y + h9) = h1 p_x + h2 p_y + h3. Rearranged,
        // this gives a row that is zero at the true H; the next row does the same for q_y.
        const double rowX[9] = {p[0], p[1], 1, 0, 0, 0, -q[0] * p[0], -q[0] * p[1], -q[0]};
        const double rowY[9] = {0, 0, 0, p[0], p[1], 1, -q[1] * p[0], -q[1] * p[1], -q[1]};
        for (int c = 0; c < 9; ++c) {
            a(2 * k, c) = rowX[c];
            a(2 * k + 1, c) = rowY[c];
        }
    }
    Matrix u, v;
    Vector w;
    if (!svd(u, w, v, a)) {
        LOG_WARNING << "The decomposition of the homography system failed";
        return false;
    }
    // Two or more singular values below 1e-10 mean the null space has at least two dimensions, so
    // no single map is determined.
    int smallest = 0, nearZero = 0;
    for (int c = 0; c < 9; ++c) {
        if (w[c] < 1e-10) ++nearZero;
        if (w[c] < w[smallest]) smallest = c;
    }
    if (nearZero >= 2) {
        LOG_WARNING << "The point pairs do not determine a homography";
        return false;
    }

    // Back to the given coordinates: H = Nq^-1 * Hn * Np.
    Matrix3x3 normalisedH;
    // The chosen column of v is read row-major into the normalised matrix.
    for (int e = 0; e < 9; ++e) normalisedH[e] = v(e, smallest);
    const double dp = from.meanDistance, dq = to.meanDistance;
    // np maps p to (p - centroid) / dp, and nqInverse undoes the target scaling by q = dq * qn +
    // centroid.
    const Matrix3x3 np{{1 / dp, 0, -from.centroid[0] / dp, 0, 1 / dp, -from.centroid[1] / dp, 0, 0, 1}};
    const Matrix3x3 nqInverse{{dq, 0, to.centroid[0], 0, dq, to.centroid[1], 0, 0, 1}};
    Matrix3x3 result = nqInverse * normalisedH * np;

    double largest = 0.0;
    for (double e : result.m) largest = std::fmax(largest, std::fabs(e));
    // The negated test also rejects NaN. The threshold is relative to the largest entry, so the
    // arbitrary scale of the singular vector does not matter.
    if (!(std::fabs(result(2, 2)) > 1e-12 * largest)) {
        LOG_WARNING << "The homography sends the origin to infinity; it cannot be scaled to H(2, 2) = 1";
        return false;
    }
    const double scale = result(2, 2);
    for (double& e : result.m) e /= scale;
    H = result;
    return true;
}

}  // namespace kelpa
