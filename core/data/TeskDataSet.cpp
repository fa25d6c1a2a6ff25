/*
 * Keeps a set's AOIs, image names and metadata inside one Private reached through d, which every
 * constructor creates, so d is never null. Copy assignment builds a full replacement with deep
 * copies of every AOI and swaps it in only at the end; clear swaps in a fresh one. Added AOIs
 * become owned by the set's unique pointers. Per-AOI metadata is keyed by AOI index: setters
 * create entries on demand, while getters look them up through findAoi and never add one.
 */
#include "data/TeskDataSet.h"

#include "data/DataFileFormat.h"
#include "data/TeskDataSetPrivate.h"

namespace kelpa {

TeskDataSet::TeskDataSet() : d(std::make_unique<Private>()) {}

TeskDataSet::TeskDataSet(const TeskDataSet& other) : TeskDataSet() { *this = other; }

TeskDataSet& TeskDataSet::operator=(const TeskDataSet& other) {
    if (this == &other) return *this;
    // Built aside, so if copying an AOI throws, this set keeps its old content.
    auto copy = std::make_unique<Private>();
    for (const auto& aoi : other.d->aois) copy->aois.push_back(std::make_unique<TeskData>(*aoi));
    copy->referenceImage = other.d->referenceImage;
    copy->deformedImage = other.d->deformedImage;
    copy->metaData = other.d->metaData;
    d = std::move(copy);
    return *this;
}

TeskDataSet::~TeskDataSet() = default;

void TeskDataSet::clear() { d = std::make_unique<Private>(); }

void TeskDataSet::addData(TeskData* aoi) {
    // A null AOI or one held already would be dereferenced or freed twice later.
    if (!aoi) return;
    for (const auto& held : d->aois)
        if (held.get() == aoi) return;
    // From here the set's unique_ptr owns aoi and deletes it; the caller must not.
    d->aois.emplace_back(aoi);
}

size_t TeskDataSet::numData() const { return d->aois.size(); }

TeskData* TeskDataSet::data(int n) { return n >= 0 && size_t(n) < d->aois.size() ? d->aois[size_t(n)].get() : nullptr; }

const TeskData* TeskDataSet::data(int n) const {
    return n >= 0 && size_t(n) < d->aois.size() ? d->aois[size_t(n)].get() : nullptr;
}

int64_t TeskDataSet::sumNumDataPoints() const {
    int64_t sum = 0;
    for (const auto& aoi : d->aois) sum += aoi->matrixSize();
    return sum;
}

void TeskDataSet::setReference(const std::string& name) { d->referenceImage = storableText(name); }
const std::string& TeskDataSet::referenceImage() const { return d->referenceImage; }
void TeskDataSet::setDeformed(const std::string& name) { d->deformedImage = storableText(name); }
const std::string& TeskDataSet::deformedImage() const { return d->deformedImage; }

void TeskDataSet::setUserMetaData(const std::vector<uint8_t>& bytes) {
    // Guards against the caller passing the very vector that getUserMetaData returned, which would
    // assign a vector to itself.
    if (&bytes != &d->metaData.userMetaData) d->metaData.userMetaData = bytes;
}

const std::vector<uint8_t>& TeskDataSet::getUserMetaData() const { return d->metaData.userMetaData; }

namespace {

// Uses find rather than operator[], so a query never adds an entry.
const AoiMetaData* findAoi(const MetaData& metaData, int aoi) {
    const auto it = metaData.aoiMetaData.find(aoi);
    return it == metaData.aoiMetaData.end() ? nullptr : &it->second;
}

}  // namespace

void TeskDataSet::setStepSizeForAoi(int aoi, int stepSize) {
    // operator[] creates the entry on first use and keeps any subset size already stored there.
    if (aoi >= 0) d->metaData.aoiMetaData[aoi].stepSize = stepSize;
}

std::optional<int> TeskDataSet::stepSizeForAoi(int aoi) const {
    const AoiMetaData* entry = findAoi(d->metaData, aoi);
    return entry ? entry->stepSize : std::nullopt;
}

void TeskDataSet::setSubsetSizeForAoi(int aoi, int subsetSize) {
    if (aoi >= 0) d->metaData.aoiMetaData[aoi].subsetSize = subsetSize;
}

std::optional<int> TeskDataSet::subsetSizeForAoi(int aoi) const {
    const AoiMetaData* entry = findAoi(d->metaData, aoi);
    return entry ? entry->subsetSize : std::nullopt;
}

std::optional<AdditionalVarInfo> TeskDataSet::additionalVarInfo(int aoi, const std::string& name) const {
    const AoiMetaData* entry = findAoi(d->metaData, aoi);
    if (!entry) return std::nullopt;
    const auto it = entry->vars.find(name);
    return it == entry->vars.end() ? std::nullopt : std::optional<AdditionalVarInfo>(it->second);
}

void TeskDataSet::setStrainVariablesAdditionalInfo(const std::vector<StrainVariableIds>& ids,
                                                   const StrainComputationSettings& settings) {
    // ids[i] belongs to AOI i. The loop stops at the shorter list, so extra ids or AOIs are left
    // alone.
    for (size_t i = 0; i < ids.size() && i < d->aois.size(); ++i)
        for (int field = 0; field < StrainVariableIds::kCount; ++field) {
            const int k = ids[i][field];
            // A negative id, or an index without a name, skips that field.
            if (k < 0) continue;
            const std::string name = d->aois[i]->varName(k);
            if (name.empty()) continue;
            // Entries are created as needed and keyed by variable name, so a later call overwrites
            // the same variable's info.
            AdditionalVarInfo& info = d->metaData.aoiMetaData[int(i)].vars[name];
            info.tensorType = settings.tensorType;
            info.filterSize = settings.windowSize;
        }
}

void TeskDataSet::setCalibration(const Calibration3D& calibration) { d->metaData.calibration = calibration; }

void TeskDataSet::addTransformation(const RigidTransform& transform) {
    // The transform is stored only when toJson gives something other than JSON null.
    if (!transform.toJson().is_null()) d->metaData.transformations.push_back(transform);
}

const std::vector<RigidTransform>& TeskDataSet::transformations() const { return d->metaData.transformations; }

}  // namespace kelpa
