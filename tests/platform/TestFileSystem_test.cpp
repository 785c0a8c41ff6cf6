// The suite's FUSE file system (support/FuseFolder.h) does the faults the
// other suites ask of it, and only those: a folder that cannot be listed
// still takes new files, an open fails from the n-th one on, a read fails,
// a file is cut at the read that reaches a byte, locks are refused, and
// stat serves the kernel's cached attributes while the backing file changes.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FuseFolder.h"
#include "support/TempDir.h"

namespace {

namespace fsys = std::filesystem;
using gavex_test::FuseFolder;

// The errno of opening `path` with `flags` (0 when it opens).
int OpenErrno(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

int ListErrno(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return errno;
    ::closedir(dir);
    return 0;
}

TEST(TestFileSystem, AFolderThatCannotBeListedStillTakesFiles)
{
    FuseFolder fuse("testfs-dropbox", {.failOn = "opendir", .failErrno = EACCES, .failMatch = "/drop$"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const std::string drop = fuse / "drop";
    ASSERT_TRUE(fsys::create_directory(drop));
    EXPECT_EQ(ListErrno(drop), EACCES);
    // As the kernel opens a folder to fsync it.
    EXPECT_EQ(OpenErrno(drop, O_RDONLY | O_DIRECTORY), EACCES);
    gavex_test::WriteFileString(drop + "/a.tmp", "bytes");
    fsys::rename(drop + "/a.tmp", drop + "/a");
    EXPECT_EQ(gavex_test::ReadFileString(drop + "/a"), "bytes");
    EXPECT_TRUE(fsys::is_directory(drop));
    // What it holds and the folders around it are listed.
    ASSERT_TRUE(fsys::create_directory(drop + "/sub"));
    EXPECT_EQ(ListErrno(drop + "/sub"), 0);
    EXPECT_EQ(ListErrno(fuse.path()), 0);
    EXPECT_EQ(gavex_test::FolderNames(fuse.backing() + "/drop"), (std::vector<std::string>{"a", "sub"}));
}

TEST(TestFileSystem, OpensFailFromTheOneAfterTheCountAndReadsFailWhenAsked)
{
    const struct Case {
        const char* call;
        int failAfter;
        int error;
        std::vector<int> opens;  // errno of each open of the matching file
        int read;                // errno of a read from a further open; -1: none
    } cases[] = {
        {"open", 1, EMFILE, {0, EMFILE, EMFILE}, -1},
        {"open", 2, EACCES, {0, 0, EACCES}, -1},
        {"open", 0, EIO, {EIO, EIO}, -1},
        {"read", 0, EIO, {0, 0, 0}, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.failAfter));
        FuseFolder fuse("testfs-open",
                        {.failOn = c.call, .failErrno = c.error, .failMatch = "bad", .failAfter = c.failAfter});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        gavex_test::WriteFileString(fuse.backing() + "/bad.bin", std::string(4096, 'x'));
        gavex_test::WriteFileString(fuse.backing() + "/good.bin", "good");
        for (size_t n = 0; n < c.opens.size(); ++n)
            EXPECT_EQ(OpenErrno(fuse / "bad.bin", O_RDONLY), c.opens[n]) << "open " << n;
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(gavex_test::ReadFileString(fuse / "good.bin"), "good");
        if (c.read < 0)
            continue;
        const int fd = ::open((fuse / "bad.bin").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        EXPECT_EQ(got < 0 ? errno : 0, c.read);
        ::close(fd);
    }
}

TEST(TestFileSystem, TheReadThatReachesTheCutCutsTheFileOnce)
{
    constexpr long long kSize = 4 << 20, kAt = 3 << 20, kTo = 1 << 20;
    FuseFolder fuse("testfs-cut", {.cutMatch = "rec.", .cutAt = kAt, .cutTo = kTo});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    gavex_test::WriteFileString(fuse.backing() + "/rec.bin", std::string(kSize, 'r'));
    gavex_test::WriteFileString(fuse.backing() + "/other.bin", std::string(kSize, 'o'));
    const int fd = ::open((fuse / "rec.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::vector<char> buffer(64 << 10);
    // Reads before the byte leave it whole.
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), 0), static_cast<ssize_t>(buffer.size()));
    EXPECT_EQ(fsys::file_size(fuse.backing() + "/rec.bin"), static_cast<uintmax_t>(kSize));
    // The read that reaches it finds the file cut.
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), kAt), 0);
    EXPECT_EQ(fsys::file_size(fuse.backing() + "/rec.bin"), static_cast<uintmax_t>(kTo));
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), kTo - 1024), 1024);
    ::close(fd);
    // Once: the file written whole again stays whole.
    gavex_test::WriteFileString(fuse.backing() + "/rec.bin", std::string(kSize, 'r'));
    EXPECT_EQ(gavex_test::ReadFileString(fuse / "rec.bin").size(), static_cast<size_t>(kSize));
    EXPECT_EQ(gavex_test::ReadFileString(fuse / "other.bin").size(), static_cast<size_t>(kSize));
}

TEST(TestFileSystem, LocksAreKeptByTheKernelUnlessRefused)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no_locks" : "locks");
        FuseFolder fuse("testfs-locks", {.noLocks = refused});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        gavex_test::WriteFileString(fuse / "held", "x");
        const int one = ::open((fuse / "held").c_str(), O_RDWR | O_CLOEXEC);
        const int two = ::open((fuse / "held").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(one, 0);
        ASSERT_GE(two, 0);
        const int exclusive = ::flock(one, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        const int shared = ::flock(two, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        const int posix = ::fcntl(one, F_SETLK, &range) == 0 ? 0 : errno;
        if (refused) {
            EXPECT_EQ(exclusive, ENOLCK);
            EXPECT_EQ(shared, ENOLCK);
            EXPECT_EQ(posix, ENOLCK);
        } else {
            EXPECT_EQ(exclusive, 0);
            EXPECT_EQ(shared, EWOULDBLOCK);
            EXPECT_EQ(posix, 0);
        }
        ::close(one);
        ::close(two);
    }
}

TEST(TestFileSystem, StatServesCachedAttributesWhileTheBackingFileChanges)
{
    for (const double timeout : {0.0, 60.0}) {
        SCOPED_TRACE("attr_timeout " + std::to_string(timeout));
        FuseFolder fuse("testfs-attr", {.attrTimeoutS = timeout, .entryTimeoutS = timeout});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const std::string backing = fuse.backing() + "/Settings.xml";
        gavex_test::WriteFileString(backing, "abc");
        struct stat before {};
        ASSERT_EQ(::stat((fuse / "Settings.xml").c_str(), &before), 0);
        EXPECT_EQ(before.st_size, 3);
        gavex_test::WriteFileString(backing, "abcdefgh");
        const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, backing.c_str(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(::stat((fuse / "Settings.xml").c_str(), &after), 0);
        if (timeout > 0) {
            EXPECT_EQ(after.st_size, 3);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        } else {
            EXPECT_EQ(after.st_size, 8);
            EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000'000);
        }
    }
}

TEST(TestFileSystem, AMkdirWaitsItsDelayFirst)
{
    constexpr int kDelayMs = 200;
    FuseFolder fuse("testfs-mkdir", {.mkdirDelayMs = kDelayMs});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::mkdir((fuse / "new").c_str(), 0777), 0) << std::strerror(errno);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kDelayMs));
    EXPECT_TRUE(fsys::is_directory(fuse.backing() + "/new"));
    EXPECT_TRUE(fsys::create_directories(fuse / "new/a/b"));
    EXPECT_TRUE(fsys::is_directory(fuse.backing() + "/new/a/b"));
}

}  // namespace
