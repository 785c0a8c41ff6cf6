// Exports run by other local users into a shared sticky folder (mode 1777,
// as /tmp or a shared drop folder). Any user may make a lock file there, and
// the host line it needs is public: the sweep for leftover temporaries obeys
// only the lock files of the user who runs the export, removes only the
// plain names they list (a NUL would cut the name short at the system call)
// and only that user's regular files. Otherwise a planted lock file would
// have the victim's own export, or root's, delete files the sticky bit kept
// from the planter. The exports run as programs of their own, as nobody
// through setpriv(1) or as root; the test needs root to make the users'
// files.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "export/ExportFiles.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fsys = std::filesystem;
using exporttest::Base;
using exporttest::Open;
using exporttest::ReadChannel;
using exporttest::TwoVolumeArchive;

const int64_t kHourMs = 3'600'000;

struct User {
    uid_t uid;
    gid_t gid;
    const char* name;
};
const User kRoot{0, 0, "root"};
const User kNobody{65534, 65534, "nobody"};
const User kDaemon{1, 1, "daemon"};

// The command line that runs `program` as `user`, with that user's ids only
// (no supplementary groups kept from root).
std::vector<std::string> AsUser(const User& user, const std::vector<std::string>& program)
{
    std::vector<std::string> args;
    if (user.uid != 0)
        args = {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                "--clear-groups"};
    args.insert(args.end(), program.begin(), program.end());
    return args;
}

// Lets other users reach a folder and read everything below it.
void OpenToOthers(const std::string& folder)
{
    const auto readable = [](const fsys::path& path) {
        const fsys::perms add = fsys::is_directory(path) ? fsys::perms::others_read | fsys::perms::others_exec
                                                          : fsys::perms::others_read;
        fsys::permissions(path, add, fsys::perm_options::add);
    };
    readable(folder);
    for (const auto& item : fsys::recursive_directory_iterator(folder))
        readable(item.path());
}

// A lock file of this machine naming these temporaries.
std::string LockFileText(const std::vector<std::string>& names)
{
    return exporttest::LockFileText(Storage::HostIdentity(), names);
}

// `before`, a NUL byte, then `after`: a name that a system call reads as
// `before` alone.
std::string WithNul(const std::string& before, const std::string& after)
{
    std::string name = before;
    name += '\0';
    return name + after;
}

// A file a case puts into the shared folder, with its bytes and its owner.
struct Planted {
    std::string name;
    std::string bytes;
    User owner;
};

// Makes the file `path` holding `bytes`, mode 0644, owned by `owner`; false
// when it cannot.
bool Plant(const std::string& path, const std::string& bytes, const User& owner)
{
    gavex_test::WriteFileString(path, bytes);
    return ::chown(path.c_str(), owner.uid, owner.gid) == 0 && ::chmod(path.c_str(), 0644) == 0 &&
           gavex_test::ReadFileString(path) == bytes;
}

// What daemon plants in the folder to have another user's export delete
// nobody's files, with this machine's host line: a lock file naming each of
// them followed by a NUL and the ending of a temporary of its token, and
// one naming nobody's file that merely carries its token.
std::vector<Planted> PlantedByDaemon()
{
    return {
        {".1-0.exporting",
         LockFileText({WithNul("notes.txt", ".1-0.exporting"), WithNul("Exported earlier.mkv", ".1-0.exporting")}),
         kDaemon},
        {".2024-12.exporting", LockFileText({"notes.2024-12.exporting"}), kDaemon},
        {"notes.txt", "nobody's notes", kNobody},
        {"Exported earlier.mkv", "nobody's earlier export", kNobody},
        {"notes.2024-12.exporting", "nobody's notes of December 2024", kNobody},
    };
}

TEST(ExportOtherUsers, AnExportRemovesOnlyWhatItsOwnUsersDeadExportLeft)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the users' files can be made only by root";
    if (!gavex_test::RunProgram(AsUser(kNobody, {"true"})))
        GTEST_SKIP() << "setpriv (util-linux) is missing or cannot run a program as nobody";
    ASSERT_FALSE(Storage::HostIdentity().empty());

    const struct Case {
        const char* name;
        User runner;                    // who runs the export
        std::vector<Planted> files;     // in the shared folder before the export
        std::vector<std::string> gone;  // those of them the export removes
    } cases[] = {
        {"nobody's export, daemon's planted lock files", kNobody, PlantedByDaemon(), {}},
        {"root's export, daemon's planted lock files", kRoot, PlantedByDaemon(), {}},
        // The dead exports' tokens carry process ids below 300, never an
        // export's own here: the kernel hands those out only as a process
        // namespace starts, never again once its ids have wrapped around.
        // Root's lock file names, beside root's temporary, a file of
        // nobody's and a name with a NUL (which is no temporary, though what
        // stands before the NUL is root's file): only the temporary goes.
        {"root's dead export",
         kRoot,
         {{".77-1.exporting",
           LockFileText({"Y.mkv.77-1.exporting", "Z.mkv.77-1.exporting", WithNul("root.txt", ".77-1.exporting")}),
           kRoot},
          {"Y.mkv.77-1.exporting", "half of root's export", kRoot},
          {"Z.mkv.77-1.exporting", "nobody's file that root's lock file names", kNobody},
          {"root.txt", "root's notes", kRoot}},
         {".77-1.exporting", "Y.mkv.77-1.exporting"}},
        {"nobody's dead export",
         kNobody,
         {{".88-4.exporting", LockFileText({"W.mkv.88-4.exporting"}), kNobody},
          {"W.mkv.88-4.exporting", "half of nobody's export", kNobody}},
         {".88-4.exporting", "W.mkv.88-4.exporting"}},
    };

    TwoVolumeArchive archive;
    OpenToOthers(archive.dir.path());
    auto source = Open(archive.first);
    ASSERT_TRUE(source);
    gavex_test::TempDir dir("export-other-users");
    fsys::permissions(dir.path(), fsys::perms::others_read | fsys::perms::others_exec, fsys::perm_options::add);
    const fsys::perms sticky = fsys::perms::all | fsys::perms::sticky_bit;
    // Each run's report goes where every user may write.
    const std::string reports = dir / "reports";
    fsys::create_directory(reports);
    fsys::permissions(reports, sticky);

    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", run by " + c.runner.name);
        const std::string tag = std::to_string(++round);
        const std::string shared = dir / ("shared-" + tag);
        fsys::create_directory(shared);
        fsys::permissions(shared, sticky);
        for (const Planted& file : c.files)
            ASSERT_TRUE(Plant(shared + "/" + file.name, file.bytes, file.owner)) << file.name;

        const std::string report = reports + "/" + tag;
        const pid_t pid = gavex_test::StartProgram(
            AsUser(c.runner, {GAVEX_TEST_TOOLS_DIR "/export_run", archive.first, shared, "1,2",
                              std::to_string(Base()), std::to_string(Base() + kHourMs), report}));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(gavex_test::WaitProgram(pid), 0) << gavex_test::ReadFileString(report);

        // The copy is whole, and the runner's: the export wrote its marker
        // into the shared folder itself, which it swept before.
        struct stat marker {};
        ASSERT_EQ(::lstat((shared + "/.volumes").c_str(), &marker), 0)
            << gavex_test::Listed(gavex_test::FolderNames(shared));
        EXPECT_EQ(marker.st_uid, c.runner.uid);
        auto copy = Open(shared);
        ASSERT_TRUE(copy);
        for (const char* channel : {"1", "2"}) {
            const std::vector<exporttest::FrameCopy> frames = ReadChannel(*copy, channel);
            EXPECT_FALSE(frames.empty()) << channel;
            EXPECT_TRUE(frames == ReadChannel(*source, channel)) << channel;
        }
        // What was there stays as it was, with its owner, but what the
        // runner's own dead export left.
        const std::vector<std::string> names = gavex_test::FolderNames(shared);
        for (const Planted& file : c.files) {
            const std::string path = shared + "/" + file.name;
            struct stat info {};
            const bool there = ::lstat(path.c_str(), &info) == 0;
            if (std::find(c.gone.begin(), c.gone.end(), file.name) != c.gone.end()) {
                EXPECT_FALSE(there) << file.name << " stayed:" << gavex_test::Listed(names);
                continue;
            }
            if (!there) {
                ADD_FAILURE() << file.name << " is gone:" << gavex_test::Listed(names);
                continue;
            }
            EXPECT_EQ(info.st_uid, file.owner.uid) << file.name;
            EXPECT_EQ(info.st_gid, file.owner.gid) << file.name;
            EXPECT_EQ(gavex_test::ReadFileString(path), file.bytes) << file.name;
        }
        // The export leaves no temporary or lock file of its own.
        for (const std::string& path : gavex_test::FilesBelow(shared)) {
            const std::string name = fsys::relative(path, shared).string();
            const bool planted = std::any_of(c.files.begin(), c.files.end(),
                                             [&](const Planted& file) { return file.name == name; });
            EXPECT_TRUE(planted || !name.ends_with(".exporting")) << name;
        }
    }
}

}  // namespace
