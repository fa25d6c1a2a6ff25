/*
 * Holds one AOI's grid size, title and variables, each variable a float array with one value per
 * grid point, and finds, adds, removes and summarises those variables. Lookups scan in index order
 * and return the first match, or -1 when none matches. Variables made together share one block,
 * each holding a shared_ptr that aliases its slice, while variables added later get arrays of
 * their own. Adding, deleting or relabelling a variable clears d->search. The statistics judge a
 * point's validity by the first variable of Correlation type.
 */
#include "data/TeskData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "data/DataFileFormat.h"
#include "data/TeskDataPrivate.h"
#include "math/LargeArrays.h"

namespace kelpa {

// A deep copy: the new variable gets a fresh array of other.count floats and copies the values
// into it, so the two never share storage.
TeskData::Variable::Variable(const Variable& other) : TeskDataVarInfo(other) {
    allocate(other.count);
    if (count > 0) std::memcpy(values.get(), other.values.get(), sizeof(float) * size_t(count));
}

// The values are left as the allocation gives them; callers that need zeros fill them, as
// addVariable does.
void TeskData::Variable::allocate(int32_t n) {
    count = n;
    values = makeSharedLargeArray<float>(size_t(n));
}

// Sizes one block to the sum of all counts and hands each variable an aliasing shared_ptr at its
// offset, so the block lives until the last slice is dropped. A variable with count 0 gets null,
// not a pointer to the block's end. For example, counts 6, 0, 6 give a 12-float block with slices
// at 0 and 6.
void allocateValues(std::vector<TeskData::Variable>& variables) {
    size_t total = 0;
    for (const auto& v : variables) total += size_t(v.count);
    const std::shared_ptr<float[]> block = makeSharedLargeArray<float>(total);
    size_t offset = 0;
    for (auto& v : variables) {
        v.values = v.count > 0 ? std::shared_ptr<float[]>(block, block.get() + offset) : nullptr;
        offset += size_t(v.count);
    }
}

TeskData::TeskData() : d(std::make_unique<Private>()) {}

TeskData::TeskData(int columns, int rows, int variableCount, const std::string& title) : TeskData() {
    if (columns < 0 || rows < 0 || variableCount < 0)
        throw std::length_error("TeskData: negative grid size or variable count");
    if (int64_t(rows) * columns > std::numeric_limits<int32_t>::max())
        throw std::length_error("TeskData: grid too large");
    d->numRows = rows;
    d->numColumns = columns;
    d->title = storableText(title);
    d->variables.resize(size_t(variableCount));
    // Every variable has one value per point; the counts must be set before allocateValues sizes
    // the block.
    for (auto& v : d->variables) v.count = d->pointCount();
    allocateValues(d->variables);
    for (auto& v : d->variables) std::fill_n(v.values.get(), v.count, 0.0f);
}

TeskData::TeskData(const TeskData& other) : TeskData() { *this = other; }

TeskData& TeskData::operator=(const TeskData& other) {
    // Without this return, reset would drop the source's variables before they were copied.
    if (this == &other) return *this;
    d->reset();
    // The copies' values in one block, as a file gives them.
    d->variables.reserve(other.d->variables.size());
    for (const auto& v : other.d->variables) {
        // Takes only the name, description and type; count is set next so that allocateValues can
        // size the one block.
        d->variables.emplace_back(static_cast<const TeskDataVarInfo&>(v));
        d->variables.back().count = v.count;
    }
    allocateValues(d->variables);
    for (size_t i = 0; i < d->variables.size(); ++i)
        if (d->variables[i].count > 0)
            std::memcpy(d->variables[i].values.get(), other.d->variables[i].values.get(),
                        sizeof(float) * size_t(d->variables[i].count));
    d->numRows = other.d->numRows;
    d->numColumns = other.d->numColumns;
    d->title = other.d->title;
    d->dataType = other.d->dataType;
    return *this;
}

TeskData::~TeskData() = default;

void TeskData::clear() { d->reset(); }

int TeskData::numRows() const { return d->numRows; }
int TeskData::numColumns() const { return d->numColumns; }
int TeskData::numVariables() const { return int(d->variables.size()); }
int TeskData::matrixSize() const { return d->pointCount(); }
int TeskData::dataType() const { return d->dataType; }
std::string TeskData::title() const { return d->title; }

// Copies of the names, descriptions and types only, without the values.
std::vector<TeskDataVarInfo> TeskData::variables() const {
    return std::vector<TeskDataVarInfo>(d->variables.begin(), d->variables.end());
}

// Null for an index out of range and also for a variable with no points.
float* TeskData::data(size_t n) { return n < d->variables.size() ? d->variables[n].values.get() : nullptr; }

const float* TeskData::data(size_t n) const {
    return n < d->variables.size() ? d->variables[n].values.get() : nullptr;
}

std::string TeskData::varName(int n) const { return n >= 0 && n < numVariables() ? d->variables[n].name : ""; }

std::string TeskData::varDescription(int n) const {
    return n >= 0 && n < numVariables() ? d->variables[n].description : "";
}

TeskDataVariableType TeskData::varType(int n) const {
    return n >= 0 && n < numVariables() ? d->variables[n].type : TeskDataVariableType::Unknown;
}

int TeskData::varTypeInt(int n) const { return int(varType(n)); }

// Unlike addVariableUnfilled, the name and description are not made unique, so two variables can
// end up sharing a name and lookups then return the lower index.
bool TeskData::setVarAttributes(int n, const std::string& name, const std::string& description,
                                TeskDataVariableType type) {
    if (n < 0 || n >= numVariables()) return false;
    auto& v = d->variables[n];
    v.name = storableText(name);
    v.description = storableText(description);
    v.type = type;
    d->search.clear();  // a relabelled variable may change which ones are the coordinates
    return true;
}

// --- Finding variables

int TeskData::varIndex(const std::string& name) const {
    for (size_t i = 0; i < d->variables.size(); ++i)
        if (d->variables[i].name == name) return int(i);
    return -1;
}

int TeskData::varIndexFromDescription(const std::string& description) const {
    for (size_t i = 0; i < d->variables.size(); ++i)
        if (d->variables[i].description == description) return int(i);
    return -1;
}

int TeskData::findVariable(const std::string& name) const { return varIndex(name); }

// The first variable whose name or description equals text; an earlier description match wins over
// a later name match.
int TeskData::indexMatching(const std::string& text) const {
    for (size_t i = 0; i < d->variables.size(); ++i)
        if (d->variables[i].name == text || d->variables[i].description == text) return int(i);
    return -1;
}

int TeskData::indexMatching(TeskDataVariableType type, const std::string& text) const {
    for (size_t i = 0; i < d->variables.size(); ++i) {
        const auto& v = d->variables[i];
        if (v.type == type && (v.name == text || v.description == text)) return int(i);
    }
    return -1;
}

int TeskData::findVariable(TeskDataVariableType type, const std::string& text) const {
    return indexMatching(type, text);
}

// Matches the name only, never the description.
int TeskData::findVariableNamed(TeskDataVariableType type, const std::string& name) const {
    for (int i = 0; i < numVariables(); ++i)
        if (varTypeInt(i) == int(type) && varName(i) == name) return i;
    return -1;
}

namespace {

// Sets values to the array of variable `index` when there is one.
template <class Aoi, class Pointer>
bool pointTo(int index, Aoi& aoi, Pointer& values) {
    // A scanned index is always in range, so values becomes the variable's array, null only when
    // it has no points; on -1 values is left as it was.
    if (index < 0) return false;
    values = aoi.data(size_t(index));
    return true;
}

}  // namespace

bool TeskData::findVariable(const std::string& text, float*& values) {
    return pointTo(indexMatching(text), *this, values);
}

bool TeskData::findVariable(const std::string& text, const float*& values) const {
    return pointTo(indexMatching(text), *this, values);
}

bool TeskData::findVariable(TeskDataVariableType type, const std::string& text, float*& values) {
    return pointTo(indexMatching(type, text), *this, values);
}

bool TeskData::findVariable(TeskDataVariableType type, const std::string& text, const float*& values) const {
    return pointTo(indexMatching(type, text), *this, values);
}

int TeskData::blankingIndex() const {
    for (size_t i = 0; i < d->variables.size(); ++i)
        if (d->variables[i].type == TeskDataVariableType::Correlation) return int(i);
    return -1;
}

const float* TeskData::blankingValues() const {
    const int index = blankingIndex();
    return index < 0 ? nullptr : data(size_t(index));
}

bool TeskData::findBlankingVariable(float*& values) { return pointTo(blankingIndex(), *this, values); }

bool TeskData::findBlankingVariable(const float*& values) const {
    return pointTo(blankingIndex(), *this, values);
}

// --- Adding and removing variables

namespace {

// `base`, or `base` with the first free suffix: tried as base, then
// suffixed(base, 1), suffixed(base, 2), ...
template <class Taken, class Suffixed>
std::string uniqueText(const std::string& base, Taken taken, Suffixed suffixed) {
    // Suffixes are built from the base, not from the last candidate: with "E" and "E_1" taken, it
    // tries E, then E_1, and returns "E_2".
    std::string candidate = base;
    for (int k = 1; taken(candidate); ++k) candidate = suffixed(base, k);
    return candidate;
}

}  // namespace

int TeskData::addVariable(TeskDataVariableType type, const std::string& name, const std::string& description) {
    const int n = addVariableUnfilled(int(type), name, description);
    std::fill_n(data(size_t(n)), matrixSize(), 0.0f);
    return n;
}

int TeskData::addVariable(int type, const std::string& name, const std::string& description) {
    return addVariable(static_cast<TeskDataVariableType>(type), name, description);
}

int TeskData::addVariableUnfilled(int type, const std::string& name, const std::string& description) {
    Variable v;
    // The name and the description are made unique separately, with different suffixes: "name_1"
    // but "desc (1)".
    v.name = uniqueText(
        storableText(name), [&](const std::string& s) { return varIndex(s) >= 0; },
        [](const std::string& s, int k) { return s + "_" + std::to_string(k); });
    v.description = uniqueText(
        storableText(description), [&](const std::string& s) { return varIndexFromDescription(s) >= 0; },
        [](const std::string& s, int k) { return s + " (" + std::to_string(k) + ")"; });
    v.type = static_cast<TeskDataVariableType>(type);
    // A variable added later gets its own array, outside any block shared by the others.
    v.allocate(d->pointCount());
    d->variables.push_back(std::move(v));
    d->search.clear();
    return numVariables() - 1;
}

float* TeskData::allocateVariable(TeskDataVariableType type, const std::string& name,
                                  const std::string& description) {
    return data(size_t(addVariable(type, name, description)));
}

float* TeskData::allocateVariable(const TeskDataVarInfo& info) {
    return allocateVariable(info.type, info.name, info.description);
}

void TeskData::deleteVariable(int n) {
    if (n < 0 || n >= numVariables()) return;
    d->variables.erase(d->variables.begin() + n);
    d->search.clear();
}

// The indexes are positions before any deletion. Once they are sorted, each earlier removal shifts
// the later ones down by one, hence j = i - removed. For example, {4, 1, 4} becomes {1, 4}:
// variable 1 goes, then 4 - 1 = 3. Indexes out of range are skipped and not counted.
void TeskData::deleteVariables(const std::vector<int>& indexes) {
    std::vector<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    // An index listed twice removes its variable once, never a neighbour.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    int removed = 0;
    for (int i : sorted) {
        const int j = i - removed;
        if (j >= 0 && j < numVariables()) {
            deleteVariable(j);
            ++removed;
        }
    }
}

// --- Statistics over valid points

bool TeskData::calculateRange(int n, float& min, float& max) const {
    // On a false result min and max keep these starts. A NaN value never moves them, since every
    // comparison with it is false.
    min = std::numeric_limits<float>::max();
    max = -std::numeric_limits<float>::max();
    const float* values = n >= 0 ? data(size_t(n)) : nullptr;
    const float* correlation = blankingValues();
    const int count = matrixSize();
    if (!values || !correlation || count < 1) return false;
    bool any = false;
    for (int p = 0; p < count; ++p) {
        if (correlation[p] < 0) continue;  // NaN counts as valid here
        any = true;
        if (values[p] < min) min = values[p];
        if (values[p] > max) max = values[p];
    }
    return any;
}

namespace {

// Index of the first valid point whose value beats `start` under `better`;
// here a NaN correlation is not valid.
template <class Better>
int findExtremeIndex(const float* values, const float* correlation, int count, float start, float& best,
                     Better better) {
    // Strict comparison keeps the first of equal values. A value no better than start (±1e32) is
    // never taken, so if every valid value lies beyond it the result is -1 and best stays at
    // start.
    best = start;
    int index = -1;
    for (int p = 0; p < count; ++p) {
        if (!(correlation[p] >= 0)) continue;
        if (better(values[p], best)) {
            best = values[p];
            index = p;
        }
    }
    return index;
}

constexpr float kExtremeStart = 1e32f;

}  // namespace

int TeskData::findMaxIndex(int n, float& value) const {
    // Without a Correlation variable no point can be judged valid; value is then left untouched.
    if (n < 0 || n >= numVariables() || blankingIndex() < 0) return -1;
    return findExtremeIndex(data(size_t(n)), blankingValues(), matrixSize(), -kExtremeStart, value,
                            [](float a, float b) { return a > b; });
}

int TeskData::findMinIndex(int n, float& value) const {
    if (n < 0 || n >= numVariables() || blankingIndex() < 0) return -1;
    return findExtremeIndex(data(size_t(n)), blankingValues(), matrixSize(), kExtremeStart, value,
                            [](float a, float b) { return a < b; });
}

// Appends to out without clearing it. When added names a variable, the two floats are summed in
// float before widening to double; an out-of-range added gives the plain values.
bool TeskData::copyValidDataInto(std::vector<double>& out, int n, int added) const {
    const float* values = n >= 0 ? data(size_t(n)) : nullptr;
    const float* correlation = blankingValues();
    if (!values || !correlation) return false;  // also a grid without points: no values
    const int count = matrixSize();
    const float* extra = added >= 0 && added < numVariables() ? data(size_t(added)) : nullptr;
    for (int p = 0; p < count; ++p) {
        if (correlation[p] < 0) continue;  // NaN counts as valid here
        out.push_back(extra ? double(values[p] + extra[p]) : double(values[p]));
    }
    return true;
}

// Uses every point, blanked or not, and divides by count - 1. For example, values 1, 2, 3 give
// mean 2, squares 2, and sqrt(2 / 2) = 1.
double TeskData::stddev(int which, std::vector<int> variableIndexes) const {
    if (which < 0 || size_t(which) >= variableIndexes.size() || variableIndexes[size_t(which)] < 0) return 0.0;
    const float* values = data(size_t(variableIndexes[size_t(which)]));
    const int count = matrixSize();
    // The sample deviation needs two points; one would divide 0 by 0.
    if (!values || count < 2) return 0.0;
    double sum = 0.0;
    for (int p = 0; p < count; ++p) sum += values[p];
    const double mean = sum / count;
    double squares = 0.0;
    for (int p = 0; p < count; ++p) squares += (values[p] - mean) * (values[p] - mean);
    return std::sqrt(squares / (count - 1));
}

// --- Coordinate variables

bool TeskData::coordinateVariableIdxs(int& x, int& y, int& z, int& u, int& v, int& w) const {
    using T = TeskDataVariableType;
    // Three sets are tried in order: global X, Y, Z with U, V, W; then global x_c, y_c with u_c,
    // v_c; then pixel x, y with u, v. The 3D set needs all six; on failure every index is -1.
    x = y = z = u = v = w = -1;
    auto find = [&](T type, const char* text) { return indexMatching(type, text); };

    x = find(T::GlobalCoordinate, "X"), y = find(T::GlobalCoordinate, "Y"), z = find(T::GlobalCoordinate, "Z");
    u = find(T::GlobalDisplacement, "U"), v = find(T::GlobalDisplacement, "V");
    w = find(T::GlobalDisplacement, "W");
    if (x >= 0 && y >= 0 && z >= 0 && u >= 0 && v >= 0 && w >= 0) return true;

    // Clears a Z or W found by the failed 3D attempt, so a 2D result never carries them.
    z = w = -1;
    x = find(T::GlobalCoordinate, "x_c"), y = find(T::GlobalCoordinate, "y_c");
    u = find(T::GlobalDisplacement, "u_c"), v = find(T::GlobalDisplacement, "v_c");
    if (x >= 0 && y >= 0 && u >= 0 && v >= 0) return true;

    x = find(T::PixelCoordinate, "x"), y = find(T::PixelCoordinate, "y");
    u = find(T::PixelDisplacement, "u"), v = find(T::PixelDisplacement, "v");
    if (x >= 0 && y >= 0 && u >= 0 && v >= 0) return true;

    x = y = u = v = -1;
    return false;
}

bool TeskData::coordinateVariablePointers(float*& x, float*& y, float*& z, float*& u, float*& v, float*& w,
                                          float* fallbackZW) {
    x = y = z = u = v = w = nullptr;
    int ix, iy, iz, iu, iv, iw;
    if (!coordinateVariableIdxs(ix, iy, iz, iu, iv, iw)) return false;
    x = data(size_t(ix)), y = data(size_t(iy)), u = data(size_t(iu)), v = data(size_t(iv));
    // For 2D sets z and w both point at fallbackZW, so callers read all six the same way; they are
    // null when fallbackZW is.
    if (iz < 0 || iw < 0) {
        z = w = fallbackZW;
    } else {
        z = data(size_t(iz)), w = data(size_t(iw));
    }
    return true;
}

void TeskData::clearSearchTrees() { d->search.clear(); }

}  // namespace kelpa
