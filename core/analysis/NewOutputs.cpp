#include "analysis/NewOutputs.h"

#include <algorithm>

namespace kelpa {

NewOutputs::~NewOutputs() {
    if (done_) return;
    for (const int index : added_) std::fill_n(aoi_.data(size_t(index)), aoi_.matrixSize(), 0.0f);
}

int NewOutputs::add(TeskDataVariableType type, const std::string& name, const std::string& description) {
    added_.reserve(added_.size() + 1);  // so that recording the variable cannot fail once it is added
    added_.push_back(aoi_.addVariableUnfilled(int(type), name, description));
    return added_.back();
}

}  // namespace kelpa
