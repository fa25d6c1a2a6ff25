// Queries that look across all AOIs of a data set.

#include <algorithm>
#include <cmath>
#include <limits>

#include "data/TeskDataSet.h"
#include "data/TeskDataSetPrivate.h"
#include "math/Log.h"

namespace kelpa {

// Returns the first AOI, in list order, whose lookupXYZ answers at the image position (x, y); the
// X, Y, Z it finds are thrown away. An empty set, or a position no AOI answers, gives nullptr.
TeskData* TeskDataSet::data(float x, float y, CsDataSystemType cs) {
    float X, Y, Z;
    for (const auto& aoi : d->aois)
        if (aoi->lookupXYZ(x, y, X, Y, Z, cs)) return aoi.get();
    return nullptr;
}

// std::any_of stops at the first AOI that answers, so X, Y, Z come from the earliest matching AOI
// in list order and later AOIs are never asked.
bool TeskDataSet::lookupXYZ(float x, float y, float& X, float& Y, float& Z, CsDataSystemType cs) const {
    return std::any_of(d->aois.begin(), d->aois.end(),
                       [&](const auto& aoi) { return aoi->lookupXYZ(x, y, X, Y, Z, cs); });
}

bool TeskDataSet::lookupUVW(float x, float y, float& U, float& V, float& W) const {
    return std::any_of(d->aois.begin(), d->aois.end(), [&](const auto& aoi) { return aoi->lookupUVW(x, y, U, V, W); });
}

// The same first-answer rule as lookupXYZ holds here and in the name-based lookups below: value
// comes from the earliest AOI that reports the variable at (x, y).
bool TeskDataSet::lookupVar(float x, float y, int varIndex, float& value) const {
    return std::any_of(d->aois.begin(), d->aois.end(),
                       [&](const auto& aoi) { return aoi->lookupVar(x, y, varIndex, value); });
}

bool TeskDataSet::lookupVar(float x, float y, const std::string& name, float& value) const {
    return std::any_of(d->aois.begin(), d->aois.end(),
                       [&](const auto& aoi) { return aoi->lookupVar(x, y, name, value); });
}

bool TeskDataSet::lookupVariables(float x, float y, const std::vector<std::string>& names,
                                  std::vector<float>& values) const {
    return std::any_of(d->aois.begin(), d->aois.end(),
                       [&](const auto& aoi) { return aoi->lookupVariables(x, y, names, values); });
}

// Only the first AOI's variables are reported, even when later AOIs have others. An empty set
// gives an empty list.
std::vector<TeskDataVarInfo> TeskDataSet::variables() const {
    return d->aois.empty() ? std::vector<TeskDataVarInfo>{} : d->aois.front()->variables();
}

// Returns the names found in every considered AOI, in the first considered AOI's order. For
// example, if the first AOI has x, y, U, V and the second lacks V, the result is x, y, U. With
// onlyDataType2, only grid AOIs are considered.
std::vector<std::string> TeskDataSet::commonVariables(std::vector<std::string>* descriptions,
                                                      bool onlyDataType2) const {
    std::vector<const TeskData*> considered;
    for (const auto& aoi : d->aois)
        if (!onlyDataType2 || aoi->dataType() == kGridDataType) considered.push_back(aoi.get());
    std::vector<std::string> common;
    // This early return happens before descriptions is touched, so a caller's vector keeps its old
    // contents. With no AOIs and onlyDataType2 false, the code goes on and descriptions is
    // cleared.
    if (onlyDataType2 && considered.empty()) return common;
    if (!considered.empty()) {
        for (const auto& v : considered.front()->variables()) common.push_back(v.name);
        for (size_t i = 1; i < considered.size(); ++i) {
            const TeskData* aoi = considered[i];
            // Erase-remove keeps the surviving names in the first AOI's order.
            common.erase(std::remove_if(common.begin(), common.end(),
                                        [&](const std::string& name) { return aoi->varIndex(name) < 0; }),
                         common.end());
        }
    }
    if (descriptions) {
        // Every common name is a variable of the first AOI considered.
        descriptions->clear();
        for (const auto& name : common)
            descriptions->push_back(considered.front()->varDescription(considered.front()->varIndex(name)));
    }
    return common;
}

CsDataSystemType TeskDataSet::currentDataType() const {
    // One 3-D AOI is enough to make the whole set World3D. Only a set of all-2-D AOIs, or an empty
    // set, gives Image2D.
    const bool world = std::any_of(d->aois.begin(), d->aois.end(), [](const auto& aoi) {
        return aoi->currentDataType() == CsDataSystemType::World3D;
    });
    return world ? CsDataSystemType::World3D : CsDataSystemType::Image2D;
}

namespace {

// Minimum and maximum of the point-wise float sum of the named variables
// (one or two) over the valid points of the AOIs that have them all; a NaN
// correlation counts as valid. The limits start from the first value seen
// and NaN values are skipped, so neither a fixed start value nor a NaN can
// hide the extremes.
std::optional<std::pair<double, double>> rangeOf(const std::vector<std::unique_ptr<TeskData>>& aois,
                                                 const std::vector<std::string>& names) {
    float min = 0, max = 0;
    bool seen = false;
    for (const auto& aoi : aois) {
        const float* correlation;
        std::vector<const float*> columns(names.size());
        bool found = aoi->findBlankingVariable(correlation);
        for (size_t i = 0; found && i < names.size(); ++i) found = aoi->findVariable(names[i], columns[i]);
        // An AOI is skipped whole if it has no blanking variable, lacks any named variable, or has
        // no points.
        if (!found || aoi->matrixSize() < 1) continue;
        for (int p = 0; p < aoi->matrixSize(); ++p) {
            // A negative correlation marks a blanked point.
            if (correlation[p] < 0) continue;
            float v = columns[0][p];
            if (columns.size() > 1) v += columns[1][p];
            if (std::isnan(v)) continue;
            min = seen ? std::min(min, v) : v;
            max = seen ? std::max(max, v) : v;
            seen = true;
        }
    }
    if (!seen) return std::nullopt;
    return std::pair{double(min), double(max)};
}

}  // namespace

std::optional<std::pair<double, double>> TeskDataSet::range(const std::string& name) const {
    return rangeOf(d->aois, {name});
}

std::optional<std::pair<double, double>> TeskDataSet::sum_range(const std::string& name1,
                                                                const std::string& name2) const {
    return rangeOf(d->aois, {name1, name2});
}

// The per-AOI triangle lists are joined, and each index is shifted by the summed matrixSize of the
// earlier AOIs, so it addresses points numbered across all AOIs in order. For example, if the
// first AOI has 100 points, index 5 of the second becomes 105.
std::vector<int> TeskDataSet::triangulation(int step) const {
    std::vector<int> out;
    int64_t offset = 0;  // 64 bits: the grids of several AOIs may sum beyond the int range
    for (const auto& aoi : d->aois) {
        int count = 0;
        // The array comes from new[] and is freed here. A null result with count 0 adds no
        // triangles, but the offset still advances below.
        const std::unique_ptr<int[]> triangles(aoi->triangulation(count, step));
        for (size_t k = 0; k < 3 * size_t(count); ++k) {
            const int64_t global = offset + triangles[k];
            // An index past the int range makes the whole result empty rather than cut short.
            if (global > std::numeric_limits<int>::max()) return {};
            out.push_back(int(global));
        }
        offset += aoi->matrixSize();
    }
    return out;
}

namespace {

// Same variables, in the same order, with the same type, name and description.
bool sameVariables(const TeskData& a, const TeskData& b) {
    // Comparing the counts first keeps the loop within b's variables.
    if (a.numVariables() != b.numVariables()) return false;
    for (int k = 0; k < a.numVariables(); ++k)
        if (a.varType(k) != b.varType(k) || a.varName(k) != b.varName(k) ||
            a.varDescription(k) != b.varDescription(k))
            return false;
    return true;
}

}  // namespace

// Lists are appended to out, which is never cleared. An empty set returns false and leaves out
// unchanged. If any AOI's variables differ from the first AOI's, only the first AOI's list is
// produced, yet the call still returns true.
bool TeskDataSet::allValidIndexes(std::vector<std::vector<int>>& out) const {
    if (d->aois.empty()) return false;
    const TeskData& first = *d->aois.front();
    size_t used = d->aois.size();
    if (!std::all_of(d->aois.begin() + 1, d->aois.end(), [&](const auto& aoi) { return sameVariables(first, *aoi); })) {
        LOG_ERROR << "Incompatible aois, limiting to first.";
        used = 1;
    }
    for (size_t i = 0; i < used; ++i) {
        std::vector<int> indexes;
        d->aois[i]->extractAllValidIndexes(indexes);
        out.push_back(std::move(indexes));
    }
    return true;
}

// AOIs are compared pairwise by position, so the same AOIs in a different order are incompatible.
// Each pair must match in grid size and in variables.
bool TeskDataSet::isCompatible(const TeskDataSet& other) const {
    if (d->aois.size() != other.d->aois.size()) return false;
    for (size_t i = 0; i < d->aois.size(); ++i) {
        const TeskData& a = *d->aois[i];
        const TeskData& b = *other.d->aois[i];
        if (a.numVariables() != b.numVariables() || a.numColumns() != b.numColumns() || a.numRows() != b.numRows() ||
            !sameVariables(a, b))
            return false;
    }
    return true;
}

}  // namespace kelpa
