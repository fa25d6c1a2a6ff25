// Writes every export of one known data set into the directory given as the
// only argument, for tests/test_exports.py, which reads them back with
// independent readers. The data set, with point index p = r * columns + c:
//
// AOI 0, 4 rows x 5 columns:
//   x = 100 + 10 c, y = 200 + 10 r (PixelCoordinate)
//   X = 1.5 c, Y = 2.25 r, Z = 0 (GlobalCoordinate)
//   U = 0.1 r, V = 0.01 c, W = 0.5 (GlobalDisplacement)
//   sigma = 0.01, -1 at p = 0 (Correlation)
//   "e xx [%]" = (p - 7) * 1.1e-5, NaN at p = 3 (Strain)
// AOI 1, 3 rows x 2 columns:
//   x, y as in AOI 0; x_c = 0.5 c, y_c = 0.5 r, u_c = 0.125, v_c = -0.125;
//   sigma = 0.02; "1st" = 1000.5 p; "Fläche" = 1e-7 p; "X" (Unknown) = p + 0.25
// All products and sums are single precision. The deformed image is
// "/images/run 1/def_0005.tif".

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "data/TeskDataSet.h"

using namespace kelpa;
using T = TeskDataVariableType;
using Format = TeskDataSet::Format;

namespace {

void add(TeskData& aoi, T type, const std::string& name, const std::string& description,
         const std::function<float(int r, int c, int p)>& value) {
    float* values = aoi.allocateVariable(type, name, description);
    for (int r = 0; r < aoi.numRows(); ++r)
        for (int c = 0; c < aoi.numColumns(); ++c) {
            const int p = r * aoi.numColumns() + c;
            values[p] = value(r, c, p);
        }
}

void addImageGrid(TeskData& aoi) {
    add(aoi, T::PixelCoordinate, "x", "x [px]", [](int, int c, int) { return 100.0f + 10.0f * float(c); });
    add(aoi, T::PixelCoordinate, "y", "y [px]", [](int r, int, int) { return 200.0f + 10.0f * float(r); });
}

TeskDataSet knownSet() {
    TeskDataSet set;
    set.setDeformed("/images/run 1/def_0005.tif");

    auto* plate = new TeskData(5, 4, 0, "Plate");
    addImageGrid(*plate);
    add(*plate, T::GlobalCoordinate, "X", "X [mm]", [](int, int c, int) { return 1.5f * float(c); });
    add(*plate, T::GlobalCoordinate, "Y", "Y [mm]", [](int r, int, int) { return 2.25f * float(r); });
    add(*plate, T::GlobalCoordinate, "Z", "Z [mm]", [](int, int, int) { return 0.0f; });
    add(*plate, T::GlobalDisplacement, "U", "U [mm]", [](int r, int, int) { return 0.1f * float(r); });
    add(*plate, T::GlobalDisplacement, "V", "V [mm]", [](int, int c, int) { return 0.01f * float(c); });
    add(*plate, T::GlobalDisplacement, "W", "W [mm]", [](int, int, int) { return 0.5f; });
    add(*plate, T::Correlation, "sigma", "sigma [mm]", [](int, int, int p) { return p == 0 ? -1.0f : 0.01f; });
    add(*plate, T::Strain, "e xx [%]", "exx", [](int, int, int p) {
        return p == 3 ? std::numeric_limits<float>::quiet_NaN() : float(p - 7) * 1.1e-5f;
    });
    set.addData(plate);

    auto* second = new TeskData(2, 3, 0, "Second");
    addImageGrid(*second);
    add(*second, T::GlobalCoordinate, "x_c", "x_c [mm]", [](int, int c, int) { return 0.5f * float(c); });
    add(*second, T::GlobalCoordinate, "y_c", "y_c [mm]", [](int r, int, int) { return 0.5f * float(r); });
    add(*second, T::GlobalDisplacement, "u_c", "u_c [mm]", [](int, int, int) { return 0.125f; });
    add(*second, T::GlobalDisplacement, "v_c", "v_c [mm]", [](int, int, int) { return -0.125f; });
    add(*second, T::Correlation, "sigma", "sigma [mm]", [](int, int, int) { return 0.02f; });
    add(*second, T::Unknown, "1st", "first", [](int, int, int p) { return 1000.5f * float(p); });
    add(*second, T::Unknown, "Fl\xc3\xa4" "che", "area", [](int, int, int p) { return 1e-7f * float(p); });
    add(*second, T::Unknown, "X", "x again", [](int, int, int p) { return float(p) + 0.25f; });
    set.addData(second);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const TeskDataSet set = knownSet();
    const auto cs = CsDataSystemType::World3D;
    int progress = 0;
    const bool ok = set.exportMatV4(dir + "plate.mat", false, false, cs) &&
                    set.exportMatV4(dir + "plate_deformed.mat", true, false, cs) &&
                    set.exportAs(dir + "plate.csv", Format::CommaSeparated, progress, cs, nullptr, false, false, false) &&
                    set.exportAs(dir + "plate_skip.csv", Format::CommaSeparated, progress, cs, "", true, false, false) &&
                    set.exportAs(dir + "plate.txt", Format(0), progress, cs, nullptr, false, false, false) &&
                    set.exportAs(dir + "plate.dat", Format::Tecplot, progress, cs, nullptr, false, false, false) &&
                    set.exportSTL(dir + "plate.stl", false, false) && set.exportSTL(dir + "plate_deformed.stl", true, false);
    if (!ok) std::fprintf(stderr, "an export failed\n");
    return ok ? 0 : 1;
}
