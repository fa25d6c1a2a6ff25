#pragma once

// Whole-file reads and safe whole-file writes for the data file and exports.

#include <cstddef>
#include <memory>
#include <string>

namespace kelpa {

// Reads the whole file into one new buffer; size is the number of bytes read.
// False when the file cannot be opened or read, or holds more than maxSize
// bytes (refused before anything is allocated).
bool readWholeFile(const std::string& path, size_t maxSize, std::unique_ptr<char[]>& bytes, size_t& size);

// Writes data[0, size) to a new file in the same directory as path, then
// renames it over path, so readers see the old file or the new one, never a
// part. On any failure the temporary file is removed, path is left as it was
// and the result is false.
bool writeFileReplacing(const std::string& path, const char* data, size_t size);

}  // namespace kelpa
