#include "data/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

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

// A name beside path that no other writer in this or another process uses.
// It starts with at most 200 bytes of path's file name, so that it stays
// within the 255 bytes a file name may have when path's name does.
std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target = path;
    const std::string name = target.filename().string().substr(0, 200) + ".tmp." + std::to_string(::getpid()) +
                             "." + std::to_string(counter++);
    return (target.parent_path() / name).string();
}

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

bool readWholeFile(const std::string& path, size_t maxSize, std::unique_ptr<char[]>& bytes, size_t& size) {
    size = 0;
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const size_t expected = size_t(info.st_size);
    if (expected > maxSize) {
        LOG_ERROR << path << " is too large to read (" << expected << " bytes)";
        return false;
    }
    try {
        bytes.reset(new char[expected > 0 ? expected : 1]);
    } catch (const std::bad_alloc&) {
        LOG_ERROR << "Not enough memory to read " << path << " (" << expected << " bytes)";
        return false;
    }
    // A file that shrinks while it is read gives only the bytes that were there.
    while (size < expected) {
        const ssize_t n = ::read(file.fd, bytes.get() + size, expected - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        size += size_t(n);
    }
    return true;
}

FileWriter::FileWriter(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

void FileWriter::write(const char* data, size_t n) {
    if (n <= kBufferSize - used_) {
        std::memcpy(buffer_.get() + used_, data, n);
        used_ += n;
        return;
    }
    // A large block goes straight to the file rather than through the buffer.
    if (flush()) error_ = writeAll(fd_, data, n);
}

bool FileWriter::flush() {
    if (error_ == 0) error_ = writeAll(fd_, buffer_.get(), used_);
    used_ = 0;
    return error_ == 0;
}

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
    const std::string temporary = temporaryNameFor(target);
    FileDescriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (file.fd < 0) return false;
    // Removes the temporary file unless it took path's place, also when produce throws.
    struct Remover {
        const std::string& name;
        bool renamed = false;
        ~Remover() {
            if (!renamed) ::unlink(name.c_str());
        }
    } remover{temporary};
    // A replaced file keeps its owner (where the caller may give it away) and
    // its permissions; the owner first, as a change of owner clears set-id bits.
    if (replacing) {
        [[maybe_unused]] const bool ownerKept = ::fchown(file.fd, old.st_uid, old.st_gid) == 0;
        ::fchmod(file.fd, old.st_mode & 07777);
    }

    FileWriter out(file.fd);
    if (!produce(out)) return false;  // the producer reports its own reasons
    int error = out.flush() ? 0 : out.error();
    if (error == 0 && ::fsync(file.fd) != 0) error = errno;
    if (::close(file.release()) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        LOG_ERROR << "Could not write " << path << ": " << std::strerror(error);
        return false;
    }
    remover.renamed = true;
    return true;
}

bool writeFileReplacing(const std::string& path, const char* data, size_t size) {
    return writeFileReplacing(path, [&](FileWriter& out) {
        out.write(data, size);
        return true;
    });
}

}  // namespace kelpa
