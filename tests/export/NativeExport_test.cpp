// Native exports of a recorder archive on two volumes: the copy opens as an
// archive and gives the source's frames; its layout, indexes and settings;
// re-exporting into an earlier export; channel ids that are not numbers; the
// destination check; a copy onto another file system; a channel named twice;
// that each export reads the source's settings as they are now; that a
// cancel, a write failure, too little space or a disk that fills
// during the copy leaves the destination as it was; a disk that fills while
// the index or settings are written; and that a batch stopping in a later
// task leaves the tasks before it whole.

#include "export/NativeExport.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <tuple>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "support/OtherFileSystems.h"
#include "support/ScopedTmpfs.h"
#include "archive/files/ArchiveSettings.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/AutumnChange.h"
#include "support/MediaFiles.h"
#include "support/ScopedZone.h"
#include "support/UtcZone.h"

namespace {

using namespace exporttest;
namespace fsys = std::filesystem;

// Camera ids listed in an index file (version 0xAB01, 25-byte entries).
std::vector<uint32_t> IndexCameras(const std::string& path)
{
    const auto bytes = gavex_test::ReadFileBytes(path);
    std::vector<uint32_t> cameras;
    if (bytes.size() < 4 || bytes[0] != 0x01 || bytes[1] != 0xAB)
        return cameras;
    for (size_t at = 4; at + 25 <= bytes.size(); at += 25)
        cameras.push_back(bytes[at + 21] | bytes[at + 22] << 8 | bytes[at + 23] << 16 | uint32_t(bytes[at + 24]) << 24);
    return cameras;
}

using testsupport::IndexRecord;
using testsupport::ReadIdxRecords;

std::string Hour(int64_t ms) { return testsupport::LocalHourFolder(ms); }
std::string Idx(int64_t ms) { return testsupport::LocalIndexName(ms) + ".idx"; }

// The copy of the whole two-hour window holds channels 1 and 2, each with
// the 40 frames of the source.
void ExpectBothChannelsWhole(Storage::IVindaraFileSystem& copy, Storage::IVindaraFileSystem& source)
{
    EXPECT_EQ(Channels(copy), (std::vector<std::string>{"1", "2"}));
    for (const char* channel : {"1", "2"}) {
        const auto frames = ReadChannel(copy, channel);
        EXPECT_EQ(frames.size(), 40u) << channel;
        EXPECT_TRUE(frames == ReadChannel(source, channel)) << channel;
    }
}

TEST(NativeExport, DrivesCopyOpensAsAnArchiveWithTheSourcesFramesLayoutIndexesAndSettings)
{
    TwoVolumeArchive archive;
    ASSERT_FALSE(::testing::Test::HasFailure());
    auto source = Open(archive.Source());
    const std::string out = archive.dir / "out";
    const ExportRun run = RunExport(source, out,
                              {Task({"1", "2"}, Base(), Base() + 3'600'000, 0),
                               Task({"1", "2"}, Base() + 3'600'000, Base() + 7'200'000, 1)});
    EXPECT_EQ(run.report.kind, 0) << run.report.reason;
    EXPECT_EQ(run.report.code, 0);
    for (int row : {0, 1}) {
        const auto& percents = run.percents.at(row);
        EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1) << row;
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << row;
    }

    const std::vector<std::string> expected = {
        ".volumes",
        "d1/",
        "d1/VIDEO/",
        "d1/VIDEO/" + Hour(Base()) + "/",
        "d1/VIDEO/" + Hour(Base()) + "/10._01",
        "d1/VIDEO/" + Hour(Base()) + "/11._02",
        "d1/VIDEO/INDEX/",
        "d1/VIDEO/INDEX/" + Idx(Base()),
        "d1/VIDEO/Settings.xml",
        "d2/",
        "d2/VIDEO/",
        "d2/VIDEO/" + Hour(Base() + 3'600'000) + "/",
        "d2/VIDEO/" + Hour(Base() + 3'600'000) + "/20._01",
        "d2/VIDEO/" + Hour(Base() + 3'600'000) + "/21._02",
        "d2/VIDEO/INDEX/",
        "d2/VIDEO/INDEX/" + Idx(Base() + 3'600'000),
        "d2/VIDEO/Settings.xml",
    };
    EXPECT_EQ(Listing(out), expected);
    EXPECT_EQ(SettingsChannels(out + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(SettingsChannels(out + "/d2/VIDEO/Settings.xml"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(IndexCameras(out + "/d1/VIDEO/INDEX/" + Idx(Base())), (std::vector<uint32_t>{1, 2}));

    auto copy = Open(out);
    ASSERT_TRUE(copy);
    ExpectBothChannelsWhole(*copy, *source);
}

TEST(NativeExport, TaskWithoutFilesInItsWindowIsNoVideoAndWritesNothing)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const std::string out = archive.dir / "out";
    const ExportRun run = RunExport(source, out, {Task({"1", "2"}, Base() - 7'200'000, Base() - 3'600'000)});
    EXPECT_EQ(run.report.kind, 6);
    EXPECT_EQ(run.report.code, 1168);
    EXPECT_EQ(run.report.reason.rfind("No video files to export: ", 0), 0u) << run.report.reason;
    EXPECT_FALSE(fsys::exists(out));
}

TEST(NativeExport, ChannelListsThatDoNotParseFailWithACodeAndWriteNothing)
{
    struct Case {
        std::vector<std::string> channels;
        std::string reasonStart;
    };
    const std::vector<Case> cases = {
        {{"abc"}, "Channel abc is not a channel number: "},
        // A good channel before a bad one is not exported alone.
        {{"1", "abc"}, "Channel abc is not a channel number: "},
        {{"1", ""}, "Channel  is not a channel number: "},
        {{"-1"}, ""},
    };
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const std::string out = archive.dir / "out";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels.back());
        const ExportRun run = RunExport(source, out, {Task(c.channels, Base(), Base() + 3'600'000)});
        EXPECT_NE(run.report.code, 0);
        EXPECT_FALSE(run.report.reason.empty());
        EXPECT_EQ(run.report.reason.rfind(c.reasonStart, 0), 0u) << run.report.reason;
        EXPECT_FALSE(fsys::exists(out));
    }
}

TEST(NativeExport, SecondExportIntoTheSameFolderKeepsTheFirstReadable)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const std::string out = archive.dir / "out";
    ASSERT_EQ(RunExport(source, out, {Task({"1", "2"}, Base(), Base() + 3'600'000)}).report.code, 0);
    // A fast index of the day would hide the new files from a reader.
    const std::string ndx = out + "/d1/VIDEO/INDEX/" + testsupport::LocalIndexName(Base()) + ".ndx";
    gavex_test::WriteFileString(ndx, "stale");
    const ExportRun second = RunExport(source, out, {Task({"3"}, Base(), Base() + 3'600'000)});
    ASSERT_EQ(second.report.code, 0) << second.report.reason;

    EXPECT_FALSE(fsys::exists(ndx));
    EXPECT_EQ(SettingsChannels(out + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(IndexCameras(out + "/d1/VIDEO/INDEX/" + Idx(Base())), (std::vector<uint32_t>{1, 2, 3}));
    auto copy = Open(out);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Channels(*copy), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ReadChannel(*copy, "1").size(), 20u);
    EXPECT_EQ(ReadChannel(*copy, "3").size(), 60u);
}

TEST(NativeExport, DestinationEqualToInsideOrAboveASourceIsRefused)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    struct Case {
        std::string destination;
        bool refused;
    };
    const std::vector<Case> cases = {
        {archive.first, true},
        {archive.first + "/", true},
        {archive.second + "/VIDEO/sub", true},
        {archive.dir.path(), true},            // above: the copy would land on the source
        {archive.first + "/../d2/x", true},
        {archive.first + "x", false},         // a sibling sharing the name's start
        {archive.dir / "elsewhere", false},
    };
    for (const Case& c : cases) {
        // A channel the archive lacks: an accepted start fails in the worker.
        const ExportRun run = RunExport(source, c.destination, {Task({"7"}, Base(), Base() + 1000)});
        if (c.refused) {
            EXPECT_EQ(run.report.kind, 5) << c.destination;
            EXPECT_EQ(run.report.code, 143) << c.destination;
            EXPECT_EQ(run.report.reason.rfind("Destination and source paths are the same: ", 0), 0u);
        } else {
            EXPECT_NE(run.report.code, 143) << c.destination;
        }
    }
    // An empty destination is refused by the engine itself (the windowless
    // runner would not even start it).
    auto engine = Storage::CreateNativeExport(source);
    Storage::ExportError report;
    engine->Completed.connect([&](const Storage::IPlayerExport&, const Storage::ExportError& e) { report = e; });
    engine->Start("", {Task({"1"}, Base(), Base() + 1000)});
    EXPECT_EQ(report.kind, 5);
    EXPECT_EQ(report.code, 143);
}

TEST(NativeExport, DayIndexNameAndPathComparison)
{
    EXPECT_EQ(Storage::DayIndexName("/a/VIDEO/14-03-26 10"), "14032610");
    EXPECT_EQ(Storage::DayIndexName("14-03-26 10.old"), "14032610");
    EXPECT_TRUE(Storage::PathWithin("/a/b/c", "/a/b"));
    EXPECT_TRUE(Storage::PathWithin("/a/b/", "/a/b"));
    EXPECT_TRUE(Storage::PathWithin("/a/x/../b", "/a/b"));
    EXPECT_FALSE(Storage::PathWithin("/a/bc", "/a/b"));
    EXPECT_FALSE(Storage::PathWithin("/a", "/a/b"));
}

// An earlier export in the destination, and the snapshot of it.
struct EarlierExport {
    TwoVolumeArchive archive;
    boost::shared_ptr<Storage::IVindaraFileSystem> source = Open(archive.Source());
    std::string out = archive.dir / "out";
    std::map<std::string, std::vector<uint8_t>> before;

    EarlierExport()
    {
        EXPECT_EQ(RunExport(source, out, {Task({"1"}, Base(), Base() + 3'600'000)}).report.code, 0);
        before = Snapshot(out);
    }
};

// The copier makes the destination's folders, as on a new machine whose
// default export folder does not exist yet; a folder that cannot be made
// fails the export with its error and leaves nothing behind.
TEST(NativeExport, ExportMakesTheDestinationsFoldersOrFailsWithTheirError)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    gavex_test::WriteFileString(archive.dir / "a file", "not a folder");
    struct Case {
        const char* name;
        std::string destination;
        int kind;
        int64_t code;
    };
    const Case cases[] = {
        {"folders that do not exist", archive.dir / "Documents/GavexSoft/GavexPlayer/Export/Screenshots/", 0, 0},
        {"a folder inside a file", archive.dir / "a file/Export", 4, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = Listing(archive.dir.path());
        const ExportRun run = RunExport(source, c.destination, {Task({"1"}, Base(), Base() + 3'600'000)});
        EXPECT_EQ(run.report.kind, c.kind) << run.report.reason;
        EXPECT_EQ(run.report.code, c.code) << run.report.reason;
        if (c.kind != 0) {
            EXPECT_EQ(Listing(archive.dir.path()), before);
            continue;
        }
        auto copy = Open(c.destination);
        ASSERT_TRUE(copy);
        EXPECT_EQ(Channels(*copy), std::vector<std::string>{"1"});
        std::vector<FrameCopy> recorded = ReadChannel(*source, "1");
        std::erase_if(recorded, [](const FrameCopy& frame) { return frame.unixMs >= Base() + 3'600'000; });
        ASSERT_FALSE(recorded.empty());
        EXPECT_TRUE(ReadChannel(*copy, "1") == recorded);
    }
}

TEST(NativeExport, CancelMidCopyLeavesTheDestinationAsItWas)
{
    EarlierExport earlier;
    // Five files in the task: the cancel comes after the first copy.
    const ExportRun run = RunExport(earlier.source, earlier.out, {Task({"1", "2", "3"}, Base(), Base() + 7'200'000)}, 20);
    EXPECT_EQ(run.report.kind, 1);
    EXPECT_EQ(run.report.code, 240);
    ASSERT_FALSE(run.percents.at(0).empty());
    EXPECT_LT(run.percents.at(0).back(), 85);
    EXPECT_TRUE(Snapshot(earlier.out) == earlier.before);
}

TEST(NativeExport, WriteFailureLeavesTheDestinationAsItWas)
{
    EarlierExport earlier;
    // The third camera's file is the largest: the limit lets the others
    // through and stops that one part way.
    const std::string result = earlier.archive.dir / "result.txt";
    EXPECT_FALSE(gavex_test::RunProgram({GAVEX_TEST_TOOLS_DIR "/export_run", earlier.archive.Source(), earlier.out,
                                        "1,2,3", std::to_string(Base()), std::to_string(Base() + 7'200'000), result,
                                        "60000"}));
    const std::string report = gavex_test::ReadFileString(result);
    EXPECT_EQ(report.substr(0, report.find(' ', 2)), "4 " + std::to_string(EFBIG)) << report;
    EXPECT_NE(report.find("12._03"), std::string::npos) << report;
    EXPECT_TRUE(Snapshot(earlier.out) == earlier.before);
}

TEST(NativeExport, TooLittleSpaceIsNoSpaceBeforeAnyWrite)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const gavex_test::ScopedTmpfs small{"export-small", "8m"};
    if (!small.mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    const std::string& mount = small.path();
    // Room for the files, not for the margin of 10 MiB on top.
    const ExportRun run = RunExport(source, mount + "/out", {Task({"1", "2"}, Base(), Base() + 7'200'000)});
    EXPECT_EQ(run.report.kind, 2);
    EXPECT_EQ(run.report.code, 112);
    EXPECT_EQ(run.report.reason.rfind("disk is full: ", 0), 0u) << run.report.reason;
    EXPECT_TRUE(Listing(mount).empty());
}

// A stick, a second disk or a memory file system: the copy crosses file
// systems, and opens as an archive with the source's frames.
TEST(NativeExport, ACopyOntoAnotherFileSystemOpensWithTheSourcesFrames)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const gavex_test::OtherFileSystemFolders others("export-other-fs", archive.dir.path());
    if (others.folders().empty())
        GTEST_SKIP() << others.missing();
    for (const std::string& folder : others.folders()) {
        SCOPED_TRACE(folder);
        const std::string out = folder + "/out";
        const ExportRun run = RunExport(source, out, {Task({"1", "2"}, Base(), Base() + 7'200'000)});
        EXPECT_EQ(run.report.kind, 0) << run.report.reason;
        EXPECT_EQ(run.report.code, 0);
        auto copy = Open(out);
        ASSERT_TRUE(copy);
        ExpectBothChannelsWhole(*copy, *source);
    }
}

// The engine takes a channel named twice ("1", "01") once.
TEST(NativeExport, AChannelNamedTwiceIsCopiedOnce)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const std::string once = archive.dir / "once", twice = archive.dir / "twice";
    ASSERT_EQ(RunExport(source, once, {Task({"1"}, Base(), Base() + 7'200'000)}).report.code, 0);
    const ExportRun run = RunExport(source, twice, {Task({"1", "01"}, Base(), Base() + 7'200'000)});
    EXPECT_EQ(run.report.code, 0) << run.report.reason;
    EXPECT_EQ(Listing(twice), Listing(once));
    auto copy = Open(twice);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(ReadChannel(*copy, "1") == ReadChannel(*source, "1"));
}

// Each export reads the source's settings as they are now: a file changed in
// place between two exports (same size, its modification time put back) is
// read again, and a file whose records do not parse fails the second export
// as it failed the first.
TEST(NativeExport, EachExportReadsTheSourcesSettingsAsTheyAreNow)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const std::string settingsFile = archive.first + "/VIDEO/Settings.xml";
    const auto exportedName = [&](const std::string& out) {
        Settings settings;
        settings.Load(out + "/d1/VIDEO/Settings.xml");
        return settings.GetChannelInfo(1).name;
    };
    const std::string first = archive.dir / "first";
    ASSERT_EQ(RunExport(source, first, {Task({"1"}, Base(), Base() + 3'600'000)}).report.code, 0);
    EXPECT_EQ(exportedName(first), L"1");
    // Other channels of the same file, then the first channel again: each
    // export's settings name what it copied, and the same records give the
    // same file.
    const std::string pair = archive.dir / "pair", again = archive.dir / "again";
    ASSERT_EQ(RunExport(source, pair, {Task({"1", "2"}, Base(), Base() + 3'600'000)}).report.code, 0);
    EXPECT_EQ(SettingsChannels(pair + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(RunExport(source, again, {Task({"1"}, Base(), Base() + 3'600'000)}).report.code, 0);
    EXPECT_EQ(gavex_test::ReadFileString(again + "/d1/VIDEO/Settings.xml"),
              gavex_test::ReadFileString(first + "/d1/VIDEO/Settings.xml"));
    EXPECT_EQ(SettingsChannels(again + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1}));

    struct stat before {};
    ASSERT_EQ(::stat(settingsFile.c_str(), &before), 0);
    std::string text = gavex_test::ReadFileString(settingsFile);
    const size_t name = text.find("<name>1</name>");
    ASSERT_NE(name, std::string::npos);
    text[name + 6] = '7';
    {
        const int fd = ::open(settingsFile.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    const std::string second = archive.dir / "second";
    const ExportRun run = RunExport(source, second, {Task({"1"}, Base(), Base() + 3'600'000)});
    ASSERT_EQ(run.report.code, 0) << run.report.reason;
    EXPECT_EQ(exportedName(second), L"7");

    // Records that no longer parse: the export fails and leaves no settings.
    gavex_test::WriteFileString(settingsFile, text.substr(0, text.size() / 2));
    const std::string third = archive.dir / "third";
    EXPECT_NE(RunExport(source, third, {Task({"1"}, Base(), Base() + 3'600'000)}).report.code, 0);
    EXPECT_FALSE(fsys::exists(third + "/d1/VIDEO/Settings.xml"));
}

// A disk that fills during the copy: the space check counts a file the copy
// replaces as room, while its replacement is written beside it until the
// task is done. The earlier export holds the recording cut short (copied
// while the recorder was still writing it), which the copy replaces: the
// export fails as the check would, and the earlier export stays as it was.
// Where it holds the recording whole, nothing is copied again and the export
// succeeds on that disk.
TEST(NativeExport, ADiskThatFillsDuringTheCopyIsNoSpaceAndKeepsTheEarlierExport)
{
    gavex_test::TempDir dir("export-fills");
    // One archive file of about 16 MB.
    const auto frames = testsupport::MakeSyntheticFrames(800, Base(), 200, 25, 20'000);
    fsys::create_directories(dir / "src/cam");
    testsupport::WriteBytes(dir / "src/cam/0001._02", testsupport::BuildArchiveFile(frames));
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/cam/0001._02").c_str(), times, 0), 0);
    auto source = Open(dir / "src");
    ASSERT_TRUE(source);
    // Room for one copy and the check's margin of 10 MiB, with 1.5 MiB to
    // spare, not for a second copy beside the first.
    const uint64_t size = fsys::file_size(dir / "src/cam/0001._02");
    const gavex_test::ScopedTmpfs disk("export-fills-disk", std::to_string((size + (23u << 19)) / 4096 * 4) + "k");
    if (!disk.mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    const std::string out = disk.path() + "/out";
    const ExportRun first = RunExport(source, out, {Task({"2"}, Base(), Base() + 3'600'000)});
    ASSERT_EQ(first.report.code, 0) << first.report.reason;
    const auto whole = Snapshot(disk.path());
    ASSERT_EQ(whole.size(), 1u);
    const ExportRun again = RunExport(source, out, {Task({"2"}, Base(), Base() + 3'600'000)});
    EXPECT_EQ(again.report.code, 0) << again.report.reason;
    EXPECT_TRUE(Snapshot(disk.path()) == whole);

    testsupport::ArchiveFileOptions noTrailer;
    noTrailer.index = testsupport::IndexForm::None;
    testsupport::WriteBytes(out + "/0001._02",
                            testsupport::BuildArchiveFile({frames.begin(), frames.end() - 20}, noTrailer));
    const auto before = Snapshot(disk.path());
    const ExportRun second = RunExport(source, out, {Task({"2"}, Base(), Base() + 3'600'000)});
    EXPECT_EQ(second.report.kind, 2) << second.report.reason;
    EXPECT_EQ(second.report.code, 112);
    EXPECT_EQ(second.report.reason.rfind("disk is full: ", 0), 0u) << second.report.reason;
    EXPECT_TRUE(Snapshot(disk.path()) == before);
    EXPECT_EQ(Listing(disk.path()), (std::vector<std::string>{"out/", "out/0001._02"}));
}

// The disk fills between the copy and the writing of the day index and the
// settings: the export fails as a full disk, and neither file (nor a
// temporary of one) is left behind.
TEST(NativeExport, ADiskThatFillsWhileTheIndexOrSettingsAreWrittenIsNoSpaceAndLeavesNeither)
{
    struct Case {
        const char* name;
        // one page holds the new day index, one the lock file that names its
        // temporary
        int pagesLeft;
        std::string failingFile;
        bool exportedBefore;  // the same channels exported before, elsewhere
    };
    const std::vector<Case> cases = {
        {"day index", 0, Idx(Base()), false},
        {"day index beside its lock file", 1, Idx(Base()), false},
        {"Settings.xml", 2, "Settings.xml", false},
        {"Settings.xml of channels exported before", 2, "Settings.xml", true},
    };
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exportedBefore) {
            const ExportRun before = RunExport(source, archive.dir / "before", {Task({"3"}, Base(), Base() + 3'600'000)});
            ASSERT_EQ(before.report.code, 0) << before.report.reason;
        }
        const gavex_test::ScopedTmpfs disk("export-fills-late", "16m");
        if (!disk.mounted())
            GTEST_SKIP() << "a small tmpfs cannot be mounted here";
        const std::string out = disk.path() + "/out";
        const ExportRun run = RunExport(source, out, {Task({"3"}, Base(), Base() + 3'600'000)}, -1,
                                        [&](Storage::IPlayerExport&, int percent, const Storage::ExportTask&) {
                                            if (percent == 100)
                                                FillUp(disk.path(), c.pagesLeft);
                                        });
        EXPECT_EQ(run.report.kind, 2) << run.report.reason;
        EXPECT_EQ(run.report.code, 112);
        EXPECT_EQ(run.report.codeKind, playback::ResultCodeKind::Named);
        EXPECT_EQ(run.report.reason.rfind("disk is full", 0), 0u) << run.report.reason;
        EXPECT_NE(run.report.reason.find(c.failingFile), std::string::npos) << run.report.reason;
        for (const std::string& name : Listing(out)) {
            EXPECT_EQ(name.find(".idx"), std::string::npos) << name;
            EXPECT_EQ(name.find("Settings"), std::string::npos) << name;
            EXPECT_EQ(name.find(".exporting"), std::string::npos) << name;
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }
    }
}

// Another recorder numbers its files as this one does: its recording of
// the same camera and hour, exported into the folder before, stands under
// the name this copy would take. The copy takes the next number, and a batch
// that fails at its end (the disk fills as the day index is written) takes
// it away again, leaving the earlier recording's file and index as they
// were.
TEST(NativeExport, ABatchFailingAtItsEndLeavesAnotherRecordingUnderTheSameNameAsItWas)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    gavex_test::TempDir other{"export-other-recorder"};
    const auto h264 = testsupport::GenerateH264Frames(other.path(), 20, 0, 200, 10);
    ASSERT_EQ(h264.size(), 20u) << "ffmpeg made no H.264 frames";
    testsupport::ArchiveTree tree(other / "d1");
    AddRecord(tree, h264, 1, 0x10, 20, Base() + 1'800'000);
    tree.WriteIndexes();
    const gavex_test::ScopedTmpfs disk("export-fails-at-end", "16m");
    if (!disk.mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    const std::string out = disk.path() + "/out";
    ExpectSuccess(RunExport(Open(other / "d1"), out, {Task({"1"}, Base(), Base() + 3'600'000)}).report);
    const std::string named = out + "/d1/VIDEO/" + Hour(Base()) + "/10._01";
    ASSERT_TRUE(fsys::exists(named));
    const auto before = Snapshot(out);

    const ExportRun run = RunExport(source, out, {Task({"1"}, Base(), Base() + 3'600'000)}, -1,
                                    [&](Storage::IPlayerExport&, int percent, const Storage::ExportTask&) {
                                        if (percent == 100) {
                                            // The copy took the next number.
                                            EXPECT_TRUE(fsys::exists(out + "/d1/VIDEO/" + Hour(Base()) + "/11._01"));
                                            FillUp(disk.path(), 0);
                                        }
                                    });
    EXPECT_EQ(run.report.kind, 2) << run.report.reason;
    EXPECT_EQ(run.report.code, 112);
    EXPECT_TRUE(Snapshot(out) == before);
    EXPECT_EQ(gavex_test::ReadFileBytes(named), gavex_test::ReadFileBytes(tree.ArchiveFolder() + "/" + Hour(Base()) +
                                                                         "/10._01"));
}

// The day index an export writes lists files of several cameras that begin
// together in camera order, whichever runs longest. Of one camera's files
// that begin alike it lists first the one whole and longest as the files
// stand in the folder: another recorder's copy, listed by the folder's index
// as running longer but cut short since, goes after the whole recording
// exported beside it; whole, it goes first; of two whole ones that run as
// long, the lower number.
TEST(NativeExport, TheDayIndexListsCamerasInOrderAndTheWholeAndLongestFileOfABeginFirst)
{
    gavex_test::TempDir dir{"export-begin-alike"};
    const auto h264 = testsupport::GenerateH264Frames(dir.path(), 30, 0, 200, 10);
    ASSERT_EQ(h264.size(), 30u) << "ffmpeg made no H.264 frames";
    // Other pictures, for the other recorder: the same frames in reverse.
    const std::vector<testsupport::ArchiveFrame> reversed(h264.rbegin(), h264.rend());
    const int64_t begin = Base() + 60'000;
    testsupport::ArchiveTree ours(dir / "ours");
    AddRecord(ours, h264, 1, 0, 10, begin);
    AddRecord(ours, h264, 2, 0, 20, begin);
    ours.WriteIndexes();
    const std::string copies = "/VIDEO/" + Hour(begin);
    const std::string index = "/VIDEO/INDEX/" + Idx(begin);
    const struct {
        const char* what;
        size_t otherCount;  // the other recorder's camera 1 recording: this many pictures,
        bool cut;           // its copy cut to half before ours is exported
        uint32_t first;     // camera 1's file listed first
    } cases[] = {
        {"the other copy cut, listed as longer", 30, true, 1},
        {"the other copy whole and longer", 30, false, 0},
        {"the other copy whole and as long", 10, false, 0},
        {"the other copy cut, listed as long", 10, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string other = dir / ("other-" + std::to_string(&c - cases));
        testsupport::ArchiveTree tree(other + "/src");
        AddRecord(tree, reversed, 1, 0, c.otherCount, begin);
        tree.WriteIndexes();
        const std::string out = other + "/out";
        ExpectSuccess(RunExport(Open(tree.Root()), out, {Task({"1"}, begin, begin + 60'000)}).report);
        // Into our volume's folder: a copy keeps its volume's name.
        fsys::rename(out + "/src", out + "/ours");
        const std::string placed = out + "/ours";
        const std::string otherCopy = placed + copies + "/0._01";
        ASSERT_TRUE(fsys::exists(otherCopy));
        if (c.cut)
            fsys::resize_file(otherCopy, fsys::file_size(otherCopy) / 2);
        const auto standing = gavex_test::ReadFileBytes(otherCopy);
        ExpectSuccess(RunExport(Open(ours.Root()), out, {Task({"1", "2"}, begin, begin + 60'000)}).report);
        EXPECT_EQ(gavex_test::ReadFileBytes(otherCopy), standing);
        EXPECT_EQ(gavex_test::ReadFileBytes(placed + copies + "/1._01"),
                  gavex_test::ReadFileBytes(ours.ArchiveFolder() + "/" + Hour(begin) + "/0._01"));
        EXPECT_EQ(ReadIdxRecords(placed + index),
                  (std::vector<IndexRecord>{{1, c.first, begin}, {1, 1 - c.first, begin}, {2, 0, begin}}));
    }
}

// A batch that fails at its end (the disk fills as the day index is written)
// removes only what it wrote. The copy of camera 1's recording, exported
// before, stands whole: nothing was written, and it stays as it was. It
// stands cut short (its trailer lost): the copy replaced it, and the name
// keeps the whole copy, never the cut one nor a part of the new one.
TEST(NativeExport, ABatchFailingAtItsEndKeepsTheRecordingItFoundAndTheWholeCopyThatReplacedACutOne)
{
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const std::vector<uint8_t> recording = gavex_test::ReadFileBytes(archive.first + "/VIDEO/" + Hour(Base()) + "/10._01");
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "the copy cut short" : "the copy whole");
        const gavex_test::ScopedTmpfs disk("export-fails-at-end-again", "16m");
        if (!disk.mounted())
            GTEST_SKIP() << "a small tmpfs cannot be mounted here";
        const std::string out = disk.path() + "/out";
        ExpectSuccess(RunExport(source, out, {Task({"1"}, Base(), Base() + 3'600'000)}).report);
        const std::string copy = out + "/d1/VIDEO/" + Hour(Base()) + "/10._01";
        ASSERT_EQ(gavex_test::ReadFileBytes(copy), recording);
        if (cut)
            fsys::resize_file(copy, recording.size() - 100);
        auto expected = Snapshot(out);
        expected[copy] = recording;
        struct stat before {};
        ASSERT_EQ(::stat(copy.c_str(), &before), 0);

        const ExportRun run = RunExport(source, out, {Task({"1"}, Base(), Base() + 3'600'000)}, -1,
                                        [&](Storage::IPlayerExport&, int percent, const Storage::ExportTask&) {
                                            if (percent == 100)
                                                FillUp(disk.path(), 0);
                                        });
        EXPECT_EQ(run.report.kind, 2) << run.report.reason;
        EXPECT_EQ(run.report.code, 112);
        EXPECT_TRUE(Snapshot(out) == expected);
        struct stat after {};
        ASSERT_EQ(::stat(copy.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, !cut);
    }
}

// A batch that stops in its second task: the first task was reported done,
// and its copy is a whole archive with its day index and settings, naming
// only what it copied; nothing of the second task stays.
TEST(NativeExport, ABatchThatStopsInItsSecondTaskLeavesTheFirstWhole)
{
    const int64_t nothing = Base() + 30LL * 24 * 3'600'000;
    struct Case {
        const char* name;
        Storage::ExportTask second;
        int cancelAbove;  // in the second task; -1 for none
        int kind;
        int64_t code;
    };
    const std::vector<Case> cases = {
        {"second finds nothing", Task({"2"}, nothing, nothing + 60'000, 1), -1, 6, 1168},
        // Cancelled after the second task copied its file, before it ended.
        {"cancelled in the second", Task({"2"}, Base(), Base() + 3'600'000, 1), 50, 1, 240},
    };
    TwoVolumeArchive archive;
    auto source = Open(archive.Source());
    const std::vector<FrameCopy> recorded = ReadChannel(*source, "1");
    ASSERT_EQ(recorded.size(), 40u);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = archive.dir / ("out" + std::to_string(n++));
        const ExportRun run = RunExport(source, out, {Task({"1"}, Base(), Base() + 3'600'000, 0), c.second}, -1,
                                        [&](Storage::IPlayerExport& engine, int percent, const Storage::ExportTask& task) {
                                            if (task.row == 1 && c.cancelAbove >= 0 && percent > c.cancelAbove)
                                                engine.Cancel();
                                        });
        EXPECT_EQ(run.report.kind, c.kind) << run.report.reason;
        EXPECT_EQ(run.report.code, c.code);
        ASSERT_TRUE(run.percents.count(0));
        EXPECT_EQ(run.percents.at(0).back(), 100);

        const std::vector<std::string> expected = {
            ".volumes",
            "d1/",
            "d1/VIDEO/",
            "d1/VIDEO/" + Hour(Base()) + "/",
            "d1/VIDEO/" + Hour(Base()) + "/10._01",
            "d1/VIDEO/INDEX/",
            "d1/VIDEO/INDEX/" + Idx(Base()),
            "d1/VIDEO/Settings.xml",
        };
        EXPECT_EQ(Listing(out), expected);
        ASSERT_TRUE(fsys::exists(out + "/d1/VIDEO/Settings.xml"));
        EXPECT_EQ(SettingsChannels(out + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1}));
        EXPECT_EQ(IndexCameras(out + "/d1/VIDEO/INDEX/" + Idx(Base())), (std::vector<uint32_t>{1}));
        auto copy = Open(out);
        ASSERT_TRUE(copy);
        EXPECT_EQ(Channels(*copy), (std::vector<std::string>{"1"}));
        EXPECT_TRUE(ReadChannel(*copy, "1") == std::vector<FrameCopy>(recorded.begin(), recorded.begin() + 20));
    }
}

TEST(NativeExport, WindowlessRunOverAnArchiveExportsAndExitsZero)
{
    TwoVolumeArchive archive;
    const std::string out = archive.dir / "out";
    const std::string result = archive.dir / "result.txt";
    EXPECT_TRUE(gavex_test::RunProgram({GAVEX_TEST_TOOLS_DIR "/export_run", archive.Source(), out, "1,2",
                                        std::to_string(Base()), std::to_string(Base() + 7'200'000), result}));
    EXPECT_EQ(gavex_test::ReadFileString(result).substr(0, 4), "0 0 ");
    auto copy = Open(out);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Channels(*copy), (std::vector<std::string>{"1", "2"}));
}

// The export page's task (UTC times) of a window on a winter or a summer
// date, in zones whose summer time falls in either half of the year: the
// copy holds exactly the window's files, its day indexes name exactly them,
// and it opens as an archive of their pictures at their times, whichever
// offset is in force on the day of the export.
TEST(NativeExport, AWindowOfAWinterOrSummerDateCopiesExactlyItsFilesAndIndexes)
{
    gavex_test::TempDir work{"export-dates"};
    const auto h264 = testsupport::GenerateH264Frames(work.path(), 5, 0, 200, 5);
    ASSERT_EQ(h264.size(), 5u) << "ffmpeg made no H.264 frames";
    struct Date {
        int year, month, day;
    };
    const Date dates[] = {{2024, 1, 15}, {2024, 7, 15}};
    int run = 0;
    for (const std::string& zone :
         testsupport::CaseZones({"Europe/Berlin", "America/New_York", "Australia/Adelaide"})) {
        for (const Date& date : dates) {
            SCOPED_TRACE(zone + " " + std::to_string(date.year) + "-" + std::to_string(date.month));
            testsupport::ScopedZone inZone(zone);
            const auto at = [&](int hour, int minute) {
                return testsupport::LocalUnixMs(date.year, date.month, date.day, hour, minute);
            };
            // Camera 1 records a second every quarter of an hour from 09:00
            // to 15:00 local time.
            const std::string folder = work / ("run" + std::to_string(run++));
            const std::string root = folder + "/d1";
            testsupport::ArchiveTree tree(root);
            uint32_t fileId = 0x10;
            for (int minutes = 9 * 60; minutes <= 15 * 60; minutes += 15)
                AddRecord(tree, h264, 1, fileId++, 5, at(minutes / 60, minutes % 60));
            tree.WriteIndexes();
            auto source = Open(root);
            ASSERT_TRUE(source);

            // 11:45 up to half a second into 12:00: the 11:45 and 12:00 files.
            const int64_t first = at(11, 45), second = at(12, 0);
            const uint32_t firstId = 0x10 + 11, secondId = 0x10 + 12;
            const std::string out = folder + "/out";
            const ExportRun exported = RunExport(source, out, {Task({"1"}, first, second + 500)});
            ExpectSuccess(exported.report);

            const std::vector<std::string> expected = {
                ".volumes",
                "d1/",
                "d1/VIDEO/",
                "d1/VIDEO/" + Hour(first) + "/",
                "d1/VIDEO/" + Hour(first) + "/" + testsupport::ArchiveFileName(1, firstId),
                "d1/VIDEO/" + Hour(second) + "/",
                "d1/VIDEO/" + Hour(second) + "/" + testsupport::ArchiveFileName(1, secondId),
                "d1/VIDEO/INDEX/",
                "d1/VIDEO/INDEX/" + Idx(first),
                "d1/VIDEO/INDEX/" + Idx(second),
                "d1/VIDEO/Settings.xml",
            };
            EXPECT_EQ(Listing(out), expected);
            EXPECT_EQ(ReadIdxRecords(out + "/d1/VIDEO/INDEX/" + Idx(first)),
                      (std::vector<IndexRecord>{{1, firstId, first}}));
            EXPECT_EQ(ReadIdxRecords(out + "/d1/VIDEO/INDEX/" + Idx(second)),
                      (std::vector<IndexRecord>{{1, secondId, second}}));

            std::vector<FrameCopy> inWindow;
            for (const FrameCopy& frame : ReadChannel(*source, "1"))
                if (frame.unixMs >= first && frame.unixMs < second + 1000)
                    inWindow.push_back(frame);
            ASSERT_EQ(inWindow.size(), 10u);
            auto copy = Open(out);
            ASSERT_TRUE(copy);
            EXPECT_EQ(Channels(*copy), (std::vector<std::string>{"1"}));
            const auto copied = ReadChannel(*copy, "1");
            ExpectSameFrames(copied, inWindow);
            std::vector<boost::gregorian::date> days;
            if (auto reader = copy->CreateChannelReader("1"))
                reader->GetRecordDays(days);
            std::vector<std::string> shownDays;
            for (const boost::gregorian::date& day : days)
                shownDays.push_back(boost::gregorian::to_iso_extended_string(day));
            EXPECT_EQ(shownDays, (std::vector<std::string>{
                                     boost::gregorian::to_iso_extended_string(boost::gregorian::date(
                                         static_cast<unsigned short>(date.year), static_cast<unsigned short>(date.month),
                                         static_cast<unsigned short>(date.day)))}));
        }
    }
}

// A camera records through the night the clocks go back, a picture every
// 15 s; tasks of instants (the time line's selection) over the change, over
// the first occurrence of the repeated local time only and over its second
// occurrence only copy exactly the files of their instants, the day index
// names exactly those, and the copy, opened afresh, gives every picture of
// them at its instant. With and without the bias stored in the records.
TEST(NativeExport, AWindowAroundTheClocksGoingBackCopiesExactlyItsOwnOccurrencesFiles)
{
    gavex_test::TempDir work{"export-autumn"};
    constexpr int64_t kMinute = 60000;
    int run = 0;
    for (const testsupport::AutumnChange& change : testsupport::AutumnChanges()) {
        testsupport::ScopedZone inZone(change.zone);
        const auto numbered = testsupport::MakeSyntheticFrames(
            static_cast<size_t>(testsupport::AutumnPictureCount(change)), 0, 1, 1, 24);
        const int64_t c = change.changeMs, r = change.repeatMs;
        const struct {
            const char* name;
            int64_t from, to;
        } windows[] = {
            {"over the change", c - 15 * kMinute, c + 15 * kMinute},
            {"the first occurrence only", c - r + 15 * kMinute, c - 5 * kMinute},
            {"the second occurrence only", c + 15 * kMinute, c + r - 5 * kMinute},
            {"from the second occurrence past the repeat", c + r - 5 * kMinute, c + r + 1 * kMinute},
        };
        for (const bool storeBias : {false, true}) {
            const std::string folder = work / ("run" + std::to_string(run++));
            const std::string root = folder + "/d1";
            testsupport::ArchiveTree tree(root);
            const testsupport::AutumnRecording recording =
                testsupport::AddAutumnRecording(tree, 1, change, numbered, storeBias);
            tree.WriteIndexes();
            auto source = Open(root);
            ASSERT_TRUE(source);
            for (const auto& window : windows) {
                SCOPED_TRACE(change.zone + ", " + window.name + (storeBias ? ", biases stored" : ", no biases"));
                const std::string out = folder + "/out" + std::to_string(&window - windows);
                const ExportRun exported = RunExport(source, out, {Task({"1"}, window.from, window.to)});
                ExpectSuccess(exported.report);

                const auto files = recording.FilesBetween(window.from, window.to);
                ASSERT_FALSE(files.empty());
                std::vector<std::string> expected = {".volumes", "d1/", "d1/VIDEO/"};
                std::map<std::string, std::vector<IndexRecord>> indexes;
                for (const auto& file : files) {
                    expected.push_back("d1/VIDEO/" + Hour(file.beginMs) + "/");
                    expected.push_back("d1/VIDEO/" + Hour(file.beginMs) + "/" +
                                       testsupport::ArchiveFileName(1, file.fileId));
                    indexes[Idx(file.beginMs)].emplace_back(1, file.fileId, file.beginMs);
                }
                expected.push_back("d1/VIDEO/INDEX/");
                for (const auto& [index, records] : indexes)
                    expected.push_back("d1/VIDEO/INDEX/" + index);
                expected.push_back("d1/VIDEO/Settings.xml");
                std::sort(expected.begin(), expected.end());
                expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
                EXPECT_EQ(Listing(out), expected);
                for (const auto& [index, records] : indexes)
                    EXPECT_EQ(ReadIdxRecords(out + "/d1/VIDEO/INDEX/" + index), records) << index;

                // Every picture of the copied files, at its instant.
                std::vector<FrameCopy> pictures;
                for (const auto& file : files)
                    for (int64_t t = file.beginMs; t <= file.lastMs; t += testsupport::AutumnRecording::kStepMs)
                        pictures.push_back({t, numbered[static_cast<size_t>(recording.NumberAt(t))].data});
                auto copy = Open(out);
                ASSERT_TRUE(copy);
                const auto copied = ReadChannel(*copy, "1");
                ExpectSameFrames(copied, pictures);
            }
        }
    }
}

}  // namespace
