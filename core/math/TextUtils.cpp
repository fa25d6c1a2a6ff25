#include "math/TextUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "math/Log.h"

namespace kelpa {
namespace {

const char* const whiteSpace = " \t\n\v\f\r";

// Generic path rules with "/" as the only separator ("\" is an ordinary
// character, so names are read the same on every platform).

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the extension of a path component starts, or npos when it has none:
// ".hidden", "." and ".." have no extension.
size_t extensionStart(const std::string& component) {
    const size_t dot = component.rfind('.');
    if (dot == std::string::npos || dot == 0 || component == "..") return std::string::npos;
    return dot;
}

std::string stem(const std::string& component) { return component.substr(0, extensionStart(component)); }

std::string dotted(const std::string& extension) {
    return extension.front() == '.' ? extension : "." + extension;
}

std::string withExtension(const std::string& path, const std::string& extension) {
    const size_t componentStart = path.rfind('/') + 1;  // npos + 1 is 0
    const size_t dot = extensionStart(path.substr(componentStart));
    return (dot == std::string::npos ? path : path.substr(0, componentStart + dot)) + dotted(extension);
}

// The stand-alone data file of one HDF5 entry, named as the data-set writer
// names its files: stem, "-", index, "_0", beside the HDF5 file.
std::string h5EntryFilePath(const std::string& h5File, const std::string& key) {
    std::string name = stem(lastComponent(h5File));
    const std::string suffix = "_out";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    name += "-" + key + "_0";

    const std::string parent = parentOf(h5File);
    if (parent.empty()) return name;
    return parent.back() == '/' ? parent + name : parent + "/" + name;
}

// Parses with the C conversion, which skips leading white space, takes a sign
// and stops at the first character that is not part of the number.
template <class T, class Parse>
std::optional<T> parseNumber(const std::string& text, const char* conversion, Parse parse) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const auto value = parse(begin, &end);
    if (end == begin) {
        LOG_WARNING << conversion << ": no number in \"" << text << "\"";
        return std::nullopt;
    }
    bool fits = errno != ERANGE;
    if constexpr (std::is_integral_v<T>)
        fits = fits && value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
    if (!fits) {
        LOG_WARNING << conversion << ": \"" << text << "\" is out of range";
        return std::nullopt;
    }
    return static_cast<T>(value);
}

}  // namespace

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(whiteSpace);
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(whiteSpace);
    return text.substr(first, last - first + 1);
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;  // would match everywhere without advancing
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
    if (delimiter.empty()) return {text};  // would match everywhere without advancing
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t pos = text.find(delimiter); pos != std::string::npos; pos = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, pos - start));
        start = pos + delimiter.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool splitH5FileName(const std::string& name, std::string& file, std::string& group, std::string& key) {
    const std::vector<std::string> pieces = split(name, ":");
    if (pieces.size() == 3) {
        file = pieces[0];
    } else if (pieces.size() == 4) {
        file = pieces[0] + ":" + pieces[1];  // the colon of a drive letter
    } else {
        return false;
    }
    group = pieces[pieces.size() - 2];
    key = pieces.back();
    return true;
}

std::string fileName(const std::string& name) {
    std::string file, group, key;
    if (splitH5FileName(name, file, group, key)) return lastComponent(file) + ":" + group + ":" + key;
    return lastComponent(name);
}

std::optional<std::string> changeFileExtension(const std::string& name, const std::string& extension) {
    if (name.empty() || extension.empty()) {
        LOG_WARNING << "File and extension should not be empty";
        return std::nullopt;
    }
    std::string file, group, key;
    if (!splitH5FileName(name, file, group, key)) return withExtension(name, extension);
    // The key becomes part of a file name beside the HDF5 file: "../../x"
    // would lead out of that directory.
    if (key.empty() || key == "." || key == ".." || key.find_first_of("/\\") != std::string::npos) {
        LOG_WARNING << "Data-set key \"" << key << "\" of " << name << " cannot be part of a file name";
        return std::nullopt;
    }
    // The entry's file name has no extension of its own: a "." in the stem or
    // the key stays, so "x.y_out.h5:out:2" and ":out:3" never meet in "x.out".
    return h5EntryFilePath(file, key) + dotted(extension);
}

std::optional<int32_t> stoi_maybe(const std::string& text) {
    return parseNumber<int32_t>(text, "stoi", [](const char* s, char** end) { return std::strtoll(s, end, 10); });
}

std::optional<int64_t> stol_maybe(const std::string& text) {
    return parseNumber<int64_t>(text, "stol", [](const char* s, char** end) { return std::strtoll(s, end, 10); });
}

std::optional<double> stod_maybe(const std::string& text) {
    // Only overflow is out of range: an underflow gives the nearest
    // representable value (a subnormal or zero), which is the right answer.
    return parseNumber<double>(text, "stod", [](const char* s, char** end) {
        const double value = std::strtod(s, end);
        if (errno == ERANGE && std::fabs(value) != HUGE_VAL) errno = 0;
        return value;
    });
}

}  // namespace kelpa
