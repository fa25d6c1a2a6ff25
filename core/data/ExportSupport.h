#pragma once

// What the exports of a data set share: which AOIs they write and how, and
// their answer to a lack of memory.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "data/TeskData.h"
#include "data/TeskDataSet.h"

namespace kelpa {

// How many AOIs an export writes: the first one only, or all of them.
size_t exportedAoiCount(const TeskDataSet& set, bool firstAoiOnly);

// One AOI as an export writes it: the AOI itself, or for the deformed state a
// copy with the deformed positions appended. In 3-D (cs 1) they are Xp, Yp, Zp
// = X + U, Y + V, Z + W; otherwise Xp, Yp = x_c + u_c, y_c + v_c. They stay 0
// when a source variable is missing.
class ExportedAoi {
public:
    ExportedAoi(const TeskData& aoi, bool deformed, CsDataSystemType cs);

    const TeskData& operator*() const { return *aoi_; }
    const TeskData* operator->() const { return aoi_; }

private:
    std::unique_ptr<TeskData> copy_;
    const TeskData* aoi_;
};

// The result of run(), or false with a log record when memory runs out: an
// export of a large set may ask for more than there is.
bool exportWithoutThrowing(const std::string& path, const std::function<bool()>& run);

}  // namespace kelpa
