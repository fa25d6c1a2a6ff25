#pragma once

// Checked file reads and safe whole-file writes for the data file and exports.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "data/ByteStreams.h"

namespace kelpa {

// A buffered reader of one regular file.
class FileReader final : public BufferedSource {
public:
    static constexpr size_t kBufferSize = size_t(1) << 16;

    FileReader();
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens path without blocking (a FIFO or a device never holds the caller)
    // and accepts only a regular file of at most maxSize bytes, refused
    // before anything is read. False, with a log record for a refusal. The
    // bytes are those of the file as its size was when opened; reads fail
    // when it has fewer by then (it shrank).
    bool open(const std::string& path, size_t maxSize);

private:
    ptrdiff_t fetch(char* into, size_t least, size_t most) override;

    int fd_ = -1;
};

// A buffered writer into an open file.
class FileWriter final : public BufferedSink {
public:
    static constexpr size_t kBufferSize = size_t(1) << 20;

    explicit FileWriter(int fd);

private:
    int drain(const char* data, size_t n) override;

    int fd_;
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
