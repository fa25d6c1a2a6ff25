#include "analysis/StrainComputation.h"

#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "analysis/NewOutputs.h"
#include "analysis/StrainTensors.h"
#include "analysis/TriangleGradient.h"
#include "analysis/WindowSmoothing.h"
#include "data/TeskData.h"
#include "math/FixedVectorOps.h"
#include "math/LargeArrays.h"
#include "math/Log.h"
#include "math/ParallelRows.h"

namespace kelpa {

namespace {

using T = TeskDataVariableType;

constexpr float kNotComputed = std::numeric_limits<float>::quiet_NaN();
// The rough time of one point on one core, in nanoseconds, by which the rows
// are shared out: the gradients and strains of its triangles.
constexpr double kStrainNanoseconds = 150.0;
const std::array<const char*, 6> kLabels = {"Lagrange", "Hencky", "Euler", "Log. Euler", "engr.", "Biot"};

// The AOI's coordinates and displacements; z and w are null for planar sets.
struct Positions {
    float* x = nullptr;
    float* y = nullptr;
    float* z = nullptr;
    float* u = nullptr;
    float* v = nullptr;
    float* w = nullptr;

    Vector3 reference(size_t i) const { return {double(x[i]), double(y[i]), z ? double(z[i]) : 0.0}; }
    Vector3 deformed(size_t i) const {
        return {double(x[i]) + double(u[i]), double(y[i]) + double(v[i]),
                z ? double(z[i]) + double(w[i]) : 0.0};
    }
};

bool findPositions(TeskData& aoi, Positions& p) {
    struct Names {
        T coordinate, displacement;
        const char *x, *y, *z, *u, *v, *w;
    };
    static const Names kSets[] = {
        {T::GlobalCoordinate, T::GlobalDisplacement, "X", "Y", "Z", "U", "V", "W"},
        {T::GlobalCoordinate, T::GlobalDisplacement, "x_c", "y_c", nullptr, "u_c", "v_c", nullptr},
        {T::PixelCoordinate, T::PixelDisplacement, "x_c", "y_c", nullptr, "u_c", "v_c", nullptr},
        {T::PixelCoordinate, T::PixelDisplacement, "x", "y", nullptr, "u", "v", nullptr},
    };
    for (const Names& set : kSets) {
        Positions found;
        if (aoi.findVariable(set.coordinate, set.x, found.x) && aoi.findVariable(set.coordinate, set.y, found.y) &&
            (!set.z || aoi.findVariable(set.coordinate, set.z, found.z)) &&
            aoi.findVariable(set.displacement, set.u, found.u) && aoi.findVariable(set.displacement, set.v, found.v) &&
            (!set.w || aoi.findVariable(set.displacement, set.w, found.w))) {
            p = found;
            return true;
        }
    }
    return false;
}

// The averaged strain components and gradient of every point, and the mask of
// the points that got them.
struct PointResults {
    // Not cleared when made: the point loop writes every element, and the pages
    // are first touched there, by the worker that uses them.
    LargeArray<float> strain[3];
    LargeArray<float> gradient[4];
    LargeArray<float> mask;  // 0 where computed, -1 elsewhere
};

// Neighbour validity is read from the user's blanking values, which nothing
// here writes, so rows can be worked on in any order and in parallel.
void strainAtRows(PointResults& out, const Positions& p, const float* blank, int rows, int columns,
                  tensor_func tensor, bool withGradient, int rowBegin, int rowEnd) {
    struct Triangle {
        int a, b;  // neighbour slots: 0 top, 1 left, 2 right, 3 bottom
        const char* warning;
    };
    static const Triangle kTriangles[] = {{1, 0, "tl failed."}, {0, 2, "tr failed."}, {2, 3, "rb failed."},
                                          {3, 1, "bl failed."}};
    for (int r = rowBegin; r < rowEnd; ++r)
        for (int c = 0; c < columns; ++c) {
            const size_t i = size_t(r) * size_t(columns) + size_t(c);
            out.mask[i] = -1.0f;
            for (auto& s : out.strain) s[i] = 0.0f;
            if (withGradient)
                for (auto& g : out.gradient) g[i] = 0.0f;
            if (!(blank[i] >= 0)) continue;
            const size_t neighbour[4] = {i - size_t(columns), i - 1, i + 1, i + size_t(columns)};
            const bool present[4] = {r > 0 && blank[neighbour[0]] >= 0, c > 0 && blank[neighbour[1]] >= 0,
                                     c < columns - 1 && blank[neighbour[2]] >= 0,
                                     r < rows - 1 && blank[neighbour[3]] >= 0};
            // Edges from the point to its neighbours, each shared by two triangles.
            const Vector3 reference = p.reference(i), deformed = p.deformed(i);
            Vector3 referenceEdge[4], deformedEdge[4];
            for (int k = 0; k < 4; ++k)
                if (present[k]) {
                    referenceEdge[k] = vecops::operator-(p.reference(neighbour[k]), reference);
                    deformedEdge[k] = vecops::operator-(p.deformed(neighbour[k]), deformed);
                }
            double sums[7] = {};
            int count = 0;
            for (const Triangle& t : kTriangles) {
                if (!present[t.a] || !present[t.b]) continue;
                Matrix2x2 h;
                double xx, yy, xy;
                if (!triangleGradient(h, referenceEdge[t.a], referenceEdge[t.b], deformedEdge[t.a],
                                      deformedEdge[t.b]) ||
                    !tensor(xx, yy, xy, h) || !std::isfinite(xx) || !std::isfinite(yy) || !std::isfinite(xy)) {
                    LOG_WARNING << t.warning;
                    continue;
                }
                const double values[7] = {xx, yy, xy, h[0], h[1], h[2], h[3]};
                for (int k = 0; k < 7; ++k) sums[k] += values[k];
                ++count;
            }
            if (count == 0) continue;
            const double scale = 1.0 / count;
            for (int k = 0; k < 3; ++k) out.strain[k][i] = float(sums[k] * scale);
            if (withGradient)
                for (int k = 0; k < 4; ++k) out.gradient[k][i] = float(sums[3 + k] * scale);
            out.mask[i] = 0.0f;
        }
}

// The smoothed outputs start as NaN at the valid points of [begin, end): what
// smoothing cannot reach stays marked. New ones (`made`, per output) are 0 at
// the other points, which a reused one keeps as they were.
void markNotComputed(const Array1<float*>& outputs, const std::vector<bool>& made, const float* blank,
                     size_t begin, size_t end) {
    for (size_t k = 0; k < outputs.size(); ++k) {
        float* values = outputs[k];
        for (size_t i = begin; i < end; ++i)
            if (blank[i] >= 0)
                values[i] = kNotComputed;
            else if (made[k])
                values[i] = 0.0f;
    }
}

// The output variables of one AOI.
class Outputs {
public:
    Outputs(TeskData& aoi, bool reuse) : aoi_(aoi), reuse_(reuse), added_(aoi) {}

    // An existing Strain variable of exactly this name when reusing (its name
    // and description rewritten when `rewrite`), else a new one, its values
    // not set: the caller writes every point.
    float* make(const char* name, const std::string& description, bool rewrite, int32_t& id) {
        int index = reuse_ ? aoi_.findVariableNamed(T::Strain, name) : -1;
        made_.push_back(index < 0);
        if (index < 0) {
            index = added_.add(T::Strain, name, description);
        } else if (rewrite) {
            aoi_.setVarAttributes(index, name, description, T::Strain);
        }
        id = index;
        return aoi_.data(size_t(index));
    }

    // For each output made so far, in order: whether it is new.
    const std::vector<bool>& made() const { return made_; }

    // Every output is written; until then a way out leaves the new ones 0.
    void done() { added_.done(); }

private:
    TeskData& aoi_;
    bool reuse_;
    std::vector<bool> made_;
    NewOutputs added_;
};

bool computeAoiStrain(TeskData& aoi, const StrainComputationSettings& settings, StrainVariableIds& ids) {
    if (settings.windowSize <= 2) {
        LOG_ERROR << "Smoothing window too small in computeStrain()";
        return false;
    }
    if (settings.windowSize % 2 == 0) {
        LOG_ERROR << "Even smoothing window in computeStrain(). Proceeding with next valid size.";
    }
    const int window = settings.windowSize | 1;
    if (aoi.dataType() != kGridDataType) return false;
    float* blank = nullptr;
    if (!aoi.findBlankingVariable(blank)) return false;
    Positions positions;
    if (!findPositions(aoi, positions)) {
        LOG_ERROR << "Could not find coordinates for strain computation.";
        return false;
    }
    const tensor_func tensor = tensorFunction(settings.tensorType);
    if (!tensor) return false;
    std::string label = kLabels[size_t(settings.tensorType)];
    if (settings.addSizeToDescription) label += " (" + std::to_string(window) + " filter)";

    const int rows = aoi.numRows(), columns = aoi.numColumns();
    const size_t count = size_t(aoi.matrixSize());
    const bool engineering = settings.tensorType == TensorType::EngineeringStrain;
    PointResults results;
    for (auto& s : results.strain) s = makeLargeArray<float>(count);
    if (settings.outputGradient)
        for (auto& g : results.gradient) g = makeLargeArray<float>(count);
    results.mask = makeLargeArray<float>(count);

    Outputs outputs(aoi, settings.reuseVariables);
    float* exx = outputs.make("exx", "exx [1] - " + label, true, ids.exx);
    float* eyy = outputs.make("eyy", "eyy [1] - " + label, true, ids.eyy);
    float* exy = outputs.make("exy", "exy [1] - " + label, true, ids.exy);
    Array1<float*> smoothed = {exx, eyy, exy};
    Array1<const float*> inputs = {results.strain[0].get(), results.strain[1].get(), results.strain[2].get()};
    if (settings.outputGradient) {
        smoothed.push_back(outputs.make("fxx", "Fxx [1]", false, ids.fxx));
        smoothed.push_back(outputs.make("fxy", "Fxy [1]", false, ids.fxy));
        smoothed.push_back(outputs.make("fyx", "Fyx [1]", false, ids.fyx));
        smoothed.push_back(outputs.make("fyy", "Fyy [1]", false, ids.fyy));
        for (const auto& g : results.gradient) inputs.push_back(g.get());
    }

    if (count > 0) {
        // The outputs are marked here rather than in a pass of their own,
        // which would cost more than it does on one worker.
        const bool pointsDone = forEachRowBand(rows, kStrainNanoseconds * columns, [&](int rowBegin, int rowEnd) {
            strainAtRows(results, positions, blank, rows, columns, tensor, settings.outputGradient, rowBegin, rowEnd);
            markNotComputed(smoothed, outputs.made(), blank, size_t(rowBegin) * size_t(columns),
                            size_t(rowEnd) * size_t(columns));
        });
        if (!pointsDone || !smooth(smoothed, inputs, results.mask.get(), columns, rows, window, true)) return false;
    }

    const int n = int(count);
    if (settings.computePrincipalStrain) {
        float* e1 = outputs.make("e1", "e1 [1] - " + label, true, ids.e1);
        float* e2 = outputs.make("e2", "e2 [1] - " + label, true, ids.e2);
        float* gamma = outputs.make("gamma", "gamma [1] - " + label, true, ids.gamma);
        (engineering ? principal_strains_engineering : principal_strains)(e1, e2, gamma, exx, eyy, exy, blank, n);
    }
    if (settings.computeTresca) {
        float* tresca = outputs.make("e_tresca", "Tresca Strain [1] - " + label, true, ids.tresca);
        (engineering ? tresca_strain_engineering : tresca_strain)(tresca, exx, eyy, exy, blank, n);
    }
    if (settings.computeVonMises) {
        float* vonMises = outputs.make("e_vonmises", "Von Mises Strain [1] - " + label, true, ids.vonMises);
        (engineering ? von_mises_strain_engineering : von_mises_strain)(vonMises, exx, eyy, exy, blank, n);
    }
    outputs.done();
    return true;
}

}  // namespace

bool computeStrain(TeskDataSet* set, const StrainComputationSettings& settings, std::vector<StrainVariableIds>* ids) {
    if (!set) return false;
    if (!tensorFunction(settings.tensorType)) {
        LOG_ERROR << "Unknown strain tensor type: " << int(settings.tensorType);
        return false;
    }
    std::vector<StrainVariableIds> own;
    std::vector<StrainVariableIds>& list = ids ? *ids : own;
    list.clear();
    bool ok = true;
    for (int k = 0; k < int(set->numData()); ++k) {
        list.emplace_back();
        TeskData* aoi = set->data(k);
        if (aoi->dataType() != kGridDataType) continue;
        try {
            ok = computeAoiStrain(*aoi, settings, list.back());
        } catch (const std::bad_alloc&) {
            LOG_ERROR << "Not enough memory for strain computation.";
            ok = false;
        }
        if (!ok) break;
    }
    // The records name the window that was used, and only AOIs that completed.
    StrainComputationSettings used = settings;
    used.windowSize |= 1;
    const std::vector<StrainVariableIds> completed(list.begin(), list.end() - (ok ? 0 : 1));
    set->setStrainVariablesAdditionalInfo(completed, used);
    return ok;
}

}  // namespace kelpa
