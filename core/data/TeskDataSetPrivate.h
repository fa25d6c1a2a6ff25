#pragma once

// The inside of TeskDataSet, shared by the source files that implement it.

#include <memory>
#include <string>
#include <vector>

#include "data/MetaData.h"
#include "data/TeskData.h"
#include "data/TeskDataSet.h"

namespace kelpa {

struct TeskDataSet::Private {
    std::vector<std::unique_ptr<TeskData>> aois;
    std::string referenceImage;
    std::string deformedImage;
    MetaData metaData;
};

}  // namespace kelpa
