/*
 * Tests the strain functions one at a time. Each tensor function takes a displacement gradient H,
 * with F = I + H, writes xx, yy and xy, and returns whether they are defined. The derived-measure
 * functions take float arrays, skip points whose mask is negative or NaN, and write zero for them.
 * The cases cover plain stretches, rotations, tiny strains, singular maps, known principal, Tresca
 * and von Mises values, masking, and equality between threaded and single-point runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "analysis/StrainTensors.h"
#include "math/CPUInfo.h"
#include "../support/LogCapture.h"

namespace kelpa {
namespace {

// The order matches expected below: index 4 is engineering strain and index 5 is Biot.
constexpr tensor_func kAll[] = {tensor_lagrange, tensor_hencky, tensor_euler,
                                tensor_log_euler, tensor_engineering, tensor_biot};

TEST(StrainTensors, StretchAlongXPerKind) {
    for (double lambda : {0.5, 0.99, 1.01, 1.3}) {
        // For lambda = 1.3 the expected values are Lagrange 0.345, Hencky and log-Euler ln 1.3 ≈
        // 0.2624, Euler (1 − 1/1.69)/2 ≈ 0.2041, and engineering and Biot 0.3.
        const double expected[] = {(lambda * lambda - 1) / 2, std::log(lambda), (1 - 1 / (lambda * lambda)) / 2,
                                   std::log(lambda), lambda - 1, lambda - 1};
        const Matrix2x2 h{{lambda - 1, 0, 0, 0}};
        for (int kind = 0; kind < 6; ++kind) {
            // The outputs are preset to −1 so that one left unwritten fails.
            double xx = -1, yy = -1, xy = -1;
            ASSERT_TRUE(kAll[kind](xx, yy, xy, h));
            const double tolerance = kind == 4 ? 1e-7 : 1e-15;  // engineering strain is single precision
            EXPECT_NEAR(xx, expected[kind], tolerance) << kind << " " << lambda;
            EXPECT_NEAR(yy, 0.0, tolerance) << kind;
            EXPECT_NEAR(xy, 0.0, tolerance) << kind;
        }
    }
}

TEST(StrainTensors, RigidRotationsGiveZero) {
    for (double angle : {0.0, 0.3, -1.2}) {
        // H = R − I, so F is a pure rotation and every measure must vanish.
        const Matrix2x2 h{{std::cos(angle) - 1, -std::sin(angle), std::sin(angle), std::cos(angle) - 1}};
        for (int kind = 0; kind < 6; ++kind) {
            double xx, yy, xy;
            ASSERT_TRUE(kAll[kind](xx, yy, xy, h));
            EXPECT_NEAR(xx, 0, 1e-7) << kind;
            EXPECT_NEAR(yy, 0, 1e-7) << kind;
            EXPECT_NEAR(xy, 0, 1e-7) << kind;
        }
    }
}

TEST(StrainTensors, SmallStrainsKeepTheirDigits) {
    // 1e-9 stretch: every measure is 1e-9 to first order.
    const Matrix2x2 h{{1e-9, 0, 0, 0}};
    // The tolerance of 1e-17 on 1e-9 keeps eight digits; forming λ² − 1 from λ = 1 + 1e-9 in
    // double would lose more than that.
    for (tensor_func f : {tensor_lagrange, tensor_hencky, tensor_euler, tensor_log_euler, tensor_biot}) {
        double xx, yy, xy;
        ASSERT_TRUE(f(xx, yy, xy, h));
        EXPECT_NEAR(xx, 1e-9, 1e-17);
    }
}

TEST(StrainTensors, SingularDeformationsAreNotDefined) {
    test::LogCapture log;
    const Matrix2x2 collapsed{{-1, 0, 0, 0}};  // F = diag(0, 1)
    double xx, yy, xy;
    // The Euler measure refuses a singular F outright and logs a warning.
    EXPECT_FALSE(tensor_euler(xx, yy, xy, collapsed));
    EXPECT_TRUE(log.contains(plog::warning, "Can't get right Cauchy tensor."));
    for (tensor_func f : {tensor_hencky, tensor_log_euler, tensor_engineering}) {
        // For these measures, a false result and non-finite outputs both count as undefined.
        const bool defined = f(xx, yy, xy, collapsed) && std::isfinite(xx) && std::isfinite(yy) && std::isfinite(xy);
        EXPECT_FALSE(defined);
    }
}

// One case: the input tensor components followed by the expected e1, e2, angle, Tresca and von
// Mises values.
struct Derived {
    float xx, yy, xy;
    float e1, e2, gamma, tresca, vonMises;
};

TEST(StrainTensors, PrincipalTrescaAndVonMises) {
    const float quarterPi = float(M_PI / 4);
    // The expected values fit Tresca as half the largest of |e1 − e2|, |e1| and |e2|: 0.005, 0.01
    // and 0.005. They fit von Mises as (2/3)·√(e1² − e1·e2 + e2²): 0.00667, 0.01155 and 0.00667.
    const Derived tensorCases[] = {
        {0.01f, 0, 0, 0.01f, 0, 0, 0.005f, 0.0066666667f},
        {0, 0, 0.01f, 0.01f, -0.01f, quarterPi, 0.01f, 0.011547005f},
        {-0.01f, -0.01f, 0, -0.01f, -0.01f, 0, 0.005f, 0.0066666667f},
    };
    for (const Derived& c : tensorCases) {
        float e1, e2, gamma, tresca, vm;
        // A mask of 0 marks a valid point.
        const float mask = 0;
        principal_strains(&e1, &e2, &gamma, &c.xx, &c.yy, &c.xy, &mask, 1);
        tresca_strain(&tresca, &c.xx, &c.yy, &c.xy, &mask, 1);
        von_mises_strain(&vm, &c.xx, &c.yy, &c.xy, &mask, 1);
        EXPECT_NEAR(e1, c.e1, 1e-8);
        EXPECT_NEAR(e2, c.e2, 1e-8);
        EXPECT_NEAR(gamma, c.gamma, 1e-7);
        EXPECT_NEAR(tresca, c.tresca, 1e-8);
        EXPECT_NEAR(vm, c.vonMises, 1e-8);
    }
    // Engineering shear is an angle: a pure shear angle of 0.02 is a tensor
    // shear of 0.01, for the principal strains and for Tresca alike.
    const float xx = 0, yy = 0, xy = 0.02f, mask = 0;
    float e1, e2, gamma, tresca, vm;
    principal_strains_engineering(&e1, &e2, &gamma, &xx, &yy, &xy, &mask, 1);
    tresca_strain_engineering(&tresca, &xx, &yy, &xy, &mask, 1);
    von_mises_strain_engineering(&vm, &xx, &yy, &xy, &mask, 1);
    // e1 equals half the angle, 0.02 / 2.
    EXPECT_NEAR(e1, 0.01f, 1e-8);
    EXPECT_NEAR(e2, -0.01f, 1e-8);
    EXPECT_NEAR(gamma, quarterPi, 1e-7);
    EXPECT_NEAR(tresca, 0.01f, 1e-8);
    EXPECT_NEAR(vm, 0.011547005f, 1e-8);
}

TEST(StrainTensors, InvalidPointsGetZero) {
    const std::vector<float> xx = {0.5f, 0.5f, 0.5f}, yy = {0.1f, 0.1f, 0.1f}, xy = {0.2f, 0.2f, 0.2f};
    const std::vector<float> mask = {-1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
    // Outputs start at 9, so a zero shows the function wrote it.
    std::vector<float> e1(3, 9), e2(3, 9), gamma(3, 9), tresca(3, 9), vm(3, 9);
    principal_strains(e1.data(), e2.data(), gamma.data(), xx.data(), yy.data(), xy.data(), mask.data(), 3);
    tresca_strain(tresca.data(), xx.data(), yy.data(), xy.data(), mask.data(), 3);
    von_mises_strain(vm.data(), xx.data(), yy.data(), xy.data(), mask.data(), 3);
    for (int i = 0; i < 2; ++i)
        for (const auto* out : {&e1, &e2, &gamma, &tresca, &vm}) EXPECT_EQ((*out)[size_t(i)], 0.0f);
    // The valid point gets e1 = 0.3 + √(0.2² + 0.2²) ≈ 0.583, above xx.
    EXPECT_GT(e1[2], 0.5f);
}

// Many points, shared among the workers, get exactly the values each point
// gets computed on its own.
TEST(StrainTensors, DerivedStrainsOfSharedPointsAreEachPointsOwn) {
    constexpr int n = 100003;  // many blocks of points and a partial one
    std::vector<float> xx(n), yy(n), xy(n), mask(n);
    for (int i = 0; i < n; ++i) {
        xx[size_t(i)] = 0.01f * std::sin(0.1f * float(i));
        yy[size_t(i)] = 0.02f * std::cos(0.07f * float(i));
        xy[size_t(i)] = 0.005f * std::sin(0.013f * float(i));
        // Every 11th point is masked, so the blocks contain invalid points too.
        mask[size_t(i)] = i % 11 == 0 ? -1.0f : 0.0f;
    }
    using Derive = void (*)(float* const* out, const float* xx, const float* yy, const float* xy,
                            const float* mask, int n);
    // Each entry wraps one function in a common signature with its number of outputs, so a single
    // loop drives all six.
    const std::pair<Derive, int> kinds[] = {
        {[](float* const* o, const float* a, const float* b, const float* c, const float* m, int k) {
             principal_strains(o[0], o[1], o[2], a, b, c, m, k);
         }, 3},
        {[](float* const* o, const float* a, const float* b, const float* c, const float* m, int k) {
             principal_strains_engineering(o[0], o[1], o[2], a, b, c, m, k);
         }, 3},
        {[](float* const* o, const float* a, const float* b, const float* c, const float* m, int k) {
             tresca_strain(o[0], a, b, c, m, k);
         }, 1},
        {[](float* const* o, const float* a, const float* b, const float* c, const float* m, int k) {
             tresca_strain_engineering(o[0], a, b, c, m, k);
         }, 1},
        {[](float* const* o, const float* a, const float* b, const float* c, const float* m, int k) {
             von_mises_strain(o[0], a, b, c, m, k);
         }, 1},
        {[](float* const* o, const float* a, const float* b, const float* c, const float* m, int k) {
             von_mises_strain_engineering(o[0], a, b, c, m, k);
         }, 1},
    };
    CPUInfo::forceThreads(4);
    for (const auto& [derive, outputs] : kinds) {
        // Both copies start at 9, so a point left unwritten by either run shows up as a
        // difference.
        std::vector<std::vector<float>> shared(size_t(outputs), std::vector<float>(n, 9.0f));
        std::vector<std::vector<float>> alone = shared;
        float* sharedOut[3];
        for (int k = 0; k < outputs; ++k) sharedOut[k] = shared[size_t(k)].data();
        derive(sharedOut, xx.data(), yy.data(), xy.data(), mask.data(), n);
        for (int i = 0; i < n; ++i) {
            float* aloneOut[3];
            for (int k = 0; k < outputs; ++k) aloneOut[k] = alone[size_t(k)].data() + i;
            // Each point alone: the pointers are offset by i and n is 1.
            derive(aloneOut, &xx[size_t(i)], &yy[size_t(i)], &xy[size_t(i)], &mask[size_t(i)], 1);
        }
        for (int k = 0; k < outputs; ++k)
            EXPECT_EQ(std::memcmp(shared[size_t(k)].data(), alone[size_t(k)].data(), n * sizeof(float)), 0) << k;
    }
    // No ASSERT stands in the loop, so this restore is always reached.
    CPUInfo::forceThreads(-1);
}

}  // namespace
}  // namespace kelpa
