#include "data/FileReplacement.h"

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

// Whether a save may follow the symbolic link at `link`. In a sticky folder
// that anyone may write (/tmp), a link is followed only when the follower or
// the folder's owner owns it, as the kernel does under protected_symlinks,
// but whatever the machine's setting: another user's link there must not
// make a save replace a file of the saver's. 0, or the error number.
int mayFollow(const std::filesystem::path& link) {
    const std::filesystem::path parent = link.parent_path();
    struct stat own {}, folder {};
    if (::lstat(link.c_str(), &own) != 0 || ::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return errno;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || own.st_uid == ::geteuid() || own.st_uid == folder.st_uid ? 0 : EACCES;
}

// Sets target to the file that writing through path reaches: symbolic links
// are followed, so that a link stays a link and the file it names gets the
// new content. 0, or the error number with target the link that could not be
// followed (path itself for a chain of links that does not end).
int followLinks(const std::string& path, std::string& target) {
    std::filesystem::path at = path;
    std::error_code error;
    for (int hops = 0; std::filesystem::is_symlink(at, error); ++hops) {
        if (hops == 40) {
            target = path;
            return ELOOP;
        }
        target = at.string();
        if (const int refused = mayFollow(at)) return refused;
        const std::filesystem::path next = std::filesystem::read_symlink(at, error);
        if (error) return error.value();
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    target = at.string();
    return 0;
}

// Syncs the folder of target, so that a rename into it survives a power cut.
// 0, or the error number; a folder the caller may not read, or a file system
// that syncs no folders (EINVAL), counts as synced, as there is nothing more
// to do.
int syncFolder(const std::string& target) {
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

// Tries names beside target, each with a new random part, until make(name)
// succeeds or fails for another reason than a name in use; the name made, or
// empty. The name starts with at most 200 bytes of the target's file name, so
// it stays within the 255 bytes a file name may have when the target's does.
template <class Make>
std::string withFreshName(const std::filesystem::path& target, Make make) {
    const std::string base = target.filename().string().substr(0, 200) + ".tmp.";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char part[17];
        std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random()));
        const std::string name = (target.parent_path() / (base + part)).string();
        if (make(name)) return name;
        if (errno != EEXIST) return {};
    }
    return {};
}

}  // namespace

FileReplacement::~FileReplacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
}

bool FileReplacement::open(const std::string& path) {
    path_ = path;
    if (const int refused = followLinks(path, target_)) return fail(refused);
    // Only a regular file the caller may write is replaced: a read-only file
    // stays protected, and a directory or a device (/dev/null) is never
    // swapped for a plain file.
    struct stat old {};
    const bool replacing = ::stat(target_.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) return fail(EISDIR);
    if (replacing && !S_ISREG(old.st_mode)) return fail(EINVAL, "not a regular file");
    if (replacing && ::access(target_.c_str(), W_OK) != 0) return fail(errno);
    if (!create()) return fail(errno);
    // The owner first, as a change of owner clears set-id bits.
    if (replacing) {
        [[maybe_unused]] const bool ownerKept = ::fchown(fd_, old.st_uid, old.st_gid) == 0;
        if (::fchmod(fd_, old.st_mode & 07777) != 0) return fail(errno);
    }
    return true;
}

bool FileReplacement::commit() {
    if (fd_ < 0) return fail(EBADF);
    if (::fsync(fd_) != 0) return fail(errno);
    const int error = publish();
    if (error != 0) return fail(error);
    const int unsynced = syncFolder(target_);
    return unsynced == 0 || fail(unsynced, "replaced, but its folder could not be synced");
}

bool FileReplacement::fail(int error, const char* reason) {
    error_ = error;
    reason_ = reason ? reason : std::strerror(error);
    LOG_ERROR << "Could not write " << path_ << ": " << reason_;
    return false;
}

// An unnamed file in the target's directory where the file system offers one,
// else a file under a fresh name; false, with errno set, when neither can be made.
bool FileReplacement::create() {
    const std::filesystem::path parent = std::filesystem::path(target_).parent_path();
    // An unnamed file is linked in through /proc, so it is only used where /proc is there.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(parent.empty() ? "." : parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) return true;
    }
    name_ = withFreshName(target_, [&](const std::string& name) {
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd_ >= 0;
    });
    return !name_.empty();
}

// Gives the complete, synced file a name and moves it into the target's
// place; 0, or the error number of the step that failed.
int FileReplacement::publish() {
    if (name_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        name_ = withFreshName(target_, [&](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (name_.empty()) return errno;
    }
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return errno;
    if (std::rename(name_.c_str(), target_.c_str()) != 0) return errno;
    name_.clear();
    return 0;
}

}  // namespace kelpa
