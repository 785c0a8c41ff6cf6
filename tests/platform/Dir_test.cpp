#include "platform/Dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FuseFolder.h"
#include "support/TempDir.h"

using namespace platform;

namespace {

TEST(Paths, JoinAndSplitWithSlashes) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    } cases[] = {
        {"/data", "VIDEO", "/data/VIDEO"},
        {"/data/", "VIDEO", "/data/VIDEO"},
        {"/data/", "/VIDEO", "/data/VIDEO"},
        {"", "VIDEO", "VIDEO"},
        {"/data", "", "/data"},
        {"Mixed Case", "05-03-22 14", "Mixed Case/05-03-22 14"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(FileNamePart("/a/b/C.txt"), "C.txt");
    EXPECT_EQ(FileNamePart("/a/b/"), "b");
    EXPECT_EQ(FileNamePart("name"), "name");
    EXPECT_EQ(ParentPath("/a/b/C.txt"), "/a/b");
    EXPECT_EQ(ParentPath("/a"), "/");
    EXPECT_EQ(ParentPath("name"), "");
    std::string longPath(1000, 'x');
    EXPECT_EQ(JoinPath(longPath, longPath).size(), 2001u);  // no length limit
}

TEST(Paths, WindowsNameOrder) {
    // Upper-cased comparison puts '_' after the letters; names equal without
    // case are ordered by their bytes.
    EXPECT_LT(CompareNamesWindowsOrder("A", "a"), 0);
    EXPECT_LT(CompareNamesWindowsOrder("a", "B"), 0);
    EXPECT_LT(CompareNamesWindowsOrder("Z10", "z2"), 0);
    EXPECT_LT(CompareNamesWindowsOrder("z2", "_x"), 0);
    EXPECT_LT(CompareNamesWindowsOrder("_x", "\xC3\xA4"), 0);  // U+00E4 upper-cases to U+00C4
    EXPECT_EQ(CompareNamesWindowsOrder("same", "same"), 0);
    EXPECT_TRUE(EqualsNoCase("\xC3\xA4rger", "\xC3\x84RGER"));
    EXPECT_FALSE(EqualsNoCase("video", "videos"));
}

TEST(Dir, ListsEntriesSortedAndFindsChildrenWithoutCase) {
    gavex_test::TempDir dir{"platform"};
    for (const char* name : {"b", "A", "a", "_x", "z2", "\xC3\xA4"}) std::ofstream(dir / name) << "12345";
    ASSERT_TRUE(CreateDirectories(dir / "Z10/deeper/still"));
    bool ok = false;
    std::vector<DirEntry> entries = ListDirectory(dir.path(), &ok);
    ASSERT_TRUE(ok);
    std::vector<std::string> names;
    for (const DirEntry& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "Z10", "z2", "_x", "\xC3\xA4"}));
    EXPECT_TRUE(entries[3].isDirectory);
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_GT(entries[0].modifiedUnixMs, 0);

    EXPECT_EQ(FindChildNoCase(dir.path(), "z10"), "Z10");
    EXPECT_EQ(FindChildNoCase(dir.path(), "a"), "a");   // exact match first
    EXPECT_EQ(FindChildNoCase(dir.path(), "B"), "b");
    EXPECT_EQ(FindChildNoCase(dir.path(), "\xC3\x84"), "\xC3\xA4");
    EXPECT_EQ(FindChildNoCase(dir.path(), "missing"), std::nullopt);
    EXPECT_EQ(FindChildNoCase(dir / "nowhere", "x"), std::nullopt);

    ListDirectory(dir / "nowhere", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(IsDirectory(dir / "Z10/deeper"));
    EXPECT_TRUE(PathExists(dir / "b"));
    EXPECT_FALSE(IsDirectory(dir / "b"));
    EXPECT_FALSE(CreateDirectories(dir / "b/sub"));  // a file is in the way
}

// A folder listed through its open descriptor lists as by its path, and the
// descriptor stays usable (its files are then opened by name in it).
TEST(Dir, ListingAnOpenFolderKeepsItOpen) {
    gavex_test::TempDir dir{"platform"};
    for (const char* name : {"b", "A", "a"}) std::ofstream(dir / name) << "12345";
    ASSERT_TRUE(CreateDirectories(dir / "Z10"));
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool ok = false;
    const std::vector<DirEntry> at = ListDirectoryAt(fd, &ok);
    ASSERT_TRUE(ok);
    const std::vector<DirEntry> byPath = ListDirectory(dir.path());
    ASSERT_EQ(at.size(), byPath.size());
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(at[i].name, byPath[i].name);
        EXPECT_EQ(at[i].isDirectory, byPath[i].isDirectory);
        EXPECT_EQ(at[i].size, byPath[i].size);
        EXPECT_EQ(at[i].modifiedUnixMs, byPath[i].modifiedUnixMs);
    }
    const int file = ::openat(fd, "b", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0) << "the descriptor was closed by the listing";
    if (file >= 0) ::close(file);
    EXPECT_EQ(ListDirectoryAt(fd).size(), at.size()) << "a second listing starts again";
    ::close(fd);
    ListDirectoryAt(-1, &ok);
    EXPECT_FALSE(ok);
}

// A listing that fails partway (the test drive fails every listing of the
// folder after its first two names) gives the entries it read, in order,
// with their kinds and sizes, and says it is not whole, by path as through
// an open folder; a folder it never reached nothing of lists whole.
TEST(Dir, AListingCutShortGivesWhatItReadAndSaysSo) {
    gavex_test::FuseFolder drive("platform-cut-listing",
                                 {.failOn = "readdir", .failErrno = EIO, .failMatch = "/cut$", .failAfter = 2});
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(CreateDirectories(drive.backing() + "/cut/a"));
    for (const char* name : {"d", "b", "c"}) std::ofstream(drive.backing() + "/cut/" + name) << "12345";
    ASSERT_TRUE(CreateDirectories(drive.backing() + "/whole"));
    std::ofstream(drive.backing() + "/whole/x") << "x";
    const auto names = [](const std::vector<DirEntry>& entries) {
        std::vector<std::string> out;
        for (const DirEntry& e : entries) out.push_back(e.name + (e.isDirectory ? "/" : ":" + std::to_string(e.size)));
        return out;
    };
    const std::vector<std::string> read{"a/", "b:5"};
    bool ok = true;
    EXPECT_EQ(names(ListDirectory(drive / "cut", &ok)), read);
    EXPECT_FALSE(ok);
    const int fd = ::open((drive / "cut").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ok = true;
    EXPECT_EQ(names(ListDirectoryAt(fd, &ok)), read);
    EXPECT_FALSE(ok);
    ::close(fd);
    EXPECT_EQ(FindChildNoCase(drive / "cut", "B"), "b");
    EXPECT_EQ(names(ListDirectory(drive / "whole", &ok)), std::vector<std::string>{"x:1"});
    EXPECT_TRUE(ok);
}

// The listing carries each file's creation time where the file system keeps
// one (0 where it does not), so callers need not ask for it file by file.
TEST(Dir, ListingCarriesCreationTimes) {
    gavex_test::TempDir dir{"platform"};
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const int64_t before = now() - 1000;  // file system clocks tick coarsely
    std::ofstream(dir / "made") << "x";
    const int64_t after = now() + 1000;
    const std::vector<DirEntry> entries = ListDirectory(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    if (entries[0].createdUnixMs == 0) GTEST_SKIP() << "the file system keeps no creation time";
    EXPECT_GE(entries[0].createdUnixMs, before);
    EXPECT_LE(entries[0].createdUnixMs, after);
    EXPECT_LE(entries[0].createdUnixMs, entries[0].modifiedUnixMs);
}

}  // namespace
