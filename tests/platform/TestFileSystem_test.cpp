// The suite's FUSE file system (support/FuseFolder.h) does the faults the
// other suites ask of it, and only those: a folder that cannot be listed
// still takes new files, a listing fails after its first names, an open
// fails from the n-th one on, a read fails,
// a file is cut at the read that reaches a byte (a page at a time when the
// reads are small), locks are refused or flock needs the access NFS asks
// for, stat serves the kernel's cached attributes while the backing file
// changes, hard links work only when asked and their names may have inode
// numbers of their own (ours or libfuse's, with the link count of the name
// linked from cached) or show one link each, names beginning with a dot or
// the removal of an open file are refused, a name is taken just before a
// rename, link or exclusive create onto it or replaced just after a rename
// or link onto it, a rename or a folder's flush fails and names fail their
// stat after it, writes and an exclusive create wait for a file to appear,
// and two mounts share one folder but not their locks.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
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
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

int StatErrno(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

ino_t Inode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st.st_ino;
}

nlink_t Links(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st.st_nlink;
}

// Whether `done` came true within `limit` (checked every millisecond).
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

// The names a listing of `folder` gave before it ended, and the errno it
// ended with (0: the end of the folder).
std::pair<std::vector<std::string>, int> ListedNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return {names, errno};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        names.push_back(entry->d_name);
    }
    const int error = errno;
    ::closedir(dir);
    return {names, error};
}

// A matching folder's listing gives its first names in byte order, then
// fails, at every listing; one of no more names, and the others, list whole.
TEST(TestFileSystem, AListingFailsAfterItsFirstNames)
{
    FuseFolder fuse("testfs-cut-listing", {.failOn = "readdir", .failErrno = EIO, .failMatch = "/cut$", .failAfter = 2});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    for (const char* name : {"cut/c", "cut/a", "cut/d", "cut/b", "few/a", "few/b"}) {
        fsys::create_directories(fsys::path(fuse.backing() + "/" + name).parent_path());
        gavex_test::WriteFileString(fuse.backing() + "/" + name, "x");
    }
    ASSERT_TRUE(fsys::create_directory(fuse.backing() + "/few/cut"));
    const std::vector<std::string> cut{".", "..", "a", "b"};
    for (int listing = 1; listing <= 2; ++listing)
        EXPECT_EQ(ListedNames(fuse / "cut"), std::make_pair(cut, EIO)) << "listing " << listing;
    // Two names: the folder lists whole.
    fsys::remove(fuse.backing() + "/cut/c");
    fsys::remove(fuse.backing() + "/cut/d");
    EXPECT_EQ(ListedNames(fuse / "cut"), std::make_pair(cut, 0));
    auto few = ListedNames(fuse / "few");
    std::sort(few.first.begin(), few.first.end());
    EXPECT_EQ(few, std::make_pair(std::vector<std::string>{".", "..", "a", "b", "cut"}, 0));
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

TEST(TestFileSystem, FlockAsOnNfsNeedsTheAccessOfItsKind)
{
    const struct Case {
        int flags;
        int lock;
        int nfsErrno;  // with nfs_locks; the kernel's own locks take all
    } cases[] = {
        {O_RDONLY, LOCK_EX, EBADF}, {O_WRONLY, LOCK_SH, EBADF}, {O_RDONLY, LOCK_SH, 0},
        {O_WRONLY, LOCK_EX, 0},     {O_RDWR, LOCK_EX, 0},       {O_RDWR, LOCK_SH, 0},
    };
    for (const bool nfs : {false, true}) {
        SCOPED_TRACE(nfs ? "nfs_locks" : "the kernel's locks");
        FuseFolder fuse("testfs-nfs-locks", {.nfsLocks = nfs});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const std::string held = fuse / "held";
        gavex_test::WriteFileString(held, "x");
        for (const Case& c : cases) {
            SCOPED_TRACE("flags " + std::to_string(c.flags) + " lock " + std::to_string(c.lock));
            const int fd = ::open(held.c_str(), c.flags | O_CLOEXEC);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            EXPECT_EQ(::flock(fd, c.lock | LOCK_NB) == 0 ? 0 : errno, nfs ? c.nfsErrno : 0);
            // Let go before the close, whose release the kernel sends later.
            EXPECT_EQ(::flock(fd, LOCK_UN), 0) << std::strerror(errno);
            ::close(fd);
        }
        // Two opens conflict, and the lock goes with its file.
        const int one = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
        const int two = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(one, 0);
        ASSERT_GE(two, 0);
        EXPECT_EQ(::flock(one, LOCK_EX | LOCK_NB) == 0 ? 0 : errno, 0);
        EXPECT_EQ(::flock(two, LOCK_EX | LOCK_NB) == 0 ? 0 : errno, EWOULDBLOCK);
        ::close(one);
        // Waits for the first open's release.
        EXPECT_EQ(::flock(two, LOCK_EX) == 0 ? 0 : errno, 0);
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

TEST(TestFileSystem, SmallReadsCutTheFileAtTheirPage)
{
    constexpr long long kPage = 4096, kSize = 16 * kPage, kAt = 5 * kPage + 100, kTo = 2 * kPage + 123;
    FuseFolder fuse("testfs-small-reads", {.cutMatch = "rec.", .cutAt = kAt, .cutTo = kTo, .maxRead = kPage});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    gavex_test::WriteFileString(fuse.backing() + "/rec.bin", std::string(kSize, 'r'));
    const int fd = ::open((fuse / "rec.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // The kernel asks for the pages through several requests, which the
    // file system may answer in any order (readahead): the read that
    // reaches the cut may be answered before those of the pages below it.
    // What is read holds at least what the cut leaves and stops short of
    // the file's size.
    std::vector<char> buffer(kSize);
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), 0);
    EXPECT_GE(got, kTo);
    EXPECT_LT(got, kSize);
    EXPECT_EQ(fsys::file_size(fuse.backing() + "/rec.bin"), static_cast<uintmax_t>(kTo));
    ::close(fd);
}

TEST(TestFileSystem, HardLinksWorkOnlyWhenAskedAndRenameFlagsNever)
{
    for (const bool links : {false, true}) {
        SCOPED_TRACE(links ? "links" : "no links");
        FuseFolder fuse("testfs-links", {.links = links});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        gavex_test::WriteFileString(fuse / "a", "bytes");
        const int linked = ::link((fuse / "a").c_str(), (fuse / "b").c_str()) == 0 ? 0 : errno;
        EXPECT_EQ(linked, links ? 0 : EPERM);
        if (links) {
            EXPECT_EQ(gavex_test::ReadFileString(fuse / "b"), "bytes");
            EXPECT_EQ(::link((fuse / "a").c_str(), (fuse / "b").c_str()) == 0 ? 0 : errno, EEXIST);
        }
        const int flagged =
            ::renameat2(AT_FDCWD, (fuse / "a").c_str(), AT_FDCWD, (fuse / "c").c_str(), RENAME_NOREPLACE) == 0
                ? 0
                : errno;
        EXPECT_EQ(flagged, EINVAL);
    }
}

TEST(TestFileSystem, LinkedNamesHaveInodeNumbersOfTheirOwnWhenAsked)
{
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "link_inos" : "the backing file's numbers");
        FuseFolder fuse("testfs-link-inos", {.links = true, .linkInos = own});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        gavex_test::WriteFileString(fuse / "a", "bytes");
        ASSERT_EQ(::link((fuse / "a").c_str(), (fuse / "b").c_str()), 0) << std::strerror(errno);
        const ino_t a = Inode(fuse / "a"), b = Inode(fuse / "b");
        EXPECT_EQ(a, Inode(fuse.backing() + "/a"));
        if (!own) {
            EXPECT_EQ(b, a);
            continue;
        }
        EXPECT_NE(b, a);
        EXPECT_EQ(Inode(fuse / "b"), b);
        // The number goes with its name, whatever becomes of the others.
        ASSERT_EQ(::rename((fuse / "b").c_str(), (fuse / "c").c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(Inode(fuse / "c"), b);
        ASSERT_EQ(::unlink((fuse / "a").c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(Inode(fuse / "c"), b);
        EXPECT_EQ(gavex_test::ReadFileString(fuse / "c"), "bytes");
        // A file renamed over it shows its own, the backing file's, number.
        gavex_test::WriteFileString(fuse / "x", "x");
        ASSERT_EQ(::rename((fuse / "x").c_str(), (fuse / "c").c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(Inode(fuse / "c"), Inode(fuse.backing() + "/c"));
        // A linked name that is removed takes its number away: a file made
        // under the name again shows its own.
        ASSERT_EQ(::link((fuse / "c").c_str(), (fuse / "d").c_str()), 0) << std::strerror(errno);
        EXPECT_NE(Inode(fuse / "d"), Inode(fuse / "c"));
        ASSERT_EQ(::unlink((fuse / "d").c_str()), 0) << std::strerror(errno);
        gavex_test::WriteFileString(fuse / "d", "d");
        EXPECT_EQ(Inode(fuse / "d"), Inode(fuse.backing() + "/d"));
    }
}

TEST(TestFileSystem, WithoutUseInoEveryNameIsANodeOfItsOwnWithCachedAttributes)
{
    FuseFolder fuse("testfs-no-use-ino",
                    {.attrTimeoutS = 1, .entryTimeoutS = 1, .links = true, .noUseIno = true});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const std::string a = fuse / "a", b = fuse / "b", c = fuse / "c";
    gavex_test::WriteFileString(a, "bytes");
    EXPECT_EQ(Links(a), 1u);
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0) << std::strerror(errno);
    // The name linked from may show its cached count until attr_timeout
    // runs out (as the kernel keeps it: some refresh it at the link).
    EXPECT_EQ(Links(b), 2u);
    EXPECT_EQ(Links(fuse.backing() + "/a"), 2u);
    const ino_t aIno = Inode(a), bIno = Inode(b);
    EXPECT_NE(bIno, aIno);
    EXPECT_TRUE(WaitFor([&] { return Links(a) == 2; })) << "the cached count never ran out";
    // Looked up again once the caches ran out, the names keep their numbers.
    EXPECT_EQ(Inode(a), aIno);
    EXPECT_EQ(Inode(b), bIno);
    // A renamed name carries its number along.
    ASSERT_EQ(::rename(b.c_str(), c.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(Inode(c), bIno);
    EXPECT_EQ(StatErrno(b), ENOENT);
    // A file renamed over a name shows its own number there.
    gavex_test::WriteFileString(fuse / "x", "x");
    const ino_t xIno = Inode(fuse / "x");
    EXPECT_NE(xIno, bIno);
    ASSERT_EQ(::rename((fuse / "x").c_str(), c.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(Inode(c), xIno);
    EXPECT_EQ(gavex_test::ReadFileString(c), "x");
    EXPECT_EQ(Inode(a), aIno);
}

TEST(TestFileSystem, EveryFileShowsOneLinkWhenAsked)
{
    FuseFolder fuse("testfs-one-link", {.links = true, .oneLink = true});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    gavex_test::WriteFileString(fuse / "a", "bytes");
    ASSERT_EQ(::link((fuse / "a").c_str(), (fuse / "b").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(Links(fuse.backing() + "/a"), 2u);
    EXPECT_EQ(Links(fuse / "a"), 1u);
    EXPECT_EQ(Links(fuse / "b"), 1u);
    struct stat open {};
    const int fd = ::open((fuse / "b").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::fstat(fd, &open), 0);
    ::close(fd);
    EXPECT_EQ(open.st_nlink, 1u);
    // Folders show their own count.
    ASSERT_TRUE(fsys::create_directories(fuse / "sub/inner"));
    EXPECT_EQ(Links(fuse / "sub"), Links(fuse.backing() + "/sub"));
    EXPECT_GE(Links(fuse / "sub"), 2u);
}

TEST(TestFileSystem, DotNamesAndRemovingOpenFilesAreRefusedWhenAsked)
{
    FuseFolder fuse("testfs-refusals", {.noDotNames = true, .busyUnlink = true});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    EXPECT_EQ(OpenErrno(fuse / ".hidden", O_WRONLY | O_CREAT | O_EXCL), EACCES);
    EXPECT_EQ(OpenErrno(fuse / "shown", O_WRONLY | O_CREAT | O_EXCL), 0);
    const int fd = ::open((fuse / "shown").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::unlink((fuse / "shown").c_str()) == 0 ? 0 : errno, EBUSY);
    ::close(fd);
    // The kernel tells the file system of the close a moment later (a
    // release of its own, not waited for): until then the file is open.
    int removed = EBUSY;
    EXPECT_TRUE(WaitFor([&] {
        removed = ::unlink((fuse / "shown").c_str()) == 0 ? 0 : errno;
        return removed != EBUSY;
    }));
    EXPECT_EQ(removed, 0);
    EXPECT_FALSE(fsys::exists(fuse.backing() + "/shown"));
}

TEST(TestFileSystem, ANameIsTakenJustBeforeTheFirstRenameLinkOrExclusiveCreateOntoIt)
{
    const std::string placed = "placed by another writer\n";
    const struct Case {
        const char* call;
        int error;         // of the first call onto the name
        std::string text;  // what the name holds then
    } cases[] = {
        {"rename", 0, "mine"},  // the rename replaces what was placed
        {"link", EEXIST, placed},
        {"create", EEXIST, placed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        FuseFolder fuse("testfs-race", {.log = true, .links = true, .placeRace = "/target"});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        // The errno of the call onto `name` (0 when it succeeds).
        const auto onto = [&](const std::string& name) {
            gavex_test::WriteFileString(fuse / "mine", "mine");
            const std::string path = fuse / name, mine = fuse / "mine";
            if (std::string(c.call) == "create")
                return OpenErrno(path, O_WRONLY | O_CREAT | O_EXCL);
            const int r = std::string(c.call) == "link" ? ::link(mine.c_str(), path.c_str())
                                                        : ::rename(mine.c_str(), path.c_str());
            return r == 0 ? 0 : errno;
        };
        EXPECT_EQ(onto("target"), c.error);
        EXPECT_EQ(gavex_test::ReadFileString(fuse / "target"), c.text);
        // Once only, and never onto other names.
        ASSERT_EQ(::unlink((fuse / "target").c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(onto("target"), 0);
        EXPECT_EQ(onto("elsewhere"), 0);
        const std::vector<std::string> calls = fuse.Calls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& call) { return call.rfind("raced ", 0) == 0; }),
                  1)
            << gavex_test::Listed(calls);
        EXPECT_NE(std::find(calls.begin(), calls.end(), "raced /target"), calls.end());
    }
}

TEST(TestFileSystem, ANameIsReplacedJustAfterTheFirstRenameOrLinkOntoIt)
{
    for (const std::string call : {"rename", "link"}) {
        SCOPED_TRACE(call);
        FuseFolder fuse("testfs-after", {.log = true, .links = true, .linkInos = true, .placeAfter = "/target"});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const std::string mine = fuse / "mine", target = fuse / "target";
        gavex_test::WriteFileString(mine, "mine");
        const int fd = ::open(mine.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat moved {};
        ASSERT_EQ(::fstat(fd, &moved), 0) << std::strerror(errno);
        ::close(fd);
        const int r = call == "link" ? ::link(mine.c_str(), target.c_str()) : ::rename(mine.c_str(), target.c_str());
        ASSERT_EQ(r, 0) << std::strerror(errno);
        EXPECT_EQ(gavex_test::ReadFileString(target), "replaced by another writer\n");
        // Another file's number, the replacing file's own rather than the
        // one the link gave the name.
        const ino_t shown = Inode(target);
        EXPECT_NE(shown, moved.st_ino);
        EXPECT_EQ(shown, Inode(fuse.backing() + "/target"));
        // Once only.
        gavex_test::WriteFileString(mine, "mine again");
        ASSERT_EQ(::rename(mine.c_str(), target.c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(gavex_test::ReadFileString(target), "mine again");
        const std::vector<std::string> calls = fuse.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "replaced /target"), 1) << gavex_test::Listed(calls);
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& line) { return line.rfind("replaced ", 0) == 0; }),
                  1)
            << gavex_test::Listed(calls);
    }
}

TEST(TestFileSystem, ARenameOntoAMatchingNameOrAFoldersFlushFails)
{
    {
        FuseFolder fuse("testfs-rename", {.failOn = "rename", .failErrno = EIO, .failMatch = "/final$"});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        gavex_test::WriteFileString(fuse / "final.tmp", "x");
        EXPECT_EQ(::rename((fuse / "final.tmp").c_str(), (fuse / "final").c_str()) == 0 ? 0 : errno, EIO);
        EXPECT_EQ(::rename((fuse / "final.tmp").c_str(), (fuse / "other").c_str()) == 0 ? 0 : errno, 0);
    }
    FuseFolder fuse("testfs-fsyncdir", {.failOn = "fsyncdir", .failErrno = EIO, .failMatch = "/bad$"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    for (const char* name : {"bad", "good"}) {
        ASSERT_TRUE(fsys::create_directory(fuse / name));
        const int fd = ::open((fuse / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fsync(fd) == 0 ? 0 : errno, std::string(name) == "bad" ? EIO : 0) << name;
        ::close(fd);
    }
}

TEST(TestFileSystem, NamesFailTheirStatOnceTheFaultWasInjected)
{
    FuseFolder fuse("testfs-then-fail-stat",
                    {.failOn = "rename", .failErrno = EIO, .failMatch = "/b$", .thenFailStat = "/a$"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    for (const char* name : {"a", "a.tmp", "x", "y"})
        gavex_test::WriteFileString(fuse / name, name);
    // Other renames inject nothing.
    ASSERT_EQ(::rename((fuse / "y").c_str(), (fuse / "c").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(StatErrno(fuse / "a"), 0);
    EXPECT_EQ(::rename((fuse / "x").c_str(), (fuse / "b").c_str()) == 0 ? 0 : errno, EIO);
    EXPECT_EQ(StatErrno(fuse / "a"), EIO);
    EXPECT_EQ(OpenErrno(fuse / "a", O_RDONLY), EIO);
    EXPECT_EQ(::access((fuse / "a").c_str(), R_OK) == 0 ? 0 : errno, EIO);
    // Names that do not end with the text, and the folder, still stat.
    for (const char* name : {"a.tmp", "x", "c", ""})
        EXPECT_EQ(StatErrno(fuse / name), 0) << name;
    EXPECT_EQ(gavex_test::ReadFileString(fuse / "a.tmp"), "a.tmp");
}

TEST(TestFileSystem, HeldWritesGoOnOnceTheFileAppears)
{
    FuseFolder fuse("testfs-hold", {.holdMatch = "held", .holdUntil = "go"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    gavex_test::WriteFileString(fuse / "free", "not held");
    std::chrono::steady_clock::time_point written, released;
    std::thread writer([&] {
        gavex_test::WriteFileString(fuse / "held", "bytes");
        written = std::chrono::steady_clock::now();
    });
    // The writer has created its file: its write waits.
    while (!fsys::exists(fuse.backing() + "/held"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    released = std::chrono::steady_clock::now();
    gavex_test::WriteFileString(fuse.backing() + "/go", "");
    writer.join();
    EXPECT_GE(written, released);
    EXPECT_EQ(gavex_test::ReadFileString(fuse.backing() + "/held"), "bytes");
}

TEST(TestFileSystem, AnExclusiveCreateOfAMatchingNameIsHeldUntilTheFileAppears)
{
    FuseFolder fuse("testfs-hold-create", {.log = true, .holdUntil = "go", .holdCreate = ".claim$"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const auto held = [&] {
        const std::vector<std::string> calls = fuse.Calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.rfind("held ", 0) == 0; });
    };
    // Not held: an exclusive create of another name, and a create of a
    // matching name that may open what is there.
    EXPECT_EQ(OpenErrno(fuse / "a.claim.tmp", O_WRONLY | O_CREAT | O_EXCL), 0);
    EXPECT_EQ(OpenErrno(fuse / "b.claim", O_WRONLY | O_CREAT), 0);
    EXPECT_EQ(held(), 0) << gavex_test::Listed(fuse.Calls());

    std::atomic<int> created{-2};  // the create's descriptor, -1 for an error; -2 until it returns
    std::atomic<bool> closed{false};
    std::thread writer([&] {
        const int fd = ::open((fuse / "c.claim").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd;
        if (fd >= 0)
            ::close(fd);
        closed = true;
    });
    EXPECT_TRUE(WaitFor([&] { return held() == 1; })) << gavex_test::Listed(fuse.Calls());
    // The create returned; its close waits while the empty claim stands,
    // as this mount and another of the folder see it.
    EXPECT_GE(created, 0) << "the held create failed";
    EXPECT_EQ(fsys::file_size(fuse / "c.claim"), 0u);
    EXPECT_EQ(OpenErrno(fuse / "c.claim", O_WRONLY | O_CREAT | O_EXCL), EEXIST);
    {
        FuseFolder other("testfs-hold-create-other", {.backing = fuse.backing()});
        EXPECT_TRUE(other.mounted()) << other.whyNot();
        if (other.mounted()) {
            EXPECT_EQ(fsys::file_size(other / "c.claim"), 0u);
        }
    }
    EXPECT_FALSE(closed);
    gavex_test::WriteFileString(fuse.backing() + "/go", "");
    writer.join();
    EXPECT_TRUE(closed);
    // Logged as a create first, then as held.
    const std::vector<std::string> calls = fuse.Calls();
    const auto at = [&](const std::string& line) { return std::find(calls.begin(), calls.end(), line) - calls.begin(); };
    EXPECT_LT(at("create /c.claim O_CREAT O_EXCL"), at("held /c.claim")) << gavex_test::Listed(calls);
}

TEST(TestFileSystem, TwoMountsOfOneFolderShareItsFilesButNotTheirLocks)
{
    FuseFolder one("testfs-share-a");
    if (!one.mounted())
        GTEST_SKIP() << one.whyNot();
    FuseFolder two("testfs-share-b", {.backing = one.backing()});
    ASSERT_TRUE(two.mounted()) << two.whyNot();
    gavex_test::WriteFileString(one / "file", "shared");
    EXPECT_EQ(gavex_test::ReadFileString(two / "file"), "shared");
    const int a = ::open((one / "file").c_str(), O_RDONLY | O_CLOEXEC);
    const int b = ::open((two / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(::flock(a, LOCK_EX | LOCK_NB), 0);
    // As two machines whose locks do not reach each other.
    EXPECT_EQ(::flock(b, LOCK_EX | LOCK_NB), 0);
    ::close(a);
    ::close(b);
}

}  // namespace
