// Camera projection, rays and stereo triangulation throughput on synthetic
// points. The peer of every row is a plain inline pinhole projection without
// distortion over the same points: the least any camera model can cost.
// Rows: name, seconds (ours), seconds (peer), ratio; then points per second.

#include <cstdio>
#include <random>
#include <vector>

#include "calibration/StereoRig.h"
#include "math/Rotation.h"
#include "timing.h"

using namespace kelpa;

namespace {

CameraData pinhole(bool distorted) {
    CameraData d;
    d.fx = 2400;
    d.fy = 2410;
    d.cx = 1224;
    d.cy = 1024;
    if (distorted) {
        d.radial[0] = -0.12;
        d.radial[1] = 0.05;
        d.tangential[0] = 0.0005;
        d.tangential[1] = -0.0003;
        d.prismatic[0] = 0.0002;
        d.radialN = 2;
        d.tangentialN = 2;
        d.prismaticN = 2;
    }
    return d;
}

double sink = 0.0;  // keeps the optimiser from dropping the loops

template <class F>
void report(const char* name, std::size_t n, F&& ours, double peerSeconds) {
    const double seconds = bench::medianSeconds(ours, 5);
    bench::printRow(name, seconds, peerSeconds);
    std::printf("    %.3g points/s\n", n / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = bench::isTiny(argc, argv) ? 10000 : 1000000;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lateral(-300.0, 300.0), depth(800.0, 1200.0);
    std::vector<Vector3> points(n);
    for (Vector3& p : points) p = {lateral(random), lateral(random), depth(random)};

    const CameraData plain = pinhole(false);
    const double peer = bench::medianSeconds(
        [&] {
            double s = 0.0;
            for (const Vector3& p : points) {
                const double x = p[0] / p[2], y = p[1] / p[2];
                s += plain.fx * x + plain.skew * y + plain.cx + plain.fy * y + plain.cy;
            }
            sink += s;
        },
        5);

    const Camera undistorted(plain), distorted(pinhole(true));
    const auto projectAll = [&](const Camera& camera) {
        return [&] {
            double s = 0.0;
            for (const Vector3& p : points) {
                const Vector2 q = camera.project(p);
                s += q[0] + q[1];
            }
            sink += s;
        };
    };
    report("project pinhole", n, projectAll(undistorted), peer);
    report("project pinhole distorted", n, projectAll(distorted), peer);

    const Rotation turn(1.5, 24.0, -0.8, Rotation::Deg);
    const Vector3 centre1 = turn * Vector3{450, 0, 0};
    const StereoRig rig(distorted, Camera(pinhole(true)),
                        RigidTransform(turn, {-centre1[0], -centre1[1], -centre1[2]}));
    std::vector<Vector2> pixels0(n), pixels1(n);
    for (std::size_t i = 0; i < n; ++i) {
        pixels0[i] = rig.camera0.project(points[i]);
        pixels1[i] = rig.camera1.project(rig.transformation * points[i]);
    }

    report("ray pinhole distorted", n,
           [&] {
               double s = 0.0;
               Vector3 origin, direction;
               for (const Vector2& p : pixels0) {
                   distorted.ray(p, origin, direction);
                   s += direction[0] + direction[1];
               }
               sink += s;
           },
           peer);

    using Triangulation = Vector3 (StereoRig::*)(const Vector2&, const Vector2&) const;
    const struct {
        const char* name;
        Triangulation run;
        std::size_t count;  // the refinement is slow: a tenth of the points
    } methods[] = {{"triangulate midpoint", &StereoRig::triangulMidPoint, n},
                   {"triangulate linear LS", &StereoRig::triangulLinearLS, n},
                   {"triangulate linear eigen", &StereoRig::triangulLinearEigen, n},
                   {"triangulate non-linear LS", &StereoRig::triangulNonLinearLS, n / 10}};
    for (const auto& m : methods) {
        report(m.name, m.count,
               [&] {
                   double s = 0.0;
                   for (std::size_t i = 0; i < m.count; ++i) s += (rig.*m.run)(pixels0[i], pixels1[i])[2];
                   sink += s;
               },
               peer * m.count / n);
    }
    std::printf("(checksum %g)\n", sink);
    return 0;
}
