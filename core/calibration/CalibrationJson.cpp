// The JSON form of a calibration, as the data-set metadata stores it:
//
// {"cameras": {"<id>": camera}, "magnifications": {"<id>": [x, y, z]},
//  "residualerrors": {"<id>": e}, "imaps": {"0"|"1": {"fwd": .., "rev": ..}}}
//
// camera: {"type": "pinhole"|"ZOV", "intrinsics": [cx, cy, fx, fy, skew],
//          "distortion": {"r", "t", "p", "values"[11]} or {"cs_type", "values"},
//          "orientation": rigid transform (only when known)}
//
// JSON has no NaN or infinity: NaN is written as null and the infinities as
// the strings "Infinity" and "-Infinity", so that every real value reads back
// as it was written.

#include <cmath>
#include <limits>
#include <string>

#include "calibration/Calibration3D.h"
#include "calibration/Calibration3DPrivate.h"
#include "math/JsonValues.h"
#include "math/Log.h"
#include "math/TextUtils.h"

namespace kelpa {

using nlohmann::json;

namespace {

const char* const kPositiveInfinity = "Infinity";
const char* const kNegativeInfinity = "-Infinity";

json realToJson(double value) {
    if (std::isnan(value)) return nullptr;
    if (std::isinf(value)) return value > 0 ? kPositiveInfinity : kNegativeInfinity;
    return value;
}

// A real value as realToJson writes it. Integers are taken only where the
// form allows them; distortion coefficients are always written as floats.
std::optional<double> realFromJson(const json& value, bool integersAllowed) {
    if (value.is_number_float()) return value.get<double>();
    if (value.is_number()) return integersAllowed ? std::optional<double>(value.get<double>()) : std::nullopt;
    if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == kPositiveInfinity) return std::numeric_limits<double>::infinity();
        if (text == kNegativeInfinity) return -std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

// Reads up to `count` coefficients from values[at...] into target; false on
// an element that is not a float (or a written non-finite value).
bool readCoefficients(double* target, int count, const json& values, size_t& at) {
    for (int i = 0; i < count && at < values.size(); ++i, ++at) {
        const std::optional<double> v = realFromJson(values[at], false);
        if (!v) return false;
        target[i] = *v;
    }
    return true;
}

json cameraToJson(const Calibration3D::CameraEntry& entry) {
    if (entry.camera.isNull()) return nullptr;
    const CameraData& c = entry.camera.getRawData();
    json camera;
    camera["type"] = c.type == CameraType::Pinhole ? "pinhole" : "ZOV";
    camera["intrinsics"] = {realToJson(c.cx), realToJson(c.cy), realToJson(c.fx), realToJson(c.fy), realToJson(c.skew)};
    json distortion;
    json values = json::array();
    if (c.type == CameraType::Pinhole) {
        distortion["r"] = c.radialN;
        distortion["t"] = c.tangentialN;
        distortion["p"] = c.prismaticN;
        for (double v : c.radial) values.push_back(realToJson(v));
        for (double v : c.tangential) values.push_back(realToJson(v));
        for (double v : c.prismatic) values.push_back(realToJson(v));
    } else {
        distortion["cs_type"] = static_cast<uint32_t>(c.zovSystemType);
        for (int i = 0; i < zovBlock1Count(c.zovSystemType); ++i) values.push_back(realToJson(c.zovBlock1[i]));
        for (int i = 0; i < zovBlock2Count(c.zovSystemType); ++i) values.push_back(realToJson(c.zovBlock2[i]));
    }
    distortion["values"] = std::move(values);
    camera["distortion"] = std::move(distortion);
    // A transform that cannot be written (unknown or not finite) is left out
    // and reads back as unknown.
    json orientation = entry.transformation.toJson();
    if (!orientation.is_null()) camera["orientation"] = std::move(orientation);
    return camera;
}

// Fills the pinhole distortion; the reason for a refusal, or null.
const char* readPinholeDistortion(CameraData& c, const json& distortion) {
    const json* r = jsonMember(distortion, "r");
    const json* t = jsonMember(distortion, "t");
    const json* p = jsonMember(distortion, "p");
    const json* values = jsonMember(distortion, "values");
    if (!r || !t || !p || !values) return "its distortion lacks \"r\", \"t\", \"p\" or \"values\"";
    const std::optional<int> radialN = jsonInteger(*r);
    const std::optional<int> tangentialN = jsonInteger(*t);
    const std::optional<int> prismaticN = jsonInteger(*p);
    if (!radialN || !tangentialN || !prismaticN) return "its distortion counts are not integers";
    c.radialN = *radialN;
    c.tangentialN = *tangentialN;
    c.prismaticN = *prismaticN;
    if (!isValidRadialCount(c.radialN) || !isValidPairCount(c.tangentialN) || !isValidPairCount(c.prismaticN))
        return "its distortion counts are out of range";
    if (!values->is_array()) return "its distortion values are not an array";
    size_t at = 0;
    if (!readCoefficients(c.radial, kRadialCoefficients, *values, at) ||
        !readCoefficients(c.tangential, kTangentialCoefficients, *values, at) ||
        !readCoefficients(c.prismatic, kPrismaticCoefficients, *values, at))
        return "a distortion value is not a float";
    return nullptr;
}

const char* readZovDistortion(CameraData& c, const json& distortion) {
    const json* systemType = jsonMember(distortion, "cs_type");
    const json* values = jsonMember(distortion, "values");
    if (!systemType || !values) return "its distortion lacks \"cs_type\" or \"values\"";
    const std::optional<int> type = jsonInteger(*systemType);
    if (!type || *type < 0 || *type > int(ZOVSystemType::Direction9Origin4thPoly))
        return "its \"cs_type\" is not a system type";
    c.zovSystemType = ZOVSystemType(*type);
    if (!values->is_array()) return "its distortion values are not an array";
    size_t at = 0;
    if (!readCoefficients(c.zovBlock1, zovBlock1Count(c.zovSystemType), *values, at) ||
        !readCoefficients(c.zovBlock2, zovBlock2Count(c.zovSystemType), *values, at))
        return "a distortion value is not a float";
    return nullptr;
}

// Fills the entry from a camera object; the reason for a refusal, or null.
const char* readCamera(Calibration3D::CameraEntry& entry, const json& value) {
    if (!value.is_object()) return "it is not an object";
    const json* type = jsonMember(value, "type");
    if (!type || !type->is_string()) return "its \"type\" is not a string";
    CameraData c;
    if (*type == "pinhole")
        c.type = CameraType::Pinhole;
    else if (*type == "ZOV")
        c.type = CameraType::ZOV;
    else
        return "its \"type\" is neither \"pinhole\" nor \"ZOV\"";

    const json* intrinsics = jsonMember(value, "intrinsics");
    if (!intrinsics || !intrinsics->is_array() || intrinsics->size() != 5) return "it lacks five intrinsics";
    double* const targets[5] = {&c.cx, &c.cy, &c.fx, &c.fy, &c.skew};
    for (int i = 0; i < 5; ++i) {
        const std::optional<double> v = realFromJson((*intrinsics)[i], true);
        if (!v) return "an intrinsic is not a number";
        *targets[i] = *v;
    }

    const json* distortion = jsonMember(value, "distortion");
    if (!distortion || !distortion->is_object()) return "it lacks its distortion object";
    const char* refusal =
        c.type == CameraType::Pinhole ? readPinholeDistortion(c, *distortion) : readZovDistortion(c, *distortion);
    if (refusal) return refusal;

    RigidTransform transformation;
    const json* orientation = jsonMember(value, "orientation");
    if (orientation && !orientation->is_null()) {
        std::optional<RigidTransform> read = RigidTransform::fromJson(*orientation);
        if (!read) return "its orientation is not a rigid transform";
        transformation = *read;
    }
    // A null intrinsic reads as NaN, which makes a null camera: the writer
    // never writes one, so it is not a camera.
    const Camera camera(c);
    if (camera.isNull()) return "its centre or a focal length is unknown";
    entry = Calibration3D::CameraEntry(camera, transformation);
    return nullptr;
}

// Calls visit(id, value) for each member of the object under `section`
// whose key is a decimal id; a section of another kind is skipped.
template <typename Visit>
void forEachMember(const json& root, const char* section, Visit visit) {
    const json* object = jsonMember(root, section);
    if (!object) return;
    if (!object->is_object()) {
        LOG_WARNING << "Calibration \"" << section << "\" is a " << object->type_name() << ", not an object; skipped";
        return;
    }
    for (const auto& [key, value] : object->items())
        if (const std::optional<int> id = stoi_maybe(key)) visit(*id, key, value);
}

}  // namespace

json Calibration3D::toJson() const {
    json result;
    const auto addCamera = [&result](const std::string& id, const CameraEntry& entry) {
        json camera = cameraToJson(entry);
        if (!camera.is_null()) result["cameras"][id] = std::move(camera);
    };
    addCamera("0", d->entry0);
    addCamera("1", d->entry1);
    for (const auto& [id, entry] : d->externalCameras) addCamera(std::to_string(id), entry);

    for (const auto& [id, m] : d->magnifications)
        result["magnifications"][std::to_string(id)] = {realToJson(m[0]), realToJson(m[1]), realToJson(m[2])};
    for (const auto& [id, e] : d->residualErrors) result["residualerrors"][std::to_string(id)] = realToJson(e);

    const auto addMappings = [&result](const char* id, const SplineTransform& fwd, const SplineTransform& rev) {
        json f = fwd.toJson();
        json r = rev.toJson();
        if (!f.is_null()) result["imaps"][id]["fwd"] = std::move(f);
        if (!r.is_null()) result["imaps"][id]["rev"] = std::move(r);
    };
    addMappings("0", d->fwd0, d->rev0);
    addMappings("1", d->fwd1, d->rev1);
    return result;
}

std::optional<Calibration3D> Calibration3D::fromJson(const json& j) {
    if (j.is_null()) return std::nullopt;
    if (!j.is_object()) {
        LOG_WARNING << "A calibration is a JSON object, not a " << j.type_name() << "; ignored";
        return std::nullopt;
    }
    Calibration3D c;

    forEachMember(j, "cameras", [&c](int id, const std::string& key, const json& value) {
        CameraEntry entry;
        const char* refusal = readCamera(entry, value);
        if (!refusal) {
            c.setCamera(id, entry.camera, entry.transformation);
            return;
        }
        LOG_WARNING << "Calibration camera \"" << key << "\" skipped: " << refusal;
    });

    forEachMember(j, "magnifications", [&c](int id, const std::string& key, const json& value) {
        std::optional<double> m[3];
        if (value.is_array() && value.size() == 3)
            for (int i = 0; i < 3; ++i) m[i] = realFromJson(value[i], true);
        if (m[0] && m[1] && m[2]) {
            c.setMagnification(id, {*m[0], *m[1], *m[2]});
            return;
        }
        LOG_WARNING << "Calibration magnification \"" << key << "\" is not three numbers; skipped";
    });

    forEachMember(j, "residualerrors", [&c](int id, const std::string& key, const json& value) {
        if (const std::optional<double> e = realFromJson(value, true)) {
            c.setResidualError(id, float(*e));
            return;
        }
        LOG_WARNING << "Calibration residual error \"" << key << "\" is not a number; skipped";
    });

    forEachMember(j, "imaps", [&c](int id, const std::string& key, const json& value) {
        if ((id != 0 && id != 1) || !value.is_object()) {
            LOG_WARNING << "Calibration inverse mapping \"" << key << "\" skipped: only cameras 0 and 1 have "
                        << "them, as objects";
            return;
        }
        // A half that is missing or unreadable stays null; a later member for
        // the same camera replaces both halves.
        SplineTransform fwd, rev;
        const auto readHalf = [&value](const char* half, SplineTransform& mapping) {
            const json* given = jsonMember(value, half);
            if (!given) return;
            if (auto read = SplineTransform::fromJson(*given)) mapping = std::move(*read);
        };
        readHalf("fwd", fwd);
        readHalf("rev", rev);
        id == 0 ? c.setInverseMapping0(fwd, rev) : c.setInverseMapping1(fwd, rev);
    });
    return c;
}

}  // namespace kelpa
