// Exports into destination folders that are not as a local disk's are, on
// the test FUSE file system: a drop box (writable, not listable) takes a
// whole export; temporaries left by an export that died are cleared, but
// never one that a running export holds under its lock, nor any where locks
// or the listing are refused; two exports making one new folder at once
// keep each other's files when one fails; an export that fails after its
// copies were placed takes them away again and leaves the earlier export's
// files; and an earlier export's settings file that cannot be read fails
// the export with the system's error.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFileExport.h"
#include "NativeFixture.h"
#include "archive/files/ArchiveSettings.h"
#include "support/ArchiveTree.h"
#include "support/FuseFolder.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
using exporttest::Base;
using exporttest::Listing;
using exporttest::Open;
using exporttest::RunExport;
using exporttest::Task;
using exporttest::TwoVolumeArchive;

const int64_t kHourMs = 3'600'000;

std::string Hour() { return testsupport::LocalHourFolder(Base()); }

// The listing of an archive copy of the first volume's hour holding these
// video files, with its marker, day index and settings.
std::vector<std::string> CopyListing(const std::vector<std::string>& videoFiles)
{
    std::vector<std::string> names = {".volumes", "d1/", "d1/VIDEO/", "d1/VIDEO/" + Hour() + "/", "d1/VIDEO/INDEX/",
                                      "d1/VIDEO/INDEX/" + testsupport::LocalIndexName(Base()) + ".idx",
                                      "d1/VIDEO/Settings.xml"};
    for (const std::string& file : videoFiles)
        names.push_back("d1/VIDEO/" + Hour() + "/" + file);
    std::sort(names.begin(), names.end());
    return names;
}

// The copies in `folder` hold the source's bytes.
void ExpectCopiesOfSource(const std::string& folder, const TwoVolumeArchive& archive,
                          const std::vector<std::string>& videoFiles)
{
    for (const std::string& file : videoFiles) {
        const std::string day = "/VIDEO/" + Hour() + "/" + file;
        const std::vector<uint8_t> copy = gavex_test::ReadFileBytes(folder + "/d1" + day);
        const std::vector<uint8_t> source = gavex_test::ReadFileBytes(archive.first + day);
        EXPECT_TRUE(copy == source) << file << ": " << copy.size() << " bytes of " << source.size();
    }
}

// None when the file is not there.
std::vector<int32_t> SettingsChannels(const std::string& path)
{
    if (!fsys::exists(path))
        return {};
    Settings settings;
    settings.Load(path);
    return settings.GetChannelIds();
}

// Files below a folder whose path holds `text`.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& file : gavex_test::FilesBelow(folder))
        if (file.find(text, folder.size()) != std::string::npos)
            found.push_back(file);
    return found;
}

void ExpectSuccess(const Storage::ExportError& report)
{
    EXPECT_EQ(report.kind, 0) << report.reason;
    EXPECT_EQ(report.code, 0) << report.reason;
}

// A numbered recording for the media-file exports: 5 s at 25 pictures a
// second, a key frame every 2 s.
class MediaFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<gavex_test::TempDir>("export-folder-faults");
        s_made = testsupport::MakeNumberedVideo(*s_dir / "Cam 2019-03-04 03-06-00_000.mkv", 125, 25,
                                                {"-c:v", "libx264", "-bf", "2", "-g", "50", "-preset", "ultrafast",
                                                 "-x264-params", "scenecut=0"});
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override { ASSERT_TRUE(s_made) << "the source cannot be made"; }

    // The window [1 s, 3 s) of the recording into `destination`.
    static Storage::ExportError ExportMedia(const std::string& destination)
    {
        const std::vector<MediaFileRecord> records =
            testsupport::RecordsOfFile(*s_dir / "Cam 2019-03-04 03-06-00_000.mkv");
        if (records.empty())
            return {.kind = -1, .reason = "the recording does not open"};
        return exporttest::ExportChannel(records, records.front().start + 1000, records.front().start + 3000,
                                         destination);
    }

    // The one media file in `folder` holds the pictures from the key frame
    // at 0 s on, one after another, to the window's end.
    static void ExpectOneWholeMediaFile(const std::string& folder)
    {
        const std::vector<std::string> files = gavex_test::FilesBelow(folder);
        ASSERT_EQ(files.size(), 1u) << gavex_test::Listed(files);
        EXPECT_EQ(fsys::path(files.front()).extension(), ".mkv") << files.front();
        const std::vector<testsupport::NumberedPicture> pictures = testsupport::DecodeNumberedPictures(files.front());
        ASSERT_FALSE(pictures.empty()) << files.front() << " does not open";
        for (size_t k = 0; k < pictures.size(); ++k)
            ASSERT_EQ(pictures[k].number, static_cast<int>(k)) << "picture " << k;
        EXPECT_GE(pictures.back().number, 74);
    }

    static std::unique_ptr<gavex_test::TempDir> s_dir;
    static bool s_made;
    testsupport::UtcZone m_zone;
    gavex_test::TempDir m_dir{"export-folder-faults-out"};
};

std::unique_ptr<gavex_test::TempDir> MediaFixture::s_dir;
bool MediaFixture::s_made = false;

// --- a drop box ------------------------------------------------------------------

// A folder others may write into but not list (mode 1733, a shared inbox):
// opening it fails with EACCES, also to flush it. The exports land whole.
using DropBox = MediaFixture;

TEST_F(DropBox, MediaAndArchiveExportsLandWhole)
{
    gavex_test::FuseFolder fuse("export-dropbox", {.failOn = "opendir", .failErrno = EACCES, .failMatch = "/drop$"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    fsys::create_directories(fuse.backing() + "/media/drop");
    fsys::create_directories(fuse.backing() + "/archive/drop");
    {
        SCOPED_TRACE("media file");
        ExpectSuccess(ExportMedia(fuse / "media/drop"));
        ExpectOneWholeMediaFile(fuse.backing() + "/media/drop");
    }
    {
        SCOPED_TRACE("archive");
        TwoVolumeArchive archive;
        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "archive/drop", {Task({"1", "2"}, Base(), Base() + kHourMs)});
        ExpectSuccess(run.report);
        const std::string copy = fuse.backing() + "/archive/drop";
        EXPECT_EQ(Listing(copy), CopyListing({"10._01", "11._02"}));
        ExpectCopiesOfSource(copy, archive, {"10._01", "11._02"});
        EXPECT_EQ(SettingsChannels(copy + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1, 2}));
    }
}

// --- temporaries left behind ------------------------------------------------------

// A file held under an exclusive flock(2) by a process of its own (a running
// export of another program) until the object goes.
class HeldByAnotherProcess {
public:
    explicit HeldByAnotherProcess(const std::string& path)
    {
        int ready[2], quit[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(quit, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(quit[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            (void)!::write(ready[1], &held, 1);
            // Until told, or until the test process is gone.
            char any = 0;
            (void)!::read(quit[0], &any, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(quit[0]);
        char held = 0;
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
        m_quit = quit[1];
    }
    ~HeldByAnotherProcess()
    {
        if (m_quit >= 0)
            ::close(m_quit);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
    HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;

    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    int m_quit = -1;
    bool m_held = false;
};

// Before it writes into a folder, an export removes the temporaries
// ("NAME.PID-N.exporting") that no export holds under its lock any more: an
// export that died left them. One still locked belongs to a running export
// and stays; where locks are refused or the folder cannot be listed, none
// can be told from a running export's and all stay; a name of another form
// is no temporary.
using LeftoverTemporaries = MediaFixture;

TEST_F(LeftoverTemporaries, OnlyThoseNoExportHoldsAreRemoved)
{
    enum class Where { Plain, NoLocks, DropBox };
    const struct Case {
        const char* name;
        bool archive;  // an archive export into a day folder there, else a media file
        Where where;
        bool removed;  // the unlocked leftover
    } cases[] = {
        {"media file", false, Where::Plain, true},
        {"archive", true, Where::Plain, true},
        {"media file without locks", false, Where::NoLocks, false},
        {"archive without locks", true, Where::NoLocks, false},
        {"media file into a drop box", false, Where::DropBox, false},
        {"archive into a drop box", true, Where::DropBox, false},
    };
    const std::string left = "X.mkv.4242-0.exporting", locked = "Y.mkv.4243-7.exporting", notes = "notes.exporting";
    // The temporaries of one writer in a folder beside their lock file: one
    // whose writer died, one whose writer runs and holds the lock file.
    const std::string deadLock = ".4244-1.exporting", dead = "Z.mkv.4244-1.exporting";
    const std::string runningLock = ".4245-2.exporting", running = "W.mkv.4245-2.exporting";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoVolumeArchive archive;
        // The folder the export writes into, as the export names it and as
        // the test reaches it.
        const std::string written = c.archive ? "/out/d1/VIDEO/" + Hour() : "/out";
        gavex_test::FuseFolderOptions options;
        if (c.where == Where::NoLocks)
            options.noLocks = true;
        if (c.where == Where::DropBox)
            options = {.failOn = "opendir", .failErrno = EACCES, .failMatch = written + "$"};
        std::unique_ptr<gavex_test::FuseFolder> fuse;
        std::string destination = m_dir / c.name, reached = destination;
        if (c.where != Where::Plain) {
            fuse = std::make_unique<gavex_test::FuseFolder>("export-leftovers", options);
            if (!fuse->mounted())
                GTEST_SKIP() << fuse->whyNot();
            destination = fuse->path();
            reached = fuse->backing();
        }
        // An earlier export made the day folder (beside the mount: nothing
        // of it is under test).
        if (c.archive)
            ExpectSuccess(RunExport(Open(archive.first), reached + "/out", {Task({"1"}, Base(), Base() + kHourMs)})
                              .report);
        fsys::create_directories(reached + written);
        gavex_test::WriteFileString(reached + written + "/" + left, "half an export");
        gavex_test::WriteFileString(reached + written + "/" + notes, "not a temporary");
        std::unique_ptr<HeldByAnotherProcess> holder, runningHolder;
        if (c.where == Where::Plain) {
            gavex_test::WriteFileString(reached + written + "/" + locked, "a running export");
            holder = std::make_unique<HeldByAnotherProcess>(reached + written + "/" + locked);
            ASSERT_TRUE(holder->held());
            for (const std::string& name : {deadLock, runningLock})
                gavex_test::WriteFileString(reached + written + "/" + name, "");
            gavex_test::WriteFileString(reached + written + "/" + dead, "a dead export");
            gavex_test::WriteFileString(reached + written + "/" + running, "a running export");
            runningHolder = std::make_unique<HeldByAnotherProcess>(reached + written + "/" + runningLock);
            ASSERT_TRUE(runningHolder->held());
        }

        if (c.archive)
            ExpectSuccess(
                RunExport(Open(archive.first), destination + "/out", {Task({"2"}, Base(), Base() + kHourMs)}).report);
        else
            ExpectSuccess(ExportMedia(destination + "/out"));

        const std::vector<std::string> names = gavex_test::FolderNames(reached + written);
        const auto there = [&](const std::string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        EXPECT_EQ(there(left), !c.removed) << gavex_test::Listed(names);
        EXPECT_TRUE(there(notes)) << gavex_test::Listed(names);
        if (holder) {
            EXPECT_TRUE(there(locked)) << gavex_test::Listed(names);
            EXPECT_FALSE(there(dead) || there(deadLock)) << gavex_test::Listed(names);
            EXPECT_TRUE(there(running) && there(runningLock)) << gavex_test::Listed(names);
        }
        // The export's own temporaries and lock files are gone.
        for (const std::string& name : names)
            if (name.size() > 10 && name.compare(name.size() - 10, 10, ".exporting") == 0)
                EXPECT_TRUE(name == left || name == notes || name == locked || name == running || name == runningLock)
                    << name;
        if (c.archive) {
            EXPECT_TRUE(there("11._02")) << gavex_test::Listed(names);
        }
    }
}

// --- failures beside another export or an earlier one --------------------------------

// Two exports of other channels into one new folder, started together on a
// drive whose mkdirs are slow, so that both find the folders missing and
// make them; the second fails copying a file only it copies. The first
// ends whole and keeps every file; the second's copies are gone.
TEST(ArchiveExportsSharingANewFolder, TheFailingOneLeavesTheOthersFiles)
{
    const struct Round {
        const char* failing;  // the second's file whose close fails
        int mkdirDelayMs;
    } rounds[] = {{"11._02", 300}, {"12._03", 300}, {"11._02", 100}, {"12._03", 100}};
    TwoVolumeArchive archive;
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::string(r.failing) + " after mkdirs of " + std::to_string(r.mkdirDelayMs) + " ms");
        gavex_test::FuseFolder fuse("export-new-folder", {.failOn = "close",
                                                          .failErrno = EIO,
                                                          .failMatch = r.failing,
                                                          .mkdirDelayMs = r.mkdirDelayMs});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        auto firstSource = Open(archive.first);
        auto secondSource = Open(archive.first);
        exporttest::ExportRun first, second;
        std::thread one([&] { first = RunExport(firstSource, fuse / "new", {Task({"1"}, Base(), Base() + kHourMs)}); });
        std::thread two(
            [&] { second = RunExport(secondSource, fuse / "new", {Task({"2", "3"}, Base(), Base() + kHourMs)}); });
        one.join();
        two.join();
        ExpectSuccess(first.report);
        EXPECT_NE(second.report.kind, 0) << second.report.reason;
        EXPECT_EQ(second.report.code, EIO) << second.report.reason;
        const std::string copy = fuse.backing() + "/new";
        EXPECT_EQ(Listing(copy), CopyListing({"10._01"}));
        ExpectCopiesOfSource(copy, archive, {"10._01"});
        EXPECT_EQ(SettingsChannels(copy + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1}));
    }
}

// An export into a folder that holds an earlier export fails after its
// copies were placed, writing the day index or the settings: it takes its
// copies away again, and the earlier export's files stay as they were.
TEST(ArchiveExportFailingAfterItsCopies, TakesThemAwayAndLeavesTheEarlierExport)
{
    TwoVolumeArchive archive;
    for (const char* failing : {"Settings.xml", ".idx"}) {
        SCOPED_TRACE(failing);
        gavex_test::FuseFolder fuse("export-after-copies", {.failOn = "close", .failErrno = EIO, .failMatch = failing});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const std::string earlier = fuse.backing() + "/out";
        ExpectSuccess(RunExport(Open(archive.first), earlier, {Task({"1"}, Base(), Base() + kHourMs)}).report);
        const auto before = exporttest::Snapshot(earlier);
        ASSERT_EQ(before.size(), 4u);

        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "out", {Task({"2", "3"}, Base(), Base() + kHourMs)});
        EXPECT_EQ(run.report.kind, 4) << run.report.reason;
        EXPECT_EQ(run.report.code, EIO) << run.report.reason;
        EXPECT_TRUE(exporttest::Snapshot(earlier) == before) << gavex_test::Listed(Listing(earlier));
        for (const char* name : {"11._02", "12._03", ".exporting"})
            EXPECT_TRUE(FilesNamed(earlier, name).empty()) << gavex_test::Listed(FilesNamed(earlier, name));
    }
}

// An earlier export's settings file that cannot be read (a failing disk):
// the export cannot merge the channels and fails with the system's error.
TEST(ArchiveExportOverUnreadableSettings, FailsWithTheSystemsError)
{
    TwoVolumeArchive archive;
    for (const char* call : {"read", "open"}) {
        SCOPED_TRACE(call);
        // The final name only: the export's own temporaries are written,
        // and the source is not on the mount.
        gavex_test::FuseFolder fuse("export-unreadable-settings",
                                    {.failOn = call, .failErrno = EIO, .failMatch = "VIDEO/Settings.xml$"});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        ExpectSuccess(
            RunExport(Open(archive.first), fuse.backing() + "/out", {Task({"1"}, Base(), Base() + kHourMs)}).report);
        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "out", {Task({"2"}, Base(), Base() + kHourMs)});
        EXPECT_EQ(run.report.kind, 4) << run.report.reason;
        EXPECT_EQ(run.report.code, EIO) << run.report.reason;
        EXPECT_NE(run.report.reason.find("Input/output error"), std::string::npos) << run.report.reason;
    }
}

}  // namespace
