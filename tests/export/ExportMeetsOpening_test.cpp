// An archive export ending into a folder that the archive engine opens at
// that moment, as the player opens it: the opening reads the volume's day
// indexes and writes its fast index, or, for a new export folder with copies
// but no day index yet, rebuilds the hour indexes from the copies. Whichever
// comes first, the folder afterwards shows every channel each export put
// there, with all its pictures; and an export killed while it places its day
// indexes leaves no fast index that hides what it placed.
//
// The test drive holds the opening's write (or the export's placement) until
// the test lets it go; the opening is let go as soon as the export has ended
// or waits for it (an flock(2) waiter on the volume's archive folder).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NativeFixture.h"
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
using exporttest::Logged;
using exporttest::Open;
using exporttest::RunExport;
using exporttest::Task;
using exporttest::WaitFor;

const int64_t kHourMs = 3'600'000;
std::string VideoOf(const std::string& copy) { return copy + "/d1/VIDEO"; }
std::string FastIndexOf(const std::string& copy) { return VideoOf(copy) + "/INDEX/fastIndex.index"; }

// Lets the held opening go once the export running beside it has ended or
// waits for the volume's archive folder, and waits for both.
void ReleaseWhenTheExportEndsOrWaits(const gavex_test::FuseFolder& fuse, const std::atomic<bool>& ended,
                                     std::thread& opening, std::thread& exporting)
{
    EXPECT_TRUE(WaitFor([&] { return ended.load() || gavex_test::HasFlockWaiter(VideoOf(fuse / "out")); }));
    gavex_test::WriteFileString(fuse.backing() + "/go", "");
    opening.join();
    exporting.join();
}

// An export folder of cameras 1 and 2 without a fast index is opened; the
// opening has read the day indexes and is held writing its fast index when
// an export of camera 3 into the folder ends. The folder opened afterwards
// shows all three cameras, and so does the opening after it, which reads the
// fast index the one before wrote.
TEST(AnOpeningThatReadTheDayIndexes, LeavesNoFastIndexThatHidesAnExportEndedMeanwhile)
{
    const exporttest::HoursArchive archive;
    ASSERT_TRUE(archive.made) << "ffmpeg made no H.264 frames";
    gavex_test::FuseFolder fuse("export-meets-parse", {.holdMatch = "fastIndex.index.tmp", .holdUntil = "go"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const std::string out = fuse.backing() + "/out";
    auto source = Open(archive.root);
    ASSERT_TRUE(source);
    ExpectSuccess(RunExport(source, out, {Task({"1", "2"}, Base(), Base() + 2 * kHourMs)}).report);
    ASSERT_FALSE(fsys::exists(FastIndexOf(out))) << gavex_test::Listed(exporttest::Listing(out));

    boost::shared_ptr<Storage::IVindaraFileSystem> opened;
    std::thread opening([&] { opened = Open(fuse / "out"); });
    const bool held = WaitFor([&] { return !FilesNamed(VideoOf(out) + "/INDEX", "fastIndex.index.tmp").empty(); });
    EXPECT_TRUE(held) << gavex_test::Listed(exporttest::Listing(out));

    std::atomic<bool> ended{false};
    exporttest::ExportRun second;
    std::thread exporting([&] {
        second = RunExport(source, fuse / "out", {Task({"3"}, Base(), Base() + kHourMs)});
        ended = true;
    });
    ReleaseWhenTheExportEndsOrWaits(fuse, ended, opening, exporting);
    opened.reset();
    ExpectSuccess(second.report);

    ExpectChannelsOfSource(out, archive.root, {"1", "2", "3"});
    ASSERT_TRUE(fsys::exists(FastIndexOf(out))) << gavex_test::Listed(exporttest::Listing(out));
    ExpectChannelsOfSource(out, archive.root, {"1", "2", "3"});
}

// A batch of two tasks into a new folder: camera 1 over both hours, then
// camera 2 at 10:00. Once the first task is done the folder is opened; with
// copies but no day index it is rebuilt from them, and the rebuild is held
// writing an hour index while the batch goes on to its end. The folder
// opened afterwards shows both cameras with all their pictures.
TEST(AnOpeningThatRebuildsANewFolder, LeavesTheDayIndexOfABatchEndedMeanwhileWhole)
{
    const exporttest::HoursArchive archive;
    ASSERT_TRUE(archive.made) << "ffmpeg made no H.264 frames";
    // The export's own temporaries ("<index>.<token>.exporting") never match.
    gavex_test::FuseFolder fuse("export-meets-rebuild", {.holdMatch = ".idx.tmp", .holdUntil = "go"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const std::string out = fuse.backing() + "/out";
    auto source = Open(archive.root);
    ASSERT_TRUE(source);

    boost::shared_ptr<Storage::IVindaraFileSystem> opened;
    std::thread opening;
    std::atomic<bool> held{false}, ended{false};
    exporttest::ExportRun run;
    std::thread exporting([&] {
        run = RunExport(source, fuse / "out",
                        {Task({"1"}, Base(), Base() + 2 * kHourMs, 1), Task({"2"}, Base(), Base() + kHourMs, 2)}, -1,
                        [&](Storage::IPlayerExport&, int percent, const Storage::ExportTask& task) {
                            if (task.row != 1 || percent != 100 || opening.joinable())
                                return;
                            opening = std::thread([&] { opened = Open(fuse / "out"); });
                            held = WaitFor(
                                [&] { return !FilesNamed(VideoOf(out) + "/INDEX", ".idx.tmp").empty(); });
                        });
        ended = true;
    });
    // Until the rebuild is held, or the batch ended without it.
    const bool reached = WaitFor([&] { return held.load() || ended.load(); });
    if (!reached || !held.load()) {
        ADD_FAILURE() << "no rebuild was held once the first task was done\n"
                      << gavex_test::Listed(exporttest::Listing(out));
        gavex_test::WriteFileString(fuse.backing() + "/go", "");
        exporting.join();
        if (opening.joinable())
            opening.join();
        return;
    }
    ReleaseWhenTheExportEndsOrWaits(fuse, ended, opening, exporting);
    opened.reset();
    ExpectSuccess(run.report);

    ExpectChannelsOfSource(out, archive.root, {"1", "2"});
    ASSERT_TRUE(fsys::exists(FastIndexOf(out))) << gavex_test::Listed(exporttest::Listing(out));
    ExpectChannelsOfSource(out, archive.root, {"1", "2"});
}

// A folder holding cameras 1 and 2 at 10:00, opened once (so that it has a
// fast index), gets cameras 1 and 3 over both hours from an export in a
// process of its own, killed once it has placed the merged day index of
// 10:00 and is held claiming the new one of 11:00 (an empty file created
// exclusively, as on a drive that renames only plainly). No fast index
// stands then, and the folder opens with all three cameras: 10:00 from the
// placed day index, 11:00 read from its copies (an empty index is none).
TEST(AnExportKilledWhilePlacingItsDayIndexes, LeavesNoFastIndexThatHidesWhatItPlaced)
{
    const exporttest::HoursArchive archive;
    ASSERT_TRUE(archive.made) << "ffmpeg made no H.264 frames";
    const std::string placedFirst = "/INDEX/" + testsupport::LocalIndexName(Base()) + ".idx";
    const std::string heldClaim = "/out/d1/VIDEO/INDEX/" + testsupport::LocalIndexName(Base() + kHourMs) + ".idx";
    gavex_test::FuseFolder fuse("export-killed-placing",
                                {.log = true, .holdUntil = "go", .holdCreate = heldClaim + "$"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const std::string out = fuse.backing() + "/out";
    ExpectSuccess(RunExport(Open(archive.root), out, {Task({"1", "2"}, Base(), Base() + kHourMs)}).report);
    {
        auto opened = Open(out);
        ASSERT_TRUE(opened);
        EXPECT_EQ(exporttest::Channels(*opened), (std::vector<std::string>{"1", "2"}));
    }
    ASSERT_TRUE(fsys::exists(FastIndexOf(out))) << gavex_test::Listed(exporttest::Listing(out));
    const std::string earlierIndex = gavex_test::ReadFileString(VideoOf(out) + placedFirst);

    const pid_t pid = gavex_test::StartProgram({GAVEX_TEST_TOOLS_DIR "/export_run", archive.root, fuse / "out", "1,3",
                                                std::to_string(Base()), std::to_string(Base() + 2 * kHourMs),
                                                archive.dir / "killed"});
    ASSERT_GT(pid, 0);
    const bool held = WaitFor([&] { return Logged(fuse, "held ", heldClaim); });
    ::kill(pid, SIGKILL);
    gavex_test::WriteFileString(fuse.backing() + "/go", "");
    EXPECT_EQ(gavex_test::WaitProgram(pid), -1);
    ASSERT_TRUE(held) << gavex_test::Listed(fuse.Calls());
    // Killed after it placed the merged index of 10:00, before the claimed
    // one of 11:00 was renamed over its claim.
    EXPECT_NE(gavex_test::ReadFileString(VideoOf(out) + placedFirst), earlierIndex);
    struct stat claim {};
    ASSERT_EQ(::stat((fuse.backing() + heldClaim).c_str(), &claim), 0);
    EXPECT_EQ(claim.st_size, 0);

    EXPECT_FALSE(fsys::exists(FastIndexOf(out))) << gavex_test::Listed(exporttest::Listing(out));
    ExpectChannelsOfSource(out, archive.root, {"1", "2", "3"});
}

}  // namespace
