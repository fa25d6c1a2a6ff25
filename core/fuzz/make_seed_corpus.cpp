// Writes the seed corpus of the data file decoder: small valid files made by
// the library's own encoder, one per shape the format has.
//   make_seed_corpus DIRECTORY

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "data/TeskDataSet.h"

using namespace kelpa;
using T = TeskDataVariableType;

namespace {

// Builds one area holding rows x columns values per variable (the constructor takes columns first)
// and fills every variable with the ramp 0.5 * p - 1, so p = 0 gives -1.0 and p = 3 gives 0.5, and
// neighbouring values always differ.
TeskData* aoi(int rows, int columns, const std::string& title, std::initializer_list<TeskDataVarInfo> variables) {
    auto* a = new TeskData(columns, rows, 0, title);
    for (const auto& info : variables) {
        float* values = a->allocateVariable(info);
        for (int p = 0; p < a->matrixSize(); ++p) values[p] = 0.5f * float(p) - 1.0f;
    }
    return a;
}

// Passes secondMagic through to encode. Returns false when encode yields null or when the file
// cannot be opened or fully written.
bool write(const std::string& directory, const std::string& name, const TeskDataSet& set, bool secondMagic = false) {
    size_t size = 0;
    std::unique_ptr<char[]> bytes(set.encode(size, secondMagic));
    std::ofstream out(directory + "/" + name, std::ios::binary);
    return bytes && out.write(bytes.get(), std::streamsize(size)).good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The && chain stops writing files after the first failure; the two empty sets differ only in
    // the magic flag.
    bool ok = write(dir, "empty.out", TeskDataSet());
    ok = ok && write(dir, "empty-second-magic.out", TeskDataSet(), true);

    TeskDataSet world;
    world.setReference("ref.tif");
    // The deformed name carries non-ASCII bytes, so a path string beyond plain ASCII is in the
    // corpus.
    world.setDeformed("def_\xc3\xa9.tif");
    world.addData(aoi(2, 3, "AOI 1",
                      {{"X", "", T::GlobalCoordinate}, {"Y", "", T::GlobalCoordinate}, {"Z", "", T::GlobalCoordinate},
                       {"U", "", T::GlobalDisplacement}, {"V", "", T::GlobalDisplacement},
                       {"W", "", T::GlobalDisplacement}, {"sigma", "", T::Correlation}}));
    world.setStepSizeForAoi(0, 7);
    world.setSubsetSizeForAoi(0, 29);
    world.setUserMetaData({'u', 's', 'e', 'r'});
    world.addTransformation(RigidTransform(Rotation(5.0, -12.5, 90.0, Rotation::Deg), Vector3{1.5, -2.0, 0.25}));
    ok = ok && write(dir, "world.out", world);

    TeskDataSet planar;
    planar.addData(aoi(2, 2, "",
                       {{"x", "", T::PixelCoordinate}, {"y", "", T::PixelCoordinate}, {"u", "", T::PixelDisplacement},
                        {"v", "", T::PixelDisplacement}, {"exx", "", T::Strain}, {"sigma", "", T::Correlation}}));
    // A zero-row area and a zero-variable area cover the empty edge shapes an area can take.
    planar.addData(aoi(0, 4, "no rows", {{"a", "", T::Angle}}));
    planar.addData(aoi(3, 1, "no variables", {}));
    StrainVariableIds ids;
    // 4 is the position of "exx" among the six variables of the first planar area (x, y, u, v,
    // exx, sigma).
    ids.exx = 4;
    StrainComputationSettings settings;
    settings.windowSize = 15;
    settings.tensorType = TensorType::LogarithmicEulerTensor;
    planar.setStrainVariablesAdditionalInfo({ids}, settings);
    ok = ok && write(dir, "planar.out", planar);

    // Exit code 0 when every file was written, 1 on any write failure, and 2 for wrong usage.
    return ok ? 0 : 1;
}
