// Exports onto drives without RENAME_NOREPLACE, mounted as libfuse mounts
// its file systems by default (no use_ino: each name a node of its own to
// the kernel, attributes and names cached for a second) or reporting one
// link for every file as sshfs does: an export takes each final name by an
// empty file created exclusively and renames its file over that claim. An
// empty claim, standing while its export is held or left behind by a kill
// or a drive gone at the rename, is nothing to an export beside it or after
// it, nor to the player opening the folder: both exports end whole, the
// next export sweeps the dead one's leftovers, and every channel shows its
// pictures at their times.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "archive/files/ArchiveSettings.h"
#include "support/ArchiveTree.h"
#include "support/FuseFolder.h"
#include "support/LockWaiters.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fsys = std::filesystem;
using exporttest::Base;
using exporttest::ExpectChannelsOfSource;
using exporttest::ExpectSuccess;
using exporttest::FilesNamed;
using exporttest::Open;
using exporttest::RunExport;
using exporttest::Logged;
using exporttest::SettingsChannels;
using exporttest::Task;
using exporttest::TwoVolumeArchive;
using exporttest::WaitFor;

const int64_t kHourMs = 3'600'000;
// Drives that refuse RENAME_NOREPLACE as real FUSE drives do.
struct Drive {
    const char* name;
    gavex_test::FuseFolderOptions options;
};
const Drive kDrives[] = {
    {"libfuse's defaults, no hard links", {.attrTimeoutS = 1, .entryTimeoutS = 1, .noUseIno = true}},
    {"libfuse's defaults with hard links",
     {.attrTimeoutS = 1, .entryTimeoutS = 1, .links = true, .noUseIno = true}},
    {"hard links, one link reported (sshfs)",
     {.attrTimeoutS = 1, .entryTimeoutS = 1, .links = true, .noUseIno = true, .oneLink = true}},
    {"a share's caches of 30 s, no hard links", {.attrTimeoutS = 30, .entryTimeoutS = 30, .noUseIno = true}},
};

// The settings file of the first volume's copy, from the mount's root and
// on the backing folder.
const char kSettings[] = "/out/d1/VIDEO/Settings.xml";

// Two exports into one new folder. The first is held once it has claimed
// the settings file's name, so that an empty file stands there; then the
// second runs:
// - through the same mount (one machine): it waits for the first to place
//   its files and merges what the first placed, so that the folder holds
//   both exports' channels;
// - through a second mount of the same folder (another machine, whose locks
//   do not reach this one), exporting the same channels: it reads the empty
//   claim as no earlier settings and ends before the first goes on.
// Both end whole.
TEST(ExportsBesideAHeldClaim, BothEndWholeAndTheFolderHoldsEveryChannel)
{
    TwoVolumeArchive archive;
    const struct Case {
        const char* name;
        bool secondMount;
        std::vector<std::string> secondChannels;
        std::vector<std::string> channels;  // in the folder afterwards
    } cases[] = {
        {"one machine", false, {"3"}, {"1", "2", "3"}},
        {"two machines", true, {"1", "2"}, {"1", "2"}},
    };
    for (const Drive& d : kDrives) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + ", " + c.name);
            gavex_test::FuseFolderOptions options = d.options;
            options.log = true;
            options.holdCreate = std::string(kSettings) + "$";
            options.holdUntil = "go";
            gavex_test::FuseFolder fuse("export-held-claim", options);
            if (!fuse.mounted())
                GTEST_SKIP() << fuse.whyNot();
            std::unique_ptr<gavex_test::FuseFolder> other;
            if (c.secondMount) {
                gavex_test::FuseFolderOptions second = d.options;
                second.log = true;
                second.backing = fuse.backing();
                other = std::make_unique<gavex_test::FuseFolder>("export-held-claim-other", second);
                ASSERT_TRUE(other->mounted()) << other->whyNot();
            }
            auto firstSource = Open(archive.first);
            auto secondSource = Open(archive.first);
            exporttest::ExportRun first, second;
            std::thread one(
                [&] { first = RunExport(firstSource, fuse / "out", {Task({"1", "2"}, Base(), Base() + kHourMs)}); });
            const bool held = WaitFor([&] { return Logged(fuse, "held ", kSettings); });
            EXPECT_TRUE(held) << gavex_test::Listed(fuse.Calls());
            struct stat claim {};
            EXPECT_TRUE(::stat((fuse.backing() + kSettings).c_str(), &claim) == 0 && claim.st_size == 0);
            const gavex_test::FuseFolder& secondFuse = other ? *other : fuse;
            std::thread two([&] {
                second = RunExport(secondSource, secondFuse / "out",
                                   {Task(c.secondChannels, Base(), Base() + kHourMs)});
            });
            if (c.secondMount) {
                two.join();
                EXPECT_TRUE(Logged(*other, "create " + std::string(kSettings) + ".", ".exporting O_CREAT O_EXCL"))
                    << gavex_test::Listed(other->Calls());
            } else {
                EXPECT_TRUE(WaitFor([&] { return gavex_test::HasFlockWaiter(fuse / "out"); }));
            }
            gavex_test::WriteFileString(fuse.backing() + "/go", "");
            one.join();
            if (!c.secondMount)
                two.join();
            ExpectSuccess(first.report);
            ExpectSuccess(second.report);
            const std::string out = fuse.backing() + "/out";
            ExpectChannelsOfSource(out, archive.first, c.channels);
            std::vector<int32_t> ids;
            for (const std::string& channel : c.channels)
                ids.push_back(std::stoi(channel));
            EXPECT_EQ(SettingsChannels(fuse.backing() + kSettings), ids);
            EXPECT_TRUE(FilesNamed(out, ".exporting").empty()) << gavex_test::Listed(FilesNamed(out, ".exporting"));
            fsys::remove(fuse.backing() + "/go");
        }
    }
}

// Runs the export tool (a windowless export in a process of its own) of
// channels 1 and 2 into `destination` until the file system logs that it
// holds the claim of a name ending with `claimed`, then kills it.
void KillExportAtItsClaim(const gavex_test::FuseFolder& fuse, const TwoVolumeArchive& archive,
                          const std::string& destination, const std::string& claimed)
{
    const pid_t pid =
        gavex_test::StartProgram({GAVEX_TEST_TOOLS_DIR "/export_run", archive.first, destination, "1,2",
                                  std::to_string(Base()), std::to_string(Base() + kHourMs), archive.dir / "killed"});
    ASSERT_GT(pid, 0);
    const bool held = WaitFor([&] { return Logged(fuse, "held ", claimed); });
    ::kill(pid, SIGKILL);
    gavex_test::WriteFileString(fuse.backing() + "/go", "");
    EXPECT_EQ(gavex_test::WaitProgram(pid), -1);
    ASSERT_TRUE(held) << gavex_test::Listed(fuse.Calls());
}

// The settings file's claim stays where its export was killed, or where the
// drive went away at the rename over it (ENOTCONN, EIO: nothing in the
// volume's folder can be looked at any more, so the claim, the day index
// and the copies cannot be told to be the export's own, and are kept).
// The next export into the folder, once the drive is back, ends with 0,
// sweeps what a killed export left there, and the folder opens with every
// channel exported into it, each with the source's pictures.
TEST(AClaimLeftBehind, TheNextExportEndsWholeAndSweepsTheDeadOnesLeftovers)
{
    TwoVolumeArchive archive;
    const struct Case {
        const char* name;
        int dropped;  // the rename's errno where the drive went away; 0: killed
    } cases[] = {{"killed", 0}, {"not connected", ENOTCONN}, {"input/output error", EIO}};
    for (const Drive& d : kDrives) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + ", " + c.name);
            gavex_test::TempDir backing{"export-claim-left"};
            {
                gavex_test::FuseFolderOptions options = d.options;
                options.log = true;
                options.backing = backing.path();
                if (c.dropped == 0) {
                    options.holdCreate = std::string(kSettings) + "$";
                    options.holdUntil = "go";
                } else {
                    // A drive gone answers every look at the name itself
                    // (no cached attributes of it).
                    options.attrTimeoutS = options.entryTimeoutS = 0;
                    options.failOn = "rename";
                    options.failErrno = c.dropped;
                    options.failMatch = std::string(kSettings) + "$";
                    options.thenFailStat = "/out/d1/VIDEO/";
                }
                gavex_test::FuseFolder fuse("export-claim-left", options);
                if (!fuse.mounted())
                    GTEST_SKIP() << fuse.whyNot();
                if (c.dropped == 0) {
                    KillExportAtItsClaim(fuse, archive, fuse / "out", kSettings);
                    EXPECT_FALSE(FilesNamed(backing / "out/d1/VIDEO", ".exporting").empty())
                        << gavex_test::Listed(gavex_test::FilesBelow(backing / "out"));
                } else {
                    // In a process of its own, as the killed one: what an
                    // export of this process left is never swept by it.
                    const std::string result = archive.dir / "dropped.txt";
                    const pid_t pid = gavex_test::StartProgram(
                        {GAVEX_TEST_TOOLS_DIR "/export_run", archive.first, fuse / "out", "1,2",
                         std::to_string(Base()), std::to_string(Base() + kHourMs), result});
                    ASSERT_GT(pid, 0);
                    EXPECT_EQ(gavex_test::WaitProgram(pid), c.dropped);
                    EXPECT_EQ(gavex_test::ReadFileString(result).rfind("4 " + std::to_string(c.dropped) + " ", 0),
                              0u)
                        << gavex_test::ReadFileString(result);
                }
            }
            struct stat claim {};
            ASSERT_EQ(::stat((backing.path() + kSettings).c_str(), &claim), 0)
                << gavex_test::Listed(gavex_test::FilesBelow(backing / "out"));
            EXPECT_EQ(claim.st_size, 0);

            gavex_test::FuseFolderOptions back = d.options;
            back.backing = backing.path();
            gavex_test::FuseFolder fuse("export-claim-next", back);
            ASSERT_TRUE(fuse.mounted()) << fuse.whyNot();
            ExpectSuccess(
                RunExport(Open(archive.first), fuse / "out", {Task({"3"}, Base(), Base() + kHourMs)}).report);
            EXPECT_TRUE(FilesNamed(backing / "out", ".exporting").empty())
                << gavex_test::Listed(FilesNamed(backing / "out", ".exporting"));
            ExpectChannelsOfSource(backing / "out", archive.first, {"1", "2", "3"});
        }
    }
}

// A claim left by a kill, of a copy (an empty file under the copy's final
// name, no day index yet) or of the day index (an empty index beside the
// placed copies). The volume opened in the player shows what it holds: no
// recording for an empty copy, every placed copy where the index is empty
// (an empty index is none: the hour is read from its files). The same export
// run again ends with 0, and every channel shows the source's pictures at
// their times.
TEST(AClaimLeftBehind, TheFolderShowsWhatItHoldsAndTheExportRunAgainEndsWhole)
{
    TwoVolumeArchive archive;
    const struct Case {
        const char* name;
        std::string claimed;            // the name whose claim is left, from the volume's VIDEO folder
        std::vector<std::string> shown;  // the channels the volume shows once opened
    } cases[] = {
        {"a copy", "/" + testsupport::LocalHourFolder(Base()) + "/10._01", {}},
        {"the day index", "/INDEX/" + testsupport::LocalIndexName(Base()) + ".idx", {"1", "2"}},
    };
    for (const Drive& d : kDrives) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + ", " + c.name);
            gavex_test::FuseFolderOptions options = d.options;
            options.log = true;
            options.holdCreate = c.claimed + "$";
            options.holdUntil = "go";
            gavex_test::FuseFolder fuse("export-claim-open", options);
            if (!fuse.mounted())
                GTEST_SKIP() << fuse.whyNot();
            KillExportAtItsClaim(fuse, archive, fuse / "out", c.claimed);
            const std::string out = fuse.backing() + "/out";
            struct stat claim {};
            ASSERT_EQ(::stat((out + "/d1/VIDEO" + c.claimed).c_str(), &claim), 0)
                << gavex_test::Listed(gavex_test::FilesBelow(out));
            EXPECT_EQ(claim.st_size, 0);

            // The volume's folder, as a user opens it: it holds VIDEO.
            if (c.shown.empty()) {
                auto opened = Open(fuse / "out/d1");
                ASSERT_TRUE(opened);
                EXPECT_TRUE(exporttest::Channels(*opened).empty());
            } else {
                ExpectChannelsOfSource(fuse / "out/d1", archive.first, c.shown);
            }

            ExpectSuccess(
                RunExport(Open(archive.first), fuse / "out", {Task({"1", "2"}, Base(), Base() + kHourMs)}).report);
            EXPECT_TRUE(FilesNamed(out, ".exporting").empty()) << gavex_test::Listed(FilesNamed(out, ".exporting"));
            ExpectChannelsOfSource(out, archive.first, {"1", "2"});
            fsys::remove(fuse.backing() + "/go");
        }
    }
}

// The settings file an earlier export left at the destination: an empty one
// (a claim) is none, and the export ends whole with the channels it copied;
// one that cannot be parsed fails the export with a reason that names the
// file and what is wrong with it, and stays as it was.
TEST(EarlierSettingsAtTheDestination, AnEmptyOneIsNoneADamagedOneIsNamed)
{
    TwoVolumeArchive archive;
    const struct Case {
        const char* name;
        std::string bytes;
        bool fails;
    } cases[] = {
        {"empty", "", false},
        {"cut short", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<boost_serialization", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gavex_test::TempDir dir{"export-earlier-settings"};
        const std::string out = dir / "out", settings = out + "/d1/VIDEO/Settings.xml";
        fsys::create_directories(out + "/d1/VIDEO");
        gavex_test::WriteFileString(settings, c.bytes);
        const exporttest::ExportRun run =
            RunExport(Open(archive.first), out, {Task({"1", "2"}, Base(), Base() + kHourMs)});
        if (!c.fails) {
            ExpectSuccess(run.report);
            ExpectChannelsOfSource(out, archive.first, {"1", "2"});
            EXPECT_EQ(SettingsChannels(settings), (std::vector<int32_t>{1, 2}));
            continue;
        }
        EXPECT_EQ(run.report.code, 1359) << run.report.reason;
        EXPECT_NE(run.report.reason.find(settings), std::string::npos) << run.report.reason;
        EXPECT_NE(run.report.reason.find("damaged"), std::string::npos) << run.report.reason;
        EXPECT_EQ(gavex_test::ReadFileString(settings), c.bytes);
    }
}

}  // namespace
