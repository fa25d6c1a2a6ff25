#pragma once

// Small text utilities on byte strings (UTF-8 is not interpreted): trimming,
// replacing, splitting, the names of data sets kept inside an HDF5 file, and
// number parsing that reports failure by an empty optional.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelpa {

// Without leading and trailing space, tab, line feed, vertical tab, form feed
// and carriage return.
std::string trimmed(const std::string& text);

// Every occurrence of from replaced by to, scanning on after each inserted
// text. An empty from changes nothing.
std::string replace(std::string text, const std::string& from, const std::string& to);

// The pieces between occurrences of delimiter, empty pieces included: always
// one more piece than occurrences. An empty delimiter gives the text whole.
std::vector<std::string> split(const std::string& text, const std::string& delimiter);

// Splits "file:group:key" (file may hold a drive letter, "C:/d/run.h5:out:4").
// On any other number of ":" returns false and leaves the outputs unchanged.
bool splitH5FileName(const std::string& name, std::string& file, std::string& group, std::string& key);

// The name without its directories; an HDF5 data-set name keeps its ":group:key".
std::string fileName(const std::string& name);

// name with its extension replaced. An HDF5 data-set name becomes the name of
// the stand-alone data file of that entry beside the HDF5 file:
// "/data/run_out.h5:out:12" with ".out" gives "/data/run-12_0.out".
// Empty when name or extension is empty, and when the entry's key could lead
// out of the HDF5 file's directory (empty, ".", "..", or holding "/" or "\\").
std::optional<std::string> changeFileExtension(const std::string& name, const std::string& extension);

// Decimal and floating-point parsing: leading white space and a sign are
// accepted, characters after the number are ignored ("12abc" is 12). Text
// without a number and values out of range give an empty optional and a
// warning.
std::optional<int32_t> stoi_maybe(const std::string& text);
std::optional<int64_t> stol_maybe(const std::string& text);
// Also hexadecimal floating forms, infinity and NaN.
std::optional<double> stod_maybe(const std::string& text);

}  // namespace kelpa
