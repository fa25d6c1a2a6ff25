#pragma once

// Checked file reads and safe whole-file writes for the data file and exports.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "data/ByteStreams.h"

namespace kelpa {

// A buffered reader of one regular file. Small fields come from the buffer;
// large reads go straight into the caller's memory.
class FileReader final : public ByteSource {
public:
    static constexpr size_t kBufferSize = size_t(1) << 16;

    FileReader();
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens path without blocking (a FIFO or a device never holds the caller)
    // and accepts only a regular file of at most maxSize bytes, refused
    // before anything is read. False, with a log record for a refusal.
    bool open(const std::string& path, size_t maxSize);

    // The bytes of the file, as its size was when opened, not yet read.
    size_t remaining() const override { return size_ - position_; }
    // False when the file has fewer bytes than that (it shrank).
    bool read(void* bytes, size_t n) override;
    bool peekU32(uint32_t& value) override;

private:
    bool fill(size_t n);  // at least n bytes in the buffer

    int fd_ = -1;
    size_t size_ = 0;
    size_t position_ = 0;  // of the next byte handed out
    std::unique_ptr<char[]> buffer_;
    size_t begin_ = 0, end_ = 0;  // the buffered bytes not yet handed out
};

// A buffered writer into an open file. After the first failed write it drops
// everything, and failed() says so.
class FileWriter final : public ByteSink {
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

    // True while nothing has failed; a large block goes straight to the file.
    bool write(const void* data, size_t n) override;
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

// Writes the file at path anew through produce, by the policy of
// FileReplacement: the old file stays until the new one is complete and
// synced, and a process killed while it writes leaves nothing behind. When a
// target is refused, produce returns false, or a write, the flush or the
// commit fails, path is left as it was and the result is false.
bool writeFileReplacing(const std::string& path, const std::function<bool(FileWriter&)>& produce);

// The same with data[0, size) as the content.
bool writeFileReplacing(const std::string& path, const char* data, size_t size);

}  // namespace kelpa
