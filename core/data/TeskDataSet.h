#pragma once

// One measurement step: an ordered list of AOIs, the reference and deformed
// image names and the metadata, as held in one ".out" data file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/StrainSettings.h"
#include "data/MetaData.h"
#include "data/TeskData.h"

namespace kelpa {

class ByteSink;
class ByteSource;
class MemStream;

class TeskDataSet {
public:
    // Export formats; every other value writes space-separated text.
    enum class Format : int32_t { Tecplot = 1, CommaSeparated = 2, STL = 3, MatV4 = 4 };

    TeskDataSet();
    TeskDataSet(const TeskDataSet& other);
    TeskDataSet& operator=(const TeskDataSet& other);
    virtual ~TeskDataSet();

    // No AOIs, empty names, empty metadata.
    void clear();

    // --- AOIs, owned by the set
    // Appends aoi and takes ownership of it; null or an AOI the set holds already is ignored.
    void addData(TeskData* aoi);
    size_t numData() const;
    TeskData* data(int n);  // null when n is out of range
    const TeskData* data(int n) const;
    int64_t sumNumDataPoints() const;

    // --- Queries across the AOIs, walked in list order; none changes the set.
    // A global point index numbers the points of AOI 0, then those of AOI 1 and
    // so on, each AOI taking its full grid.
    // The first AOI that holds the image position (x, y) (its lookupXYZ
    // succeeds), or null.
    TeskData* data(float x, float y, CsDataSystemType cs);
    // The lookup of the first AOI that answers true.
    bool lookupXYZ(float x, float y, float& X, float& Y, float& Z, CsDataSystemType cs) const;
    bool lookupUVW(float x, float y, float& U, float& V, float& W) const;
    bool lookupVar(float x, float y, int varIndex, float& value) const;
    bool lookupVar(float x, float y, const std::string& name, float& value) const;
    bool lookupVariables(float x, float y, const std::vector<std::string>& names, std::vector<float>& values) const;
    // The variables of AOI 0; empty without AOIs.
    std::vector<TeskDataVarInfo> variables() const;
    // The variable names of the first AOI considered (all AOIs, or those of
    // data type 2) that every AOI considered holds, in its order; descriptions,
    // when given, receives theirs.
    std::vector<std::string> commonVariables(std::vector<std::string>* descriptions, bool onlyDataType2) const;
    // World3D when any AOI holds 3-D data.
    CsDataSystemType currentDataType() const;
    // Minimum and maximum of a variable (or of the point-wise float sum of
    // two) over the valid points of the AOIs that have it; NaN values are
    // skipped. Empty when no value was seen.
    std::optional<std::pair<double, double>> range(const std::string& name) const;
    std::optional<std::pair<double, double>> sum_range(const std::string& name1, const std::string& name2) const;
    // The triangles of every AOI (see TeskData::triangulation) as triples of
    // global point indexes; empty when those do not fit in an int.
    std::vector<int> triangulation(int step) const;
    // Appends the valid point indexes of each AOI; only of AOI 0 when the AOIs'
    // variables differ. False, out untouched, without AOIs.
    bool allValidIndexes(std::vector<std::vector<int>>& out) const;
    // Same AOI count, grid sizes and variables (type, name, description).
    bool isCompatible(const TeskDataSet& other) const;

    // Replaces combined with copies of every AOI of the sets (null entries
    // skipped), each reduced to the variable names all AOIs share. True when
    // some copy lost a variable. combined may be one of the sets.
    static bool combineDataSetsUsingOnlyCommonVariables(TeskDataSet& combined,
                                                        const std::vector<std::unique_ptr<TeskDataSet>>& dataSets);

    // --- Image names, kept as the data file gives them back (see storableText)
    void setReference(const std::string& name);
    const std::string& referenceImage() const;
    void setDeformed(const std::string& name);
    const std::string& deformedImage() const;

    // --- Metadata. AOI keys are indexes; nothing checks that the AOI exists.
    void setUserMetaData(const std::vector<uint8_t>& bytes);
    const std::vector<uint8_t>& getUserMetaData() const;
    void setStepSizeForAoi(int aoi, int stepSize);  // a negative aoi does nothing
    std::optional<int> stepSizeForAoi(int aoi) const;
    void setSubsetSizeForAoi(int aoi, int subsetSize);
    std::optional<int> subsetSizeForAoi(int aoi) const;
    std::optional<AdditionalVarInfo> additionalVarInfo(int aoi, const std::string& name) const;
    // Records the tensor type and window size of every variable the strain
    // computation wrote, one id record per AOI in AOI order.
    void setStrainVariablesAdditionalInfo(const std::vector<StrainVariableIds>& ids,
                                          const StrainComputationSettings& settings);
    // Stores a copy, replacing the one held.
    void setCalibration(const Calibration3D& calibration);
    // Appends a copy; a null or non-finite transform, which a file cannot
    // hold, is ignored.
    void addTransformation(const RigidTransform& transform);
    const std::vector<RigidTransform>& transformations() const;
    // The stereo calibration of the set joins here with the calibration model.

    // --- Data file image (".out"). With secondMagic only the bytes C3 27 5B 51
    // are accepted as magic and written; otherwise 0xA2 "ZOL" is written and
    // both are accepted.
    // Replaces the content with the image in data[0, size); on failure the set
    // is left as it was. Never throws.
    bool decode(const char* data, size_t size, bool secondMagic);
    bool decode(const std::string& bytes, bool secondMagic);
    // A new buffer (free with delete[]) holding the image, its length in size;
    // null when the set cannot be stored in the format. Never throws.
    char* encode(size_t& size, bool secondMagic) const;
    // The byte size of the image; 0 when the set cannot be stored. Never throws.
    size_t encodedSize() const;
    // Why the set cannot be stored, as the log says it ("Data set too large
    // for a data file: N bytes"); empty when it can. Never throws.
    std::string storageProblem() const;
    // Writes the image into buffer[0, size) of a caller that owns the memory;
    // false unless size is encodedSize() and the set can be stored. Never throws.
    bool encode(char* buffer, size_t size, bool secondMagic) const;
    // The same two from a source or into a sink that is read or written
    // part by part, such as a file: every size is checked against the bytes
    // left before anything is allocated, and nothing is written unless the
    // set can be stored. Never throw.
    bool decode(ByteSource& in, bool secondMagic);
    bool encode(ByteSink& out, bool secondMagic) const;

    // Reads a whole data file; false when it cannot be read or decoded.
    bool load(const std::string& fileName);
    // Writes the data file through a temporary file in the same directory that
    // then replaces fileName; on any failure the old file stays as it was.
    bool save(const std::string& fileName) const;

    // --- Exports. Each writes one file through a temporary file that then
    // replaces path, so a failed export leaves the old file as it was. With
    // deformed set, every exported AOI gets the deformed positions Xp, Yp (and
    // Zp in 3-D) appended; firstAoiOnly limits the export to the first AOI.
    // Text (Tecplot, comma or space separated), STL or MATLAB level-4 by
    // format. separator (null or "" for the default) and skipBlanked (leave
    // out invalid points) apply to the delimited text; progress receives a
    // percentage while text is written.
    bool exportAs(const std::string& path, Format format, int& progress, CsDataSystemType cs,
                  const char* separator, bool skipBlanked, bool deformed, bool firstAoiOnly) const;
    // ASCII STL of the triangulated valid points; false when no triangle was written.
    bool exportSTL(const std::string& path, bool deformed, bool firstAoiOnly) const;
    // MATLAB level-4 file: one single-precision matrix per variable.
    bool exportMatV4(const std::string& path, bool deformed, bool firstAoiOnly, CsDataSystemType cs) const;
    // The byte size of the MATLAB level-4 image; with a stream the image is
    // also written into it. Empty when a write into the stream fails.
    std::optional<size_t> encodeMatV4(MemStream* stream, bool deformed, bool firstAoiOnly,
                                      CsDataSystemType cs) const;

private:
    bool writeImage(ByteSink& out, const std::string& json, bool secondMagic) const;

    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace kelpa
