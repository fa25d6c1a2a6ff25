// Merging several data sets into one whose AOIs all offer the same variables.

#include <algorithm>
#include <iterator>
#include <set>

#include "data/TeskDataSet.h"
#include "data/TeskDataSetPrivate.h"

namespace kelpa {

namespace {

std::vector<std::string> variableNames(const TeskData& aoi) {
    std::vector<std::string> names;
    for (const auto& v : aoi.variables()) names.push_back(v.name);
    return names;
}

}  // namespace

bool TeskDataSet::combineDataSetsUsingOnlyCommonVariables(TeskDataSet& combined,
                                                           const std::vector<std::unique_ptr<TeskDataSet>>& dataSets) {
    std::vector<const TeskData*> aois;
    for (const auto& set : dataSets)
        if (set)
            for (const auto& aoi : set->d->aois) aois.push_back(aoi.get());

    // Names held by every AOI; a name repeated within one AOI counts once.
    std::set<std::string> common;
    for (size_t i = 0; i < aois.size(); ++i) {
        const auto names = variableNames(*aois[i]);
        const std::set<std::string> held(names.begin(), names.end());
        if (i == 0) {
            common = held;
        } else {
            std::set<std::string> both;
            std::set_intersection(common.begin(), common.end(), held.begin(), held.end(),
                                  std::inserter(both, both.end()));
            common = std::move(both);
        }
    }

    // Built aside and moved in at the end: combined may be one of the inputs.
    auto result = std::make_unique<Private>();
    bool dropped = false;
    for (const TeskData* aoi : aois) {
        auto copy = std::make_unique<TeskData>(*aoi);
        // Each listed occurrence removes one variable of that name, so a
        // repeated name goes entirely.
        for (const auto& name : variableNames(*aoi)) {
            if (common.count(name)) continue;
            copy->deleteVariable(copy->varIndex(name));
            dropped = true;
        }
        result->aois.push_back(std::move(copy));
    }
    combined.d = std::move(result);
    return dropped;
}

}  // namespace kelpa
