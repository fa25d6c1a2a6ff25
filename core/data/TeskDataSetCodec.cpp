// The ".out" data file image of a whole data set:
//
//   magic (0xA2 "ZOL" or C3 27 5B 51), "1.00",
//   AoiCount n, ReferenceImage string, DeformedImage string,
//   n AOI blocks, MetaData byte string (the JSON text).

#include <cstring>
#include <limits>
#include <new>

#include "data/DataFileFormat.h"
#include "data/MemStream.h"
#include "data/TeskDataSet.h"
#include "data/TeskDataSetPrivate.h"
#include "math/Log.h"

namespace kelpa {

namespace {

// Written unless secondMagic is set; decode accepts it only when secondMagic is false.
const char kMagic[4] = {char(0xA2), 'Z', 'O', 'L'};
// Always accepted; written when secondMagic is set.
const char kSecondMagic[4] = {char(0xC3), 0x27, 0x5B, 0x51};
// A different version is only logged.
const char kVersion[4] = {'1', '.', '0', '0'};

}  // namespace

bool TeskDataSet::decode(const std::string& bytes, bool secondMagic) {
    return decode(bytes.data(), bytes.size(), secondMagic);
}

bool TeskDataSet::decode(const char* data, size_t size, bool secondMagic) {
    if (size > kMaxImageSize) {
        LOG_ERROR << "Data file image too large: " << size << " bytes";
        return false;
    }
    MemStream stream = MemStream::reader(data, size);
    return decode(stream, secondMagic);
}

// The function-try-block turns any exception, such as a failed allocation, into false. The content
// is read into a separate Private that replaces d only at the end, so every failure leaves the set
// unchanged.
bool TeskDataSet::decode(ByteSource& stream, bool secondMagic) try {
    char magic[4];
    if (!stream.read(magic, 4)) return false;
    // With secondMagic set, 0xA2 "ZOL" differs from kSecondMagic, and the flag alone rejects it.
    if (std::memcmp(magic, kSecondMagic, 4) != 0 && (secondMagic || std::memcmp(magic, kMagic, 4) != 0)) {
        LOG_ERROR << "Unknown file type. " << bigEndianU32(magic);
        return false;
    }
    char version[4];
    if (!stream.read(version, 4)) return false;
    if (std::memcmp(version, kVersion, 4) != 0) {
        LOG_ERROR << "Version mismatch, proceeding anyway...";
    }

    // Header tags in any order, the last value winning.
    auto read = std::make_unique<Private>();
    uint32_t aoiCount = 0;
    uint32_t t = 0;
    // Tags are peeked, which leaves the tag that ends the header for the AOI or metadata read. A
    // missing AoiCount leaves the count at 0.
    for (;;) {
        if (!stream.peekU32(t)) return false;
        if (t != tag::AoiCount && t != tag::ReferenceImage && t != tag::DeformedImage) break;
        stream.readU32(t);
        const bool ok = t == tag::AoiCount         ? stream.readU32(aoiCount)
                        : t == tag::ReferenceImage ? decodeString(stream, read->referenceImage)
                                                   : decodeString(stream, read->deformedImage);
        if (!ok) return false;
    }
    // encode never writes a count this large; the int32_t cast logs it as negative.
    if (aoiCount > uint32_t(std::numeric_limits<int32_t>::max())) {
        LOG_ERROR << "Invalid number of aois: " << int32_t(aoiCount);
        return false;
    }
    // A set without AOIs goes straight on to its metadata.
    if (t != tag::AoiStart && !(aoiCount == 0 && t == tag::MetaData)) {
        LOG_ERROR << "Not on data tag after reading header. Likely wrong data file version.";
        return false;
    }

    for (uint32_t i = 0; i < aoiCount; ++i) {
        auto aoi = std::make_unique<TeskData>();
        // On failure the AOIs read so far are freed along with read.
        if (!aoi->decode(stream)) {
            LOG_ERROR << "Could not read aoi.";
            return false;
        }
        read->aois.push_back(std::move(aoi));
    }

    uint32_t metaTag = 0;
    std::string json;
    // Any other tag here is ignored, and the new metadata stays unread.
    if (stream.readU32(metaTag) && metaTag == tag::MetaData && decodeByteString(stream, json))
        read->metaData.fromJson(json);
    // A short or missing block means no metadata; a store that failed is no such thing.
    if (stream.failed()) {
        LOG_ERROR << "Could not read the metadata block.";
        return false;
    }

    d = std::move(read);
    return true;
} catch (const std::exception& e) {
    LOG_ERROR << "Could not decode the data set: " << e.what();
    return false;
}

namespace {

// The bytes of the image, also beyond what a data file can hold.
size_t unboundedImageSize(const std::string& referenceImage, const std::string& deformedImage,
                          const std::vector<std::unique_ptr<TeskData>>& aois, const std::string& json) {
    // Mirrors writeImage: 16 for the magic, version, AoiCount tag and count; 4 for each image-name
    // tag; and 8 plus the JSON size for the MetaData tag and its byte string.
    size_t total = 16 + 4 + encodedStringSize(referenceImage) + 4 + encodedStringSize(deformedImage) + 8 +
                   json.size();
    for (const auto& aoi : aois) total += aoi->diskSize();
    return total;
}

std::string tooLargeProblem(size_t total) {
    return "Data set too large for a data file: " + std::to_string(total) + " bytes";
}

size_t imageSize(const std::string& referenceImage, const std::string& deformedImage,
                 const std::vector<std::unique_ptr<TeskData>>& aois, const std::string& json) {
    // A count beyond the int32 range that decode accepts gives 0.
    if (aois.size() > size_t(std::numeric_limits<int32_t>::max())) return 0;
    const size_t total = unboundedImageSize(referenceImage, deformedImage, aois, json);
    // 0 stands for "cannot be stored" and is never a true size, since every image is at least 16
    // bytes.
    if (total > kMaxImageSize) {
        LOG_ERROR << tooLargeProblem(total);
        return 0;
    }
    return total;
}

}  // namespace

// The unbounded size lets the message name the full byte count; nothing is logged.
std::string TeskDataSet::storageProblem() const try {
    const size_t total = unboundedImageSize(d->referenceImage, d->deformedImage, d->aois, d->metaData.toJson());
    return total > kMaxImageSize ? tooLargeProblem(total) : std::string();
} catch (const std::exception& e) {
    return std::string("Could not encode the data set: ") + e.what();
}

size_t TeskDataSet::encodedSize() const try {
    return imageSize(d->referenceImage, d->deformedImage, d->aois, d->metaData.toJson());
} catch (const std::exception& e) {
    LOG_ERROR << "Could not encode the data set: " << e.what();
    return 0;
}

bool TeskDataSet::encode(char* buffer, size_t size, bool secondMagic) const try {
    const std::string json = d->metaData.toJson();
    // One JSON text serves both the size and the write, so they agree; size must match exactly.
    if (size == 0 || size != imageSize(d->referenceImage, d->deformedImage, d->aois, json)) return false;
    MemStream stream = MemStream::writer(buffer, size);
    // atEnd confirms the writes filled the buffer, which catches any drift between imageSize and
    // writeImage.
    return writeImage(stream, json, secondMagic) && stream.atEnd();
} catch (const std::exception& e) {
    LOG_ERROR << "Could not encode the data set: " << e.what();
    return false;
}

bool TeskDataSet::encode(ByteSink& out, bool secondMagic) const try {
    const std::string json = d->metaData.toJson();
    // The size is checked first, so nothing reaches the sink for a set that cannot be stored.
    return imageSize(d->referenceImage, d->deformedImage, d->aois, json) != 0 && writeImage(out, json, secondMagic);
} catch (const std::exception& e) {
    LOG_ERROR << "Could not encode the data set: " << e.what();
    return false;
}

bool TeskDataSet::writeImage(ByteSink& out, const std::string& json, bool secondMagic) const {
    // Writes the layout decode reads, in its order; once a write fails, && skips every later one.
    bool ok = out.write(secondMagic ? kSecondMagic : kMagic, 4) && out.write(kVersion, 4) &&
              out.writeU32(tag::AoiCount) && out.writeU32(uint32_t(d->aois.size())) &&
              out.writeU32(tag::ReferenceImage) && encodeString(out, d->referenceImage) &&
              out.writeU32(tag::DeformedImage) && encodeString(out, d->deformedImage);
    for (const auto& aoi : d->aois) ok = ok && aoi->encode(out);
    return ok && out.writeU32(tag::MetaData) && encodeByteString(out, json);
}

char* TeskDataSet::encode(size_t& size, bool secondMagic) const try {
    // size is zeroed first so every failure reports 0. The buffer leaves only through release,
    // after a full encode.
    size = 0;
    const size_t total = encodedSize();
    if (total == 0) return nullptr;
    MemStream stream = MemStream::owning(total);
    if (!encode(stream.buffer(), total, secondMagic)) return nullptr;
    size = total;
    return stream.release();
} catch (const std::exception& e) {
    LOG_ERROR << "Could not encode the data set: " << e.what();
    return nullptr;
}

}  // namespace kelpa
