#include "data/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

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

// The new content of a file while it is written: an unnamed file in the
// target's directory where the file system offers one, else a file under a
// name with a random part. The named file is removed unless it was published.
class PendingFile {
public:
    // False, with errno set, when no file can be made in target's directory.
    bool create(const std::string& target) {
        target_ = target;
        const std::filesystem::path parent = std::filesystem::path(target).parent_path();
        // An unnamed file is linked in through /proc, so it is only used where /proc is there.
        if (::access("/proc/self/fd", X_OK) == 0) {
            fd_ = ::open(parent.empty() ? "." : parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd_ >= 0) return true;
        }
        return withFreshName([&](const std::string& name) {
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd_ >= 0;
        });
    }

    ~PendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    int fd() const { return fd_; }

    // Gives the complete, synced file a name and moves it into the target's
    // place; 0, or the error number of the step that failed.
    int publish() {
        if (name_.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            const bool linked = withFreshName([&](const std::string& name) {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            });
            if (!linked) return errno;
        }
        const int closed = ::close(std::exchange(fd_, -1));
        if (closed != 0) return errno;
        if (std::rename(name_.c_str(), target_.c_str()) != 0) return errno;
        name_.clear();
        return 0;
    }

private:
    // Tries names beside the target, each with a new random part, until
    // make(name) succeeds or fails for another reason than a name in use.
    // The name starts with at most 200 bytes of the target's file name, so it
    // stays within the 255 bytes a file name may have when the target's does.
    template <class Make>
    bool withFreshName(Make make) {
        const std::filesystem::path target = target_;
        const std::string base = target.filename().string().substr(0, 200) + ".tmp.";
        static thread_local std::mt19937_64 random{std::random_device{}()};
        for (int attempt = 0; attempt < 100; ++attempt) {
            char part[17];
            std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random()));
            const std::string name = (target.parent_path() / (base + part)).string();
            if (make(name)) {
                name_ = name;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    std::string target_;
    std::string name_;  // empty while the file has no name
    int fd_ = -1;
};

// The file that writing through path reaches: symbolic links are followed, so
// that a link stays a link and the file it names gets the new content.
// Empty for a chain of links that does not end.
std::string followLinks(const std::string& path) {
    std::filesystem::path target = path;
    std::error_code error;
    for (int hops = 0; std::filesystem::is_symlink(target, error); ++hops) {
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error || hops == 40) return {};
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.string();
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
    const std::string target = followLinks(path);
    // Only a regular file the caller may write is replaced: a read-only file
    // stays protected, and a directory or a device (/dev/null) is never
    // swapped for a plain file.
    struct stat old {};
    const bool replacing = !target.empty() && ::stat(target.c_str(), &old) == 0;
    const char* refused = target.empty() ? "too many levels of symbolic links" : nullptr;
    if (replacing && !S_ISREG(old.st_mode)) refused = "not a regular file";
    else if (replacing && ::access(target.c_str(), W_OK) != 0) refused = std::strerror(errno);
    if (refused) {
        LOG_ERROR << "Could not write " << path << ": " << refused;
        return false;
    }
    PendingFile pending;
    if (!pending.create(target)) {
        LOG_ERROR << "Could not write " << path << ": " << std::strerror(errno);
        return false;
    }
    // A replaced file keeps its owner (where the caller may give it away) and
    // its permissions; the owner first, as a change of owner clears set-id bits.
    if (replacing) {
        [[maybe_unused]] const bool ownerKept = ::fchown(pending.fd(), old.st_uid, old.st_gid) == 0;
        ::fchmod(pending.fd(), old.st_mode & 07777);
    }

    FileWriter out(pending.fd());
    if (!produce(out)) return false;  // the producer reports its own reasons
    int error = out.flush() ? 0 : out.error();
    if (error == 0 && ::fsync(pending.fd()) != 0) error = errno;
    if (error == 0) error = pending.publish();
    if (error != 0) {
        LOG_ERROR << "Could not write " << path << ": " << std::strerror(error);
        return false;
    }
    return true;
}

bool writeFileReplacing(const std::string& path, const char* data, size_t size) {
    return writeFileReplacing(path, [&](FileWriter& out) {
        out.write(data, size);
        return true;
    });
}

}  // namespace kelpa
