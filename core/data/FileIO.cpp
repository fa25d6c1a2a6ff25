#include "data/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FileReader::FileReader() : BufferedSource(kBufferSize) {}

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
    restart(size_t(info.st_size));
    return true;
}

ptrdiff_t FileReader::fetch(char* into, size_t least, size_t most) { return readSome(fd_, into, most, least); }

FileWriter::FileWriter(int fd) : BufferedSink(kBufferSize), fd_(fd) {}

int FileWriter::drain(const char* data, size_t n) { return writeAll(fd_, data, n); }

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
