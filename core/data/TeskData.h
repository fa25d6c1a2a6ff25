#pragma once

// One area of interest (AOI): a grid of rows x columns points carrying named
// float variables, one value per point each, stored row-major
// (point index = row * numColumns + column).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/TeskDataTypes.h"
#include "math/FixedMatrix.h"
#include "math/Vector.h"

namespace kelpa {

class ByteSink;
class ByteSource;

class TeskData {
public:
    struct Variable;
    struct Private;

    TeskData();
    // A rows x columns grid with variableCount unnamed variables of type
    // Unknown, all values 0. Throws std::length_error for negative counts or a
    // grid of more than INT32_MAX points.
    TeskData(int columns, int rows, int variableCount, const std::string& title);
    TeskData(const TeskData& other);
    TeskData& operator=(const TeskData& other);
    ~TeskData();

    // No variables, a 0 x 0 grid, no title, data type 2.
    void clear();

    // --- Sizes and attributes
    int numRows() const;
    int numColumns() const;
    int numVariables() const;
    int matrixSize() const;  // values per variable
    int dataType() const;
    std::string title() const;
    std::vector<TeskDataVarInfo> variables() const;

    // Values of variable n; null when n is out of range or the grid is empty.
    // A caller that changes coordinates through these after a global search
    // calls clearSearchTrees().
    float* data(size_t n);
    const float* data(size_t n) const;

    std::string varName(int n) const;
    std::string varDescription(int n) const;
    TeskDataVariableType varType(int n) const;
    int varTypeInt(int n) const;
    bool setVarAttributes(int n, const std::string& name, const std::string& description,
                          TeskDataVariableType type);

    // --- Finding variables: scans from index 0, the first match wins; -1 or
    // false when nothing matches.
    int varIndex(const std::string& name) const;
    int varIndexFromDescription(const std::string& description) const;
    int findVariable(const std::string& name) const;
    int findVariable(TeskDataVariableType type, const std::string& text) const;  // name or description
    bool findVariable(const std::string& text, float*& values);                  // name or description
    bool findVariable(const std::string& text, const float*& values) const;
    bool findVariable(TeskDataVariableType type, const std::string& text, float*& values);
    bool findVariable(TeskDataVariableType type, const std::string& text, const float*& values) const;
    // The variable of type `type` named exactly `name`: what an analysis may
    // reuse as its own output (a user's variable that merely carries the
    // output's name as description is not one).
    int findVariableNamed(TeskDataVariableType type, const std::string& name) const;
    // The blanking variable: the first of type Correlation; a point whose
    // value is below 0 is invalid.
    bool findBlankingVariable(float*& values);
    bool findBlankingVariable(const float*& values) const;

    // --- Adding and removing variables. Names and descriptions are made
    // unique ("a", "a_1", "a_2"; "d", "d (1)", "d (2)"). Returns the new index.
    // Text is kept as the data file gives it back (see storableText).
    int addVariable(TeskDataVariableType type, const std::string& name, const std::string& description);
    int addVariable(int type, const std::string& name, const std::string& description);
    // The same with the values left uninitialised, for a caller that writes
    // every one of them at once.
    int addVariableUnfilled(int type, const std::string& name, const std::string& description);
    float* allocateVariable(TeskDataVariableType type, const std::string& name, const std::string& description);
    float* allocateVariable(const TeskDataVarInfo& info);
    void deleteVariable(int n);
    // Indexes refer to the numbering before the call; out-of-range ones are
    // skipped, repeated ones count once.
    void deleteVariables(const std::vector<int>& indexes);

    // --- Statistics over valid points
    bool calculateRange(int n, float& min, float& max) const;
    int findMaxIndex(int n, float& value) const;
    int findMinIndex(int n, float& value) const;
    bool copyValidDataInto(std::vector<double>& out, int n, int added) const;
    // Sample standard deviation over all points of variable
    // variableIndexes[which]; 0 for fewer than two points or a bad index.
    double stddev(int which, std::vector<int> variableIndexes) const;

    // --- Coordinate variables: the first complete set of 3-D world (X, Y, Z,
    // U, V, W), 2-D calibrated (x_c, y_c, u_c, v_c) or image (x, y, u, v).
    bool coordinateVariableIdxs(int& x, int& y, int& z, int& u, int& v, int& w) const;
    bool coordinateVariablePointers(float*& x, float*& y, float*& z, float*& u, float*& v, float*& w,
                                    float* fallbackZW);

    // --- Lookups by image position. They need data type 2, "x" and "y" of type
    // PixelCoordinate and a blanking variable; values are interpolated in the
    // grid cell that holds (x, y), from its corners that are valid (blanking
    // >= 0). False (or null) when the position cannot be interpolated.

    // Bilinear weights of the position (fx, fy) in a cell, or the linear ones
    // of the valid triangle half when one corner is invalid.
    static bool ipol_coeff(float& w00, float& w01, float& w10, float& w11, float fx, float fy, bool ok00,
                           bool ok01, bool ok10, bool ok11);
    // World (cs 1: "X", "Y", "Z") or 2-D calibrated ("x_c", "y_c", Z = 0)
    // coordinates; in 2-D "x" and "y" may be of any type.
    bool lookupXYZ(float x, float y, float& X, float& Y, float& Z, CsDataSystemType cs) const;
    bool lookupUVW(float x, float y, float& U, float& V, float& W) const;
    bool lookupVar(float x, float y, int n, float& value) const;
    bool lookupVar(float x, float y, const std::string& name, float& value) const;
    // Values of the variables named (name or description), in the names' order;
    // a missing name stops at once, the entries before it filled.
    bool lookupVariables(float x, float y, const std::vector<std::string>& names, std::vector<float>& values) const;
    // Values of all variables; every entry +infinity when the position misses.
    bool extractPoint(std::vector<float>& values, const Vector2& position) const;
    // Indexes of all points whose blanking value is not below 0, ascending.
    bool extractAllValidIndexes(std::vector<int>& indexes) const;
    // Means of the named variables over the valid points strictly within the
    // circle, or within the closed rectangle.
    bool lookupVariableAverage(float x, float y, float radius, const std::vector<std::string>& names,
                               Vector& result) const;
    bool lookupVariableAverage(float xMin, float yMin, float xMax, float yMax, const std::vector<std::string>& names,
                               Vector& result) const;
    // Triangles of the valid grid sampled every `step` points: a new array of
    // 3 x count point indexes (free with delete[]), or null with count 0.
    int* triangulation(int& count, int step) const;
    // The reference image position of a deformed image position ("x" + "u",
    // "y" + "v"), or empty when no cell holds it.
    std::optional<Vector2> deformedToReference(const Vector2& deformed) const;

    // --- Canonical variable order (applied to every AOI read from a file)
    void shuffle();
    void shuffle(const std::vector<std::string>& names, const std::vector<TeskDataVariableType>& types);
    CsDataSystemType currentDataType() const;

    // --- Search trees of the global point search; dropped automatically on
    // every structural change (clear, assignment, decode, adding, removing,
    // relabelling or reordering variables).
    void clearSearchTrees();

    // --- Global point search: the values of all variables at a world position
    // (X, Y), in the reference state or, with `deformed`, at (X + U, Y + V).
    // Needs a blanking variable and "X", "Y" (GlobalCoordinate) and "U", "V"
    // (GlobalDisplacement). With `useTree` on a grid of at least 3 x 3 points
    // only the four cells around the nearest valid interior point are tried,
    // and the index is that point's; otherwise every cell is tried, and the
    // index is the valid corner of the first holding cell nearest to the
    // position by reference coordinates. A miss is (-1, empty). The tree
    // search builds and keeps the state's tree: a write, though const.
    std::pair<int, std::vector<float>> extractGlobalPoint(const Vector2& position, bool deformed,
                                                          bool useTree) const;

    // --- Data file block
    // Reads one AOI block from buffer[0, size); the bytes consumed, or -1.
    int64_t decode(const char* buffer, size_t size);
    // Reads one AOI block from where `in` stands. Every size is checked
    // against the bytes left before anything is allocated.
    bool decode(ByteSource& in);
    // Writes the AOI block into buffer[0, size); false when it does not fit or
    // the AOI cannot be stored in the format.
    bool encode(char* buffer, size_t size) const;
    bool encode(ByteSink& out) const;
    // The exact byte size of the AOI block.
    size_t diskSize() const;

private:
    int indexMatching(TeskDataVariableType type, const std::string& text) const;
    int indexMatching(const std::string& text) const;
    int blankingIndex() const;
    const float* blankingValues() const;

    std::unique_ptr<Private> d;
};

}  // namespace kelpa
