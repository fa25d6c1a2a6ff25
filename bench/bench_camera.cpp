// Camera projection, rays and stereo triangulation on points handed in by
// bench_camera.py, which times OpenCV and numpy on the same points and
// compares the results.
//
// bench_camera --raw FILE [--tiny]: FILE holds float64 values: fx fy cx cy k1
// k2 k3 p1 p2, the Cardan-Bryant angles (degrees) and translation of camera 1
// (X1 = R X0 + t), N; then N points (x, y, z, camera-0 frame), their distorted
// pixels in camera 0 and camera 1, the same pixels with noise, and their
// undistorted (pinhole) pixels in camera 0 and camera 1. Both cameras share
// the intrinsics. Prints `name seconds` per row and writes FILE.out: the
// projected pixels (N x 2), the ray directions x, y through the camera-0
// pixels (N x 2), the triangulation users get (rays, linear solve and
// refinement) of the exact and of the noisy pixels (N x 3 each) and the eigen
// triangulation of the pinhole pixels through undistorted cameras (N x 3).

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "calibration/StereoRig.h"
#include "math/Rotation.h"
#include "timing.h"

using namespace kelpa;

namespace {

struct Input {
    double fx, fy, cx, cy, k1, k2, k3, p1, p2, angles[3], translation[3];
    std::vector<Vector3> points;
    std::vector<Vector2> pixels0, pixels1, noisy0, noisy1, pinhole0, pinhole1;
};

template <class T>
bool readAll(std::ifstream& in, std::vector<T>& values, std::size_t n) {
    values.resize(n);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(n * sizeof(T)));
    return bool(in);
}

bool readInput(const char* file, Input& input) {
    std::ifstream in(file, std::ios::binary);
    double header[16];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    std::memcpy(&input.fx, header, 15 * sizeof(double));
    const std::size_t n = std::size_t(header[15]);
    return readAll(in, input.points, n) && readAll(in, input.pixels0, n) && readAll(in, input.pixels1, n) &&
           readAll(in, input.noisy0, n) && readAll(in, input.noisy1, n) && readAll(in, input.pinhole0, n) &&
           readAll(in, input.pinhole1, n);
}

Camera camera(const Input& in, bool distorted) {
    CameraData d;
    d.fx = in.fx, d.fy = in.fy, d.cx = in.cx, d.cy = in.cy;
    if (distorted) {
        d.radial[0] = in.k1, d.radial[1] = in.k2, d.radial[2] = in.k3;
        d.tangential[0] = in.p1, d.tangential[1] = in.p2;
        d.radialN = 3;
        d.tangentialN = 2;
    }
    return Camera(d);
}

template <class T>
void writeAll(std::ofstream& out, const std::vector<T>& values) {
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--raw") != 0) {
        std::printf("(bench_camera.py runs this program and prints the rows)\n");
        return 0;
    }
    Input in;
    if (!readInput(argv[2], in)) {
        std::fprintf(stderr, "cannot read the points of %s\n", argv[2]);
        return 1;
    }
    const int repeats = bench::isTiny(argc, argv) ? 1 : 3;
    const std::size_t n = in.points.size();
    const RigidTransform motion(Rotation(in.angles[0], in.angles[1], in.angles[2], Rotation::Deg),
                                {in.translation[0], in.translation[1], in.translation[2]});
    const StereoRig rig(camera(in, true), camera(in, true), motion);
    const StereoRig pinholeRig(camera(in, false), camera(in, false), motion);

    std::vector<Vector2> projected(n), rays(n);
    std::vector<Vector3> triangulated(n), noisyTriangulated(n), pinholeTriangulated(n);
    const double project = bench::medianSeconds(
        [&] {
            for (std::size_t i = 0; i < n; ++i) projected[i] = rig.camera0.project(in.points[i]);
        },
        repeats);
    const double ray = bench::medianSeconds(
        [&] {
            Vector3 origin, direction;
            for (std::size_t i = 0; i < n; ++i) {
                rig.camera0.ray(in.pixels0[i], origin, direction);
                rays[i] = {direction[0], direction[1]};
            }
        },
        repeats);
    // What a triangulation of the calibration runs: both rays, the linear
    // solve and the refinement on the reprojection error.
    const auto triangulate_all = [&](const std::vector<Vector2>& first, const std::vector<Vector2>& second,
                                     std::vector<Vector3>& out) {
        return bench::medianSeconds(
            [&] {
                for (std::size_t i = 0; i < n; ++i) out[i] = rig.triangulNonLinearLS(first[i], second[i]);
            },
            repeats);
    };
    const double triangulate = triangulate_all(in.pixels0, in.pixels1, triangulated);
    const double triangulateNoisy = triangulate_all(in.noisy0, in.noisy1, noisyTriangulated);
    const double pinholeTriangulate = bench::medianSeconds(
        [&] {
            for (std::size_t i = 0; i < n; ++i)
                pinholeTriangulated[i] = pinholeRig.triangulLinearEigen(in.pinhole0[i], in.pinhole1[i]);
        },
        repeats);

    std::ofstream out(std::string(argv[2]) + ".out", std::ios::binary);
    writeAll(out, projected);
    writeAll(out, rays);
    writeAll(out, triangulated);
    writeAll(out, noisyTriangulated);
    writeAll(out, pinholeTriangulated);
    std::printf("project %.9f\nray %.9f\ntriangulate %.9f\ntriangulate_noisy %.9f\ntriangulate_pinhole %.9f\n",
                project, ray, triangulate, triangulateNoisy, pinholeTriangulate);
    return out ? 0 : 1;
}
