/*
 * Tests writing a file by replacing it: writeFileReplacing and FileReplacement write the new
 * content to a temporary file in the directory of the resolved target. That file takes the
 * target's place only when the producer succeeds or commit is called. The tests check that links
 * are followed while staying links, and that permissions and owner carry over. They also check
 * that directories, pipes, link loops, read-only files and another user's link in a sticky folder
 * are refused before any content is produced. Leftover temporaries are detected by counting
 * directory entries, and the temporary file's location by reading the process's open descriptors
 * under /proc.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/FileIO.h"
#include "data/FileReplacement.h"
#include "support/ScratchFiles.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

using namespace kelpa::test;
namespace fs = std::filesystem;

size_t entriesIn(const fs::path& dir) {
    size_t n = 0;
    // The cast to void only marks entry as used; the loop just counts entries.
    for (const auto& entry : fs::directory_iterator(dir)) (void)entry, ++n;
    return n;
}

// The directories of the files this process has open for writing (an
// unnamed temporary file shows as "<dir>/#<inode> (deleted)").
std::vector<fs::path> directoriesOfOpenFiles() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        // Descriptors whose link cannot be read, or whose target is not an absolute path such as a
        // pipe or socket, are skipped.
        if (!error && target.is_absolute()) found.push_back(target.parent_path());
    }
    return found;
}

TEST(FileReplacing, ALinkStaysALinkAndTheFileItNamesGetsTheContent) {
    const ScratchDir dir;
    fs::create_directory(dir.file("data"));
    fs::create_directory(dir.file("links"));
    const std::string real = dir.file("data/set.csv"), link = dir.file("links/set.csv");
    writeFile(real, "old");
    // Unusual permissions let the test check that they carry over to the replaced file.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // The relative link resolves against the links directory to the real file.
    fs::create_symlink("../data/set.csv", link);

    std::vector<fs::path> open;
    ASSERT_TRUE(writeFileReplacing(link, [&](FileWriter& out) {
        open = directoriesOfOpenFiles();  // the temporary file sits beside the real file
        out.write("new");
        return true;
    }));
    // The temporary file sits in the data directory and never in the links directory.
    EXPECT_NE(std::find(open.begin(), open.end(), fs::path(dir.file("data"))), open.end());
    EXPECT_EQ(std::find(open.begin(), open.end(), fs::path(dir.file("links"))), open.end());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(real), "new");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Exactly one entry per directory proves that no temporary file was left behind.
    EXPECT_EQ(entriesIn(dir.file("data")), 1u);
    EXPECT_EQ(entriesIn(dir.file("links")), 1u);

    // A link to a file that does not exist yet creates that file.
    const std::string dangling = dir.file("links/new.csv");
    // An absolute link to a file that does not exist yet; the buffer-and-length overload writes
    // through it.
    fs::create_symlink(dir.file("data/new.csv"), dangling);
    ASSERT_TRUE(writeFileReplacing(dangling, "made", 4));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readFile(dir.file("data/new.csv")), "made");
}

TEST(FileReplacing, TargetsThatAreNoWritableRegularFileAreRefusedBeforeAnythingIsProduced) {
    const ScratchDir dir;
    fs::create_directory(dir.file("empty dir"));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // A link to itself cannot be resolved.
    fs::create_symlink("loop", dir.file("loop"));
    LogCapture log;
    for (const char* name : {"empty dir", "pipe", "loop"}) {
        bool produced = false;
        // The producer sets produced, so a refusal that still calls it fails the test.
        EXPECT_FALSE(writeFileReplacing(dir.file(name), [&](FileWriter&) { return produced = true; })) << name;
        EXPECT_FALSE(produced) << name;
    }
    EXPECT_TRUE(log.contains(plog::error, "not a regular file"));
    EXPECT_TRUE(fs::is_directory(dir.file("empty dir")));
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
    EXPECT_TRUE(fs::is_symlink(dir.file("loop")));
    // Only the three targets remain, with no temporary file beside them.
    EXPECT_EQ(entriesIn(dir.file("")), 3u);
}

TEST(FileReplacing, AReadOnlyFileIsNotReplaced) {
    const ScratchDir dir;
    const std::string path = dir.file("kept.mat");
    writeFile(path, "old");
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The directory itself is writable, so only the check of the file stops a rename over it.
    fs::permissions(dir.file(""), fs::perms::all);
    // Runs in a child, which gives up root first: root may write any file.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            std::_Exit(writeFileReplacing(path, "new", 3) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    // Both the content and the entry count show that no rename or temporary survived.
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entriesIn(dir.file("")), 1u);
}

TEST(FileReplacing, AReplacedFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file another user's";
    const ScratchDir dir;
    const std::string path = dir.file("theirs.csv");
    writeFile(path, "old");
    // A foreign owner and mode 0640 let the test check that both survive the replacement.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeFileReplacing(path, "new", 3));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    // The 07777 mask also covers the setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path), "new");
}

TEST(FileReplacing, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link another user's";
    const ScratchDir dir;
    const std::string mine = dir.file("mine.out"), shared = dir.file("shared");
    writeFile(mine, "old");
    fs::create_directory(shared);
    // 01777 makes the folder sticky and writable by everyone.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const struct {
        const char* name;
        uid_t owner;
        bool followed;
    } links[] = {{"theirs.out", 65534, false}, {"own.out", 0, true}};
    for (const auto& link : links) {
        const std::string path = shared + "/" + link.name;
        fs::create_symlink(mine, path);
        ASSERT_EQ(::lchown(path.c_str(), link.owner, link.owner), 0);
        FileReplacement file;
        // A link owned by another user is refused with EACCES and its own path as target; a link
        // owned by the caller resolves to mine.
        EXPECT_EQ(file.open(path), link.followed) << link.name;
        EXPECT_EQ(file.error(), link.followed ? 0 : EACCES) << link.name;
        EXPECT_EQ(file.target(), link.followed ? mine : path) << link.name;
        // open alone never changes the target, whichever way it went.
        EXPECT_EQ(readFile(mine), "old");
    }
    // Outside a sticky folder the same link is followed.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    EXPECT_TRUE(writeFileReplacing(shared + "/theirs.out", "new", 3));
    EXPECT_EQ(readFile(mine), "new");
    // Only the two links remain, with no temporary file.
    EXPECT_EQ(entriesIn(shared), 2u);
}

TEST(FileReplacing, TheLongestFileNameCanBeReplaced) {
    const ScratchDir dir;
    // 255 bytes is the usual per-component name limit, yet replacing such a file still succeeds
    // and leaves no extra entry.
    const std::string path = dir.file(std::string(255, 'n'));
    writeFile(path, "old");
    ASSERT_EQ(readFile(path), "old");
    EXPECT_TRUE(writeFileReplacing(path, "new", 3));
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(entriesIn(dir.file("")), 1u);
}

TEST(FileReplacing, AProducerThatThrowsLeavesTheOldFileAndNoTemporary) {
    const ScratchDir dir;
    const std::string path = dir.file("set.stl");
    writeFile(path, "old");
    // The producer's exception passes through writeFileReplacing unchanged.
    EXPECT_THROW(writeFileReplacing(path,
                                    [](FileWriter& out) -> bool {
                                        out.write("partial");
                                        throw std::runtime_error("stop");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entriesIn(dir.file("")), 1u);
}

TEST(FileReplacement, RefusalsGiveTheErrorNumberAndTheFileThatWouldBeReplaced) {
    const ScratchDir dir;
    fs::create_directory(dir.file("dir"));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    fs::create_symlink("loop", dir.file("loop"));
    // A link to a directory is refused with the directory as target and EISDIR.
    fs::create_symlink("dir", dir.file("link"));
    LogCapture log;
    const struct {
        const char* name;
        int error;
        std::string reason, target;
    } refusals[] = {
        {"dir", EISDIR, std::strerror(EISDIR), dir.file("dir")},
        {"link", EISDIR, std::strerror(EISDIR), dir.file("dir")},
        {"pipe", EINVAL, "not a regular file", dir.file("pipe")},
        {"loop", ELOOP, std::strerror(ELOOP), dir.file("loop")},
        {"missing/file", ENOENT, std::strerror(ENOENT), dir.file("missing/file")},
    };
    for (const auto& refusal : refusals) {
        FileReplacement file;
        EXPECT_FALSE(file.open(dir.file(refusal.name))) << refusal.name;
        EXPECT_EQ(file.error(), refusal.error) << refusal.name;
        EXPECT_EQ(file.reason(), refusal.reason) << refusal.name;
        EXPECT_EQ(file.target(), refusal.target) << refusal.name;
        // Each refusal is logged with the requested path, not the resolved target.
        EXPECT_TRUE(log.contains(plog::error, "Could not write " + dir.file(refusal.name) + ": " + refusal.reason));
    }
    // Only the four entries made by the setup remain.
    EXPECT_EQ(entriesIn(dir.file("")), 4u);
}

TEST(FileReplacement, OnlyACommitPutsTheNewFileInPlace) {
    const ScratchDir dir;
    const std::string path = dir.file("p.z3o");
    writeFile(path, "old");
    {
        FileReplacement file;
        ASSERT_TRUE(file.open(path));
        // Writes straight to the temporary file's descriptor; leaving the scope without commit
        // discards it.
        ASSERT_EQ(::write(file.fd(), "dropped", 7), 7);
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entriesIn(dir.file("")), 1u);

    FileReplacement file;
    ASSERT_TRUE(file.open(path));
    ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    // Before commit the old content is still what readers see.
    EXPECT_EQ(readFile(path), "old");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(entriesIn(dir.file("")), 1u);
}

}  // namespace
}  // namespace kelpa
