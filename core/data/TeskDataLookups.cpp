// Values of AOI variables interpolated at an image position.

#include <limits>

#include "data/TeskData.h"
#include "data/TeskDataImageGrid.h"

namespace kelpa {

// Turns the position's fractions fx, fy within its cell and the corners' validity into weights
// that sum to 1. With all four valid they are bilinear: fx 0.25, fy 0.5 gives 0.375, 0.125, 0.375,
// 0.125. With one corner invalid they come from the triangle of the other three, used only when
// the position lies in it: with 11 invalid, fx + fy = 0.75 gives 0.25, 0.25, 0.5, 0. Any other
// case returns false.
bool TeskData::ipol_coeff(float& w00, float& w01, float& w10, float& w11, float fx, float fy, bool ok00,
                          bool ok01, bool ok10, bool ok11) {
    auto set = [&](float a, float b, float c, float e) {
        w00 = a, w01 = b, w10 = c, w11 = e;
        return true;
    };
    if (ok00 && ok01 && ok10 && ok11)
        return set((1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx);
    // One corner invalid: the triangle half opposite to it, diagonal included.
    if (ok00 && ok01 && ok10 && fx + fy <= 1) return set(1 - fx - fy, fx, fy, 0);
    if (ok01 && ok10 && ok11 && (1 - fx) + (1 - fy) <= 1)
        return set(0, 1 - fy, 1 - fx, 1 - (1 - fx) - (1 - fy));
    if (ok00 && ok01 && ok11 && (1 - fx) + fy <= 1) return set(1 - fx, 1 - (1 - fx) - fy, 0, fy);
    if (ok00 && ok10 && ok11 && (1 - fy) + fx <= 1) return set(1 - fy, 0, (1 - fx) - (1 - fy), fx);
    return false;
}

namespace {

// The cell that holds a position and the weights of its corners 00, 01, 10, 11.
struct CellWeights {
    // Row-major point indexes of the top-left, right, lower and lower-right corners.
    int corner[4];
    float weight[4];
    // A corner is valid when its blanking value is not negative.
    bool valid[4];

    // Skipping blanked corners also keeps a non-finite value there from making the sum NaN through
    // its zero weight.
    float at(const float* values) const {
        float out = 0;
        for (int k = 0; k < 4; ++k)
            if (valid[k]) out += weight[k] * values[corner[k]];
        return out;
    }
};

// The first cell whose rows (read down column 0) and columns (read along
// row 0) bracket the position, with fractions taken from the cell's own
// corners. Real is the precision of the comparisons and divisions.
template <class Real>
std::optional<CellWeights> locate(const ImageGrid& g, Real x, Real y) {
    const int n = g.columns;
    // Both sizes first: a grid of rows but no columns has no values to read.
    if (g.rows < 2 || n < 2) return std::nullopt;
    // Finds the first row pair whose column-0 y values bracket y, bounds included; columns are
    // then searched the same way along row 0. Decreasing coordinates never match.
    int r = 0;
    while (r <= g.rows - 2 && !(Real(g.y[r * n]) <= y && y <= Real(g.y[(r + 1) * n]))) ++r;
    if (r > g.rows - 2) return std::nullopt;
    int c = 0;
    while (c <= n - 2 && !(Real(g.x[c]) <= x && x <= Real(g.x[c + 1]))) ++c;
    if (c > n - 2) return std::nullopt;

    const int p = r * n + c;
    CellWeights cell{{p, p + 1, p + n, p + n + 1}, {}, {}};
    for (int k = 0; k < 4; ++k) cell.valid[k] = g.blanking[cell.corner[k]] >= 0;
    // The fractions come from the found cell's own corners, so on a distorted grid they can leave
    // [0, 1] and the weights extrapolate. Corners at x 10 and 20 with x = 12.5 give fx = 0.25.
    const float fx = float((x - Real(g.x[p])) / (Real(g.x[p + 1]) - Real(g.x[p])));
    const float fy = float((y - Real(g.y[p])) / (Real(g.y[p + n]) - Real(g.y[p])));
    if (!TeskData::ipol_coeff(cell.weight[0], cell.weight[1], cell.weight[2], cell.weight[3], fx, fy, cell.valid[0],
                              cell.valid[1], cell.valid[2], cell.valid[3]))
        return std::nullopt;
    return cell;
}

// The cell of the AOI's grid that holds (x, y); empty without a grid.
std::optional<CellWeights> cellAt(const TeskData& aoi, float x, float y, bool anyType = false) {
    // anyType relaxes only the type check on x and y.
    const auto grid = imageGrid(aoi, anyType);
    if (!grid) return std::nullopt;
    return locate(*grid, x, y);
}

}  // namespace

// World3D interpolates GlobalCoordinate X, Y and Z. Any other system reads x_c and y_c, accepts
// grid x and y of any variable type, and reports Z as 0.
bool TeskData::lookupXYZ(float x, float y, float& X, float& Y, float& Z, CsDataSystemType cs) const {
    const bool world = cs == CsDataSystemType::World3D;
    const float *vx, *vy, *vz = nullptr;
    const bool found = world ? findVariable(TeskDataVariableType::GlobalCoordinate, "X", vx) &&
                                   findVariable(TeskDataVariableType::GlobalCoordinate, "Y", vy) &&
                                   findVariable(TeskDataVariableType::GlobalCoordinate, "Z", vz)
                             : findVariable("x_c", vx) && findVariable("y_c", vy);
    if (!found) return false;
    const auto cell = cellAt(*this, x, y, !world);
    if (!cell) return false;
    X = cell->at(vx);
    Y = cell->at(vy);
    Z = vz ? cell->at(vz) : 0.0f;
    return true;
}

// The outputs stay untouched unless all three GlobalDisplacement variables exist and a usable cell
// holds the position.
bool TeskData::lookupUVW(float x, float y, float& U, float& V, float& W) const {
    const float *vu, *vv, *vw;
    if (!findVariable(TeskDataVariableType::GlobalDisplacement, "U", vu) ||
        !findVariable(TeskDataVariableType::GlobalDisplacement, "V", vv) ||
        !findVariable(TeskDataVariableType::GlobalDisplacement, "W", vw))
        return false;
    const auto cell = cellAt(*this, x, y);
    if (!cell) return false;
    U = cell->at(vu);
    V = cell->at(vv);
    W = cell->at(vw);
    return true;
}

bool TeskData::lookupVar(float x, float y, int n, float& value) const {
    if (n < 0 || n >= numVariables()) return false;
    const auto cell = cellAt(*this, x, y);
    if (!cell) return false;
    value = cell->at(data(size_t(n)));
    return true;
}

bool TeskData::lookupVar(float x, float y, const std::string& name, float& value) const {
    // An unknown name gives a negative index and so returns false.
    const int n = varIndex(name);
    return n >= 0 && lookupVar(x, y, n, value);
}

bool TeskData::lookupVariables(float x, float y, const std::vector<std::string>& names,
                               std::vector<float>& values) const {
    const auto cell = cellAt(*this, x, y);
    if (!cell) return false;
    // values is resized before the names are checked, so an unknown name returns false with the
    // earlier entries already filled.
    values.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const float* v;
        if (!findVariable(names[i], v)) return false;
        values[i] = cell->at(v);
    }
    return true;
}

bool TeskData::extractPoint(std::vector<float>& values, const Vector2& position) const {
    const auto grid = imageGrid(*this);
    if (!grid) return false;
    // values is filled first, so a position outside the grid leaves every entry at infinity. A
    // missing grid returns false with values untouched.
    values.assign(size_t(numVariables()), std::numeric_limits<float>::infinity());
    const auto cell = locate(*grid, position[0], position[1]);
    if (!cell) return false;
    for (int k = 0; k < numVariables(); ++k) values[size_t(k)] = cell->at(data(size_t(k)));
    return true;
}

}  // namespace kelpa
