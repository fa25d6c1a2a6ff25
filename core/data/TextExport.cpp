// Text exports: Tecplot ASCII point files and comma or space separated text,
// one row per point with the values of all variables in variable order.

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "data/ExportSupport.h"
#include "data/FileIO.h"
#include "data/TeskDataSet.h"

namespace kelpa {

namespace {

using Format = TeskDataSet::Format;

// Room for any value formatValue writes.
constexpr size_t kMaxValueChars = 32;

// A float as a stream writes it by default, printf's %g with 6 significant
// digits; NaN and infinities as 0.
char* formatValue(char* out, float value) {
    if (!std::isfinite(value)) {
        *out = '0';
        return out + 1;
    }
    return std::to_chars(out, out + kMaxValueChars, double(value), std::chars_format::general, 6).ptr;
}

// Sets progress at the first written point of each AOI and then after every
// 500 written points, in steps that reach 100 at the end.
class Progress {
public:
    Progress(int& progress, int64_t totalPoints)
        : progress_(progress), step_(totalPoints > 0 ? float(50000.0 / double(totalPoints)) : 0.0f) {}

    void startAoi() { countdown_ = 0; }
    void pointWritten() {
        if (countdown_ == 0) {
            progress_ = int(double(accumulator_) + 0.5);
            accumulator_ += step_;
            countdown_ = kPointsPerStep;
        }
        --countdown_;
    }

private:
    static constexpr int kPointsPerStep = 500;
    int& progress_;
    float step_;
    float accumulator_ = 0.0f;
    int countdown_ = 0;
};

// `, "text"` entries: ", " before every entry but the first, then a blank and the quoted text.
void writeQuotedList(FileWriter& out, const TeskData& aoi, bool descriptions) {
    for (int v = 0; v < aoi.numVariables(); ++v) {
        if (v > 0) out.write(", ");
        out.write(" \"");
        out.write(descriptions ? aoi.varDescription(v) : aoi.varName(v));
        out.put('"');
    }
    out.put('\n');
}

void writeTecplotTitle(FileWriter& out, const std::string& deformedImage, CsDataSystemType cs) {
    out.write("TITLE = \"");
    out.write(cs == CsDataSystemType::World3D ? "Tesk-3D Data: " : "Tesk-2D Data:");
    out.write(std::filesystem::path(deformedImage).filename().string());
    out.write("\"\n");
}

// The rows of one AOI, then an empty line; stops early when writing failed.
void writeRows(FileWriter& out, const TeskData& aoi, char separator, bool skipBlanked, Progress& progress) {
    const float* correlation = nullptr;
    if (skipBlanked) aoi.findBlankingVariable(correlation);
    const int variables = aoi.numVariables();
    std::vector<const float*> columns(static_cast<size_t>(variables));
    for (int v = 0; v < variables; ++v) columns[size_t(v)] = aoi.data(size_t(v));

    progress.startAoi();
    const int points = aoi.matrixSize();
    for (int p = 0; p < points; ++p) {
        if (correlation && correlation[p] < 0) continue;
        progress.pointWritten();
        for (int v = 0; v < variables; ++v) {
            char* at = out.reserve(kMaxValueChars + 1);
            if (v > 0) *at++ = separator;
            out.commit(formatValue(at, columns[size_t(v)][p]));
        }
        out.put('\n');
        if (out.failed()) return;
    }
    out.put('\n');
}

bool exportText(const TeskDataSet& set, const std::string& path, Format format, int& progress, CsDataSystemType cs,
                const char* separator, bool skipBlanked, bool deformed, bool firstAoiOnly) {
    // An empty separator is no separator: its NUL would end up in the file.
    char separatorChar = format == Format::CommaSeparated ? ',' : ' ';
    if (separator && *separator) separatorChar = *separator;
    if (format == Format::Tecplot) separatorChar = ',';
    skipBlanked = skipBlanked && format != Format::Tecplot;

    const size_t aois = exportedAoiCount(set, firstAoiOnly);
    int64_t totalPoints = 0;
    for (size_t a = 0; a < aois; ++a) totalPoints += set.data(int(a))->matrixSize();

    return writeFileReplacing(path, [&](FileWriter& out) {
        if (format == Format::Tecplot && !set.deformedImage().empty())
            writeTecplotTitle(out, set.deformedImage(), cs);
        Progress counter(progress, totalPoints);
        for (size_t a = 0; a < aois && !out.failed(); ++a) {
            const ExportedAoi aoi(*set.data(int(a)), deformed, cs);
            if (format == Format::Tecplot) {
                out.write("VARIABLES = ");
                writeQuotedList(out, *aoi, true);
                out.write("ZONE I=" + std::to_string(aoi->numColumns()) + ", J=" + std::to_string(aoi->numRows()) +
                          ", F=POINT\n");
            } else if (format == Format::CommaSeparated && a == 0) {
                writeQuotedList(out, *aoi, false);
            }
            writeRows(out, *aoi, separatorChar, skipBlanked, counter);
        }
        if (!out.failed()) progress = 100;
        return true;  // a failed write is reported when the file is flushed
    });
}

}  // namespace

bool TeskDataSet::exportAs(const std::string& path, Format format, int& progress, CsDataSystemType cs,
                           const char* separator, bool skipBlanked, bool deformed, bool firstAoiOnly) const {
    switch (format) {
        case Format::MatV4:
            return exportMatV4(path, deformed, firstAoiOnly, cs);
        case Format::STL:
            return exportSTL(path, deformed, firstAoiOnly);
        default:
            return exportWithoutThrowing(path, [&] {
                return exportText(*this, path, format, progress, cs, separator, skipBlanked, deformed, firstAoiOnly);
            });
    }
}

}  // namespace kelpa
