#pragma once

// Whole-file reads and safe whole-file writes for the data file and exports.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelpa {

// Reads the whole file into one new buffer; size is the number of bytes read.
// False when the file cannot be opened or read, or holds more than maxSize
// bytes (refused before anything is allocated).
bool readWholeFile(const std::string& path, size_t maxSize, std::unique_ptr<char[]>& bytes, size_t& size);

// A buffered writer into an open file. After the first failed write it drops
// everything, and failed() says so.
class FileWriter {
public:
    static constexpr size_t kBufferSize = size_t(1) << 20;

    explicit FileWriter(int fd);

    // Room for n bytes (n at most kBufferSize) at the returned pointer; the
    // caller writes there and hands the end of what it wrote to commit().
    char* reserve(size_t n) {
        if (kBufferSize - used_ < n) flush();
        return buffer_.get() + used_;
    }
    void commit(const char* end) { used_ = size_t(end - buffer_.get()); }

    void write(const char* data, size_t n);
    void write(std::string_view text) { write(text.data(), text.size()); }
    void put(char c) { *reserve(1) = c, ++used_; }

    // Writes out what is buffered; false once anything failed.
    bool flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // the error number of the first failure, else 0

private:
    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    int error_ = 0;
};

// Writes a new file in the same directory as path through produce, then
// renames it over path, so readers see the old file or the new one, never a
// part. When produce returns false, a write, the flush or the close fails,
// the temporary file is removed, path is left as it was and the result is
// false. A symbolic link is followed and the file it names is replaced;
// anything but a regular file the caller may write is refused before produce
// runs.
bool writeFileReplacing(const std::string& path, const std::function<bool(FileWriter&)>& produce);

// The same with data[0, size) as the content.
bool writeFileReplacing(const std::string& path, const char* data, size_t size);

}  // namespace kelpa
