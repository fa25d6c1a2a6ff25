#include "data/MetaData.h"

#include <cmath>
#include <limits>

#include "data/Base64.h"
#include "math/JsonValues.h"
#include "math/Log.h"
#include "math/TextUtils.h"

namespace kelpa {

using nlohmann::json;

namespace {

constexpr double kIntMin = double(std::numeric_limits<int>::min());
constexpr double kIntMax = double(std::numeric_limits<int>::max());

// Any JSON number, a floating-point one truncated toward zero; empty when the
// result does not fit an int.
std::optional<int> truncatedValue(const json& value) {
    if (!value.is_number_float()) return jsonInteger(value);
    const double v = std::trunc(value.get<double>());
    return std::isfinite(v) && v >= kIntMin && v <= kIntMax ? std::optional<int>(int(v)) : std::nullopt;
}


// The deepest nesting of arrays and objects a metadata text may have. Its
// members need about eight levels; a parsed tree costs many times its text,
// so deeper texts are refused before any tree is built.
constexpr size_t kMaxNesting = 32;

// Walks a JSON text without building anything and stops at the first level
// deeper than kMaxNesting.
struct NestingCheck : nlohmann::json_sax<json> {
    size_t depth = 0;
    bool tooDeep = false;

    bool enter() {
        tooDeep = ++depth > kMaxNesting;
        return !tooDeep;
    }
    bool leave() {
        --depth;
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

bool nestedTooDeep(const std::string& text) {
    NestingCheck check;
    json::sax_parse(text, &check, json::input_format_t::json, true, false);
    return check.tooDeep;
}

json aoiToJson(const AoiMetaData& aoi) {
    json value;
    if (aoi.stepSize) value["step_size"] = *aoi.stepSize;
    if (aoi.subsetSize) value["subset_size"] = *aoi.subsetSize;
    for (const auto& [name, info] : aoi.vars) {
        json var = info.toJson();
        if (!var.empty()) value["vars"][name] = std::move(var);
    }
    return value;
}

void readAoi(const json& value, int index, std::unordered_map<int, AoiMetaData>& aois) {
    const json* step = jsonMember(value, "step_size");
    const json* subset = jsonMember(value, "subset_size");
    std::optional<int> stepSize = step ? jsonInteger(*step) : std::nullopt;
    std::optional<int> subsetSize = subset ? jsonInteger(*subset) : std::nullopt;
    if (stepSize) aois[index].stepSize = stepSize;
    if (subsetSize) aois[index].subsetSize = subsetSize;

    const json* vars = jsonMember(value, "vars");
    if (!vars || !vars->is_object()) return;
    for (const auto& [name, var] : vars->items()) {
        AdditionalVarInfo info = AdditionalVarInfo::fromJson(var);
        if (!info.isEmpty()) aois[index].vars[name] = info;
    }
}

}  // namespace

json AdditionalVarInfo::toJson() const {
    json value;
    if (tensorType) value["strain_tensor_type"] = tensorTypeToString(*tensorType);
    if (filterSize) value["strain_filter_size"] = *filterSize;
    return value;
}

AdditionalVarInfo AdditionalVarInfo::fromJson(const json& value) {
    AdditionalVarInfo info;
    if (!value.is_object()) return info;
    const json* type = jsonMember(value, "strain_tensor_type");
    if (type && type->is_string()) info.tensorType = stringToTensorType(type->get<std::string>());
    const json* size = jsonMember(value, "strain_filter_size");
    if (size) info.filterSize = truncatedValue(*size);
    return info;
}

std::string MetaData::toJson() const {
    json root;
    if (!userMetaData.empty()) root["user_data"] = base64Encode(userMetaData);
    for (const auto& [index, aoi] : aoiMetaData) {
        json value = aoiToJson(aoi);
        if (!value.empty()) root["aois"][std::to_string(index)] = std::move(value);
    }
    if (calibration) {
        // An empty calibration writes null; {} keeps it present on reading.
        json value = calibration->toJson();
        root["calibration"] = value.is_null() ? json::object() : std::move(value);
    }
    for (const auto& transform : transformations) root["transformations"].push_back(transform.toJson());
    // Names are kept valid UTF-8 where they enter; replacing stray bytes
    // anyway keeps a save from ever failing on a name.
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

void MetaData::fromJson(const std::string& text) try {
    if (nestedTooDeep(text)) {
        LOG_WARNING << "Metadata nested deeper than " << kMaxNesting << " levels ignored";
        return;
    }
    const json root = json::parse(text, nullptr, false, false);
    if (root.is_discarded() || !root.is_object()) return;

    const json* user = jsonMember(root, "user_data");
    if (user && user->is_string()) userMetaData = base64Decode(user->get<std::string>());

    const json* aois = jsonMember(root, "aois");
    if (aois && aois->is_object())
        for (const auto& [key, value] : aois->items()) {
            const std::optional<int> index = stoi_maybe(key);
            if (index && value.is_object()) readAoi(value, *index, aoiMetaData);
        }

    if (const json* value = jsonMember(root, "calibration")) calibration = Calibration3D::fromJson(*value);

    const json* transforms = jsonMember(root, "transformations");
    if (transforms && transforms->is_array())
        for (const auto& value : *transforms)
            if (auto transform = RigidTransform::fromJson(value)) transformations.push_back(std::move(*transform));
} catch (const std::exception& e) {
    // Out of memory while reading: the data set goes on without its metadata.
    LOG_WARNING << "Metadata ignored: " << e.what();
    *this = MetaData();
}

}  // namespace kelpa
