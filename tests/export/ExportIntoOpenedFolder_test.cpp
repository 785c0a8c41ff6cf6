// Archive exports into a folder the archive engine has opened, as the player
// opens it: the opening writes the volume's fast index (the hours each camera
// held then), which the next opening trusts over the day indexes. An export
// that adds cameras, hours or days there leaves none that omits them, whether
// the folder was opened before it or while it copied, and whether it ends
// whole, its batch fails after its day index is in place, or a later task of
// its batch fails after the finished ones.

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "support/FuseFolder.h"
#include "support/TempDir.h"

namespace {

namespace fsys = std::filesystem;
using exporttest::Base;
using exporttest::Open;
using exporttest::RunExport;
using exporttest::Task;

const int64_t kHourMs = 3'600'000;

std::string FastIndexOf(const std::string& copy) { return copy + "/d1/VIDEO/INDEX/fastIndex.index"; }

// Opens the copy as the player does; it writes the fast index of what the
// copy holds now.
void OpenAndExpectFastIndex(const std::string& copy, const std::vector<std::string>& channels)
{
    auto fs = Open(copy);
    ASSERT_TRUE(fs);
    EXPECT_EQ(exporttest::Channels(*fs), channels);
    EXPECT_TRUE(fsys::exists(FastIndexOf(copy))) << gavex_test::Listed(exporttest::Listing(copy));
}

TEST(ExportIntoAnOpenedFolder, TheFolderShowsEveryCameraHourAndDayAdded)
{
    const exporttest::HoursArchive archive(true);
    ASSERT_TRUE(archive.made) << "ffmpeg made no H.264 frames";
    const struct Case {
        const char* name;
        bool openedBetween;       // after the first export and after the second
        bool openedWhileCopying;  // while the last batch's last task copies
        // The second's settings file cannot be renamed in, after its day
        // index replaced the earlier one: its copy stays, named by it.
        bool secondFailsAtItsEnd;
        // A third task of the last batch finds nothing: the batch fails once
        // the two before it are finished.
        bool lastFindsNothingAtItsEnd;
    } cases[] = {
        {"never opened", false, false, false, false},
        {"opened after each export", true, false, false, false},
        {"opened while the last batch copies", false, true, false, false},
        {"opened after each export and while the last copies", true, true, false, false},
        {"opened after each export, the second fails at its end", true, false, true, false},
        {"opened after each export, the last batch's third task finds nothing", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<gavex_test::FuseFolder> fuse;
        gavex_test::TempDir here("export-opened-copy");
        std::string copy = here / "out", secondInto = copy;
        if (c.secondFailsAtItsEnd) {
            fuse = std::make_unique<gavex_test::FuseFolder>(
                "export-opened-failing", gavex_test::FuseFolderOptions{
                                             .failOn = "rename", .failErrno = EIO, .failMatch = "/VIDEO/Settings.xml$"});
            if (!fuse->mounted())
                GTEST_SKIP() << fuse->whyNot();
            copy = fuse->backing() + "/out";
            secondInto = *fuse / "out";
        }
        auto source = Open(archive.root);
        ASSERT_TRUE(source);

        exporttest::ExpectSuccess(RunExport(source, copy, {Task({"1", "2"}, Base(), Base() + kHourMs)}).report);
        if (c.openedBetween)
            OpenAndExpectFastIndex(copy, {"1", "2"});
        const exporttest::ExportRun second = RunExport(source, secondInto, {Task({"3"}, Base(), Base() + kHourMs)});
        if (c.secondFailsAtItsEnd) {
            EXPECT_EQ(second.report.kind, 4) << second.report.reason;
            EXPECT_EQ(second.report.code, EIO) << second.report.reason;
            EXPECT_TRUE(second.report.undoneRows.empty());
        } else {
            exporttest::ExpectSuccess(second.report);
        }
        if (c.openedBetween)
            OpenAndExpectFastIndex(copy, {"1", "2", "3"});

        // Another hour of camera 1 and another day of camera 2, in one batch.
        std::vector<Storage::ExportTask> last = {Task({"1"}, Base() + kHourMs, Base() + 2 * kHourMs, 1),
                                                 Task({"2"}, archive.nextDay, archive.nextDay + kHourMs, 2)};
        if (c.lastFindsNothingAtItsEnd)
            last.push_back(Task({"3"}, archive.nextDay, archive.nextDay + kHourMs, 3));
        const exporttest::ExportRun run =
            RunExport(source, copy, last, -1, [&](Storage::IPlayerExport&, int percent, const Storage::ExportTask& task) {
                if (c.openedWhileCopying && task.row == 2 && percent == 100)
                    OpenAndExpectFastIndex(copy, {"1", "2", "3"});
            });
        if (c.lastFindsNothingAtItsEnd) {
            EXPECT_EQ(run.report.kind, 6) << run.report.reason;
            EXPECT_EQ(run.report.code, 1168) << run.report.reason;
            EXPECT_TRUE(run.report.undoneRows.empty());
        } else {
            exporttest::ExpectSuccess(run.report);
        }
        exporttest::ExpectChannelsOfSource(copy, archive.root, {"1", "2", "3"});
        // Opened again, from the fast index it wrote the first time.
        ASSERT_TRUE(fsys::exists(FastIndexOf(copy)));
        exporttest::ExpectChannelsOfSource(copy, archive.root, {"1", "2", "3"});
    }
}

}  // namespace
