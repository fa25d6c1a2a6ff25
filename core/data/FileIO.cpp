#include "data/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "data/FileReplacement.h"
#include "math/Log.h"

namespace kelpa {

namespace {

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Reads at least `least` and at most `most` bytes; the count, or -1 when the
// file fails or ends before `least`.
ssize_t readSome(int fd, char* data, size_t most, size_t least) {
    size_t done = 0;
    while (done < least) {
        const ssize_t n = ::read(fd, data + done, most - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += size_t(n);
    }
    return ssize_t(done);
}

// 0, or the error number of the write that failed.
int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= size_t(n);
    }
    return 0;
}

}  // namespace

FileReader::FileReader() : buffer_(new char[kBufferSize]) {}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileReader::open(const std::string& path, size_t maxSize) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly forever.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) {
        LOG_ERROR << "Could not read " << path << ": not a regular file";
        return false;
    }
    if (size_t(info.st_size) > maxSize) {
        LOG_ERROR << path << " is too large to read (" << info.st_size << " bytes)";
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = file.release();
    size_ = size_t(info.st_size);
    position_ = begin_ = end_ = 0;
    return true;
}

bool FileReader::fill(size_t n) {
    if (end_ - begin_ >= n) return true;
    if (n > kBufferSize || !hasRoom(n)) return false;
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    // Never past the size the file had when opened.
    const size_t wanted = std::min(kBufferSize, remaining());
    const ssize_t got = readSome(fd_, buffer_.get() + end_, wanted - end_, n - end_);
    if (got < 0) return false;
    end_ += size_t(got);
    return true;
}

bool FileReader::read(void* bytes, size_t n) {
    if (!hasRoom(n)) return false;
    char* target = static_cast<char*>(bytes);
    const size_t buffered = std::min(n, end_ - begin_);
    if (buffered > 0) std::memcpy(target, buffer_.get() + begin_, buffered);
    begin_ += buffered;
    position_ += buffered;
    const size_t rest = n - buffered;
    if (rest == 0) return true;
    if (rest < kBufferSize / 2) {
        if (!fill(rest)) return false;
        std::memcpy(target + buffered, buffer_.get() + begin_, rest);
        begin_ += rest;
    } else if (readSome(fd_, target + buffered, rest, rest) < 0) {
        return false;
    }
    position_ += rest;
    return true;
}

bool FileReader::peekU32(uint32_t& value) {
    if (!fill(4)) return false;
    value = bigEndianU32(buffer_.get() + begin_);
    return true;
}

FileWriter::FileWriter(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

bool FileWriter::write(const void* data, size_t n) {
    // data may be null when n is 0 (a variable without values).
    if (n > 0 && n <= kBufferSize - used_) {
        std::memcpy(buffer_.get() + used_, data, n);
        used_ += n;
    } else if (n > 0 && flush()) {
        error_ = writeAll(fd_, static_cast<const char*>(data), n);
    }
    return error_ == 0;
}

bool FileWriter::flush() {
    if (error_ == 0) error_ = writeAll(fd_, buffer_.get(), used_);
    used_ = 0;
    return error_ == 0;
}

bool writeFileReplacing(const std::string& path, const std::function<bool(FileWriter&)>& produce) {
    FileReplacement file;
    if (!file.open(path)) return false;
    FileWriter out(file.fd());
    if (!produce(out)) return false;  // the producer reports its own reasons
    if (!out.flush()) {
        LOG_ERROR << "Could not write " << path << ": " << std::strerror(out.error());
        return false;
    }
    return file.commit();
}

bool writeFileReplacing(const std::string& path, const char* data, size_t size) {
    return writeFileReplacing(path, [&](FileWriter& out) {
        out.write(data, size);
        return true;
    });
}

}  // namespace kelpa
