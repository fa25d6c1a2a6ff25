#pragma once

// The one policy by which files are written anew: the data file, every export
// and project archives.

#include <string>

namespace kelpa {

// The new content of a file while it is written, put in the file's place only
// by commit(), so readers see the old file or the new one, never a part. The
// new file has no name until it is complete and synced (an unnamed temporary
// file where the file system offers one), so a process killed while it
// writes leaves nothing behind; elsewhere it is a name with a random part
// beside the target, created exclusively and removed unless committed.
//
// A symbolic link is followed and the file it names is replaced, keeping its
// owner (where the caller may give it away) and its permissions; anything but
// a regular file the caller may write is refused before anything is made, as
// is another user's link in a sticky folder that anyone may write.
class FileReplacement final {
public:
    FileReplacement() = default;
    ~FileReplacement();  // drops the new content unless it was committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Checks the target and makes the new, empty file to write through fd().
    // False, with error(), reason() and a log record, when refused or failed.
    bool open(const std::string& path);
    int fd() const { return fd_; }

    // Syncs the new file, moves it into the target's place and syncs the
    // target's folder, so that the change survives a power cut. False, with
    // error(), reason() and a log record, leaving the target as it was, but
    // for a folder that could not be synced: the new content is in place
    // then, but may not survive a crash.
    bool commit();

    int error() const { return error_; }  // the error number of the failure, else 0
    const std::string& reason() const { return reason_; }  // what the log record says of it
    // The file that is replaced: the path with its symbolic links followed.
    const std::string& target() const { return target_; }

private:
    bool fail(int error, const char* reason = nullptr);
    bool create();
    int publish();

    std::string path_;    // as the caller named it, for the log
    std::string target_;
    std::string name_;    // of the new file; empty while it has none
    int fd_ = -1;
    int error_ = 0;
    std::string reason_;
};

}  // namespace kelpa
