// The file copier on its own: companions, markers and stale files, the
// space it asks for, the flat copy of an exported folder, a pair listed
// twice, a source that cannot be read, and the largest file a destination's
// file system holds.

#include "export/ExportHelper.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <boost/filesystem/exception.hpp>

#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "export/ExportTask.h"
#include "support/ArchiveFileWriter.h"
#include "support/FuseFolder.h"
#include "support/TempDir.h"

namespace {

namespace fsys = std::filesystem;
using namespace exporttest;

TEST(ExportHelper, CopiesCompanionsCreatesMarkersRemovesStaleFilesAndKeepsChannels)
{
    gavex_test::TempDir dir("export-helper");
    gavex_test::WriteFileString(dir / "a._05", "video");
    gavex_test::WriteFileString(dir / "a.w05", "companion");
    gavex_test::WriteFileString(dir / "b._12", "lone video");
    gavex_test::WriteFileString(dir / "notes.txt", "text");
    fsys::create_directories(dir / "out");
    gavex_test::WriteFileString(dir / "out/stale.ndx", "stale");

    Storage::ExportHelper copier;
    std::vector<double> steps;
    copier.connect([&](double step, const Storage::ExportTask&) { steps.push_back(step); });
    copier.AddFile(dir / "a._05", dir / "out/x/a._05");
    copier.AddFile(dir / "b._12", dir / "out/x/b._12");
    copier.AddFile(dir / "notes.txt", dir / "out/notes.txt");
    ASSERT_EQ(copier.copyPairs.size(), 4u);
    copier.filesToCreate.push_back(dir / "out/.volumes");
    copier.filesToRemove.push_back(dir / "out/stale.ndx");
    copier.filesToRemove.push_back(dir / "out/missing.ndx");
    copier.Copy(Storage::ExportTask{});

    EXPECT_EQ(Listing(dir / "out"),
              (std::vector<std::string>{".volumes", "notes.txt", "x/", "x/a._05", "x/a.w05", "x/b._12"}));
    EXPECT_EQ(gavex_test::ReadFileString(dir / "out/x/a.w05"), "companion");
    EXPECT_EQ(copier.channelSet, (std::set<int>{5, 12}));
    EXPECT_EQ(steps, (std::vector<double>{17.5, 17.5, 17.5, 17.5, 2}));
    EXPECT_TRUE(copier.copyPairs.empty() && copier.filesToCreate.empty() && copier.filesToRemove.empty() &&
                copier.createdFolders.empty());
}

// The name a copy of a recording takes in a folder that holds files
// already: its own when free or when it holds the same bytes (one copy), else
// the next number of its camera whose video and sound names are both free,
// or that holds the same recording. Its sound file follows its number, and
// nothing that stood is changed.
TEST(ExportHelper, ACopyOfARecordingTakesTheNextFreeNumberWhereItsNameHoldsAnother)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> standing;  // in the destination folder before
        bool withSound;
        std::string placed;  // the name the copy takes
    };
    const std::string mine = "my recording", sound = "my sound";
    const std::vector<Case> cases = {
        {"free", {{"0._02", "other"}}, false, "1F._02"},
        {"the same recording", {{"1F._02", mine}}, false, "1F._02"},
        {"another recording", {{"1F._02", "other"}}, true, "20._02"},
        {"others, then the same recording",
         {{"1F._02", "other"}, {"20._02", "third"}, {"21._02", mine}},
         false,
         "21._02"},
        {"a sound file without its video", {{"1F._02", "other"}, {"20.w02", "stray sound"}}, true, "21._02"},
        {"another camera's file of the number", {{"1F._03", "other camera"}}, true, "1F._02"},
    };
    // A local folder, and a drive without rename flags or hard links whose
    // inode numbers are libfuse's and whose attributes the kernel keeps 30 s,
    // as a network share's are.
    gavex_test::TempDir local("export-numbers");
    gavex_test::FuseFolder fuse("export-numbers-fuse", {.attrTimeoutS = 30, .noUseIno = true});
    std::vector<std::pair<std::string, std::string>> drives{{"local folder", local.path()}};
    if (fuse.mounted())
        drives.emplace_back("FUSE drive", fuse / "");
    int run = 0;
    for (const auto& [drive, root] : drives)
        for (const Case& c : cases) {
            SCOPED_TRACE(drive + ", " + c.name);
            const std::string dir = root + "/" + std::to_string(run++);
            fsys::create_directories(dir + "/src");
            gavex_test::WriteFileString(dir + "/src/1F._02", mine);
            if (c.withSound)
                gavex_test::WriteFileString(dir + "/src/1F.w02", sound);
            fsys::create_directories(dir + "/out");
            for (const auto& [name, text] : c.standing)
                gavex_test::WriteFileString(dir + "/out/" + name, text);

            Storage::ExportHelper copier;
            copier.AddFile(dir + "/src/1F._02", dir + "/out/1F._02");
            copier.Copy(Storage::ExportTask{});

            const std::map<std::string, std::string> names{{dir + "/src/1F._02", dir + "/out/" + c.placed}};
            EXPECT_EQ(copier.PlacedNames(), names);
            std::map<std::string, std::string> expected = c.standing;
            expected[c.placed] = mine;
            if (c.withSound)
                expected[c.placed.substr(0, c.placed.find('.')) + ".w02"] = sound;
            std::map<std::string, std::string> held;
            for (const std::string& name : Listing(dir + "/out"))
                held[name] = gavex_test::ReadFileString(dir + "/out/" + name);
            EXPECT_EQ(held, expected);
        }
    if (!fuse.mounted())
        GTEST_SKIP() << "the local folder only: " << fuse.whyNot();
}

// What stands under a recording's name is judged before its copy is
// written, from its bytes against the source's. The recording itself, whole,
// is not written again (its file and sound keep their inodes and times); a
// file of which every byte is zero or the source's at its offset (zeroed,
// of any length; zeroed in blocks; cut; copied while the source was still
// being written, or closed without its frame index; the source followed by
// zeros; an empty claim) is replaced
// under its name, with its sound; anything else stays, and the copy takes
// the next number: other bytes of the same size, another recorder's
// recording of the same begin whether it is whole, unfinished, cut or zeroed
// at its head, one of another frame rate cut short, one running on past the
// source's end, and a video the copy would replace beside a sound of
// another recording, or beside a sound where the source has none.
TEST(ExportHelper, ACopyReplacesOnlyWhatHoldsNothingItLacks)
{
    using Bytes = std::vector<uint8_t>;
    const auto frames = [](size_t count, int64_t start, int64_t step, size_t payload) {
        return testsupport::MakeSyntheticFrames(count, start, step, 5, payload);
    };
    const auto cut = [](const Bytes& bytes, size_t size) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    };
    const auto headZeroed = [](Bytes bytes) {
        std::fill(bytes.begin(), bytes.begin() + 4096, uint8_t{0});
        return bytes;
    };
    testsupport::ArchiveFileOptions noTrailer;
    noTrailer.index = testsupport::IndexForm::None;
    const auto recorded = frames(20, Base(), 200, 2000);
    const Bytes source = testsupport::BuildArchiveFile(recorded);
    // Another recorder's pictures of the same camera and times.
    auto others = recorded;
    for (auto& frame : others)
        frame.data[frame.data.size() / 2] ^= 0x55;
    const Bytes another = testsupport::BuildArchiveFile(others);
    const Bytes otherRate = testsupport::BuildArchiveFile(frames(100, Base(), 40, 2000));
    const Bytes sound(3000, 0x5A);
    Bytes oneByteOff = source;
    oneByteOff[oneByteOff.size() / 2] ^= 0xFF;
    Bytes zeroTail = source, runsOn = source;
    zeroTail.resize(source.size() + 5000, 0);
    runsOn.resize(source.size() + 5000, 0x11);
    // The first frames closed without an index: the frame count and close
    // flag follow the last record, where the source's next frame begins.
    const Bytes begun = testsupport::BuildArchiveFile(frames(8, Base(), 200, 2000), noTrailer);
    ASSERT_TRUE(std::equal(begun.begin(), begun.end() - 5, source.begin()));
    Bytes begunOtherEnd = begun;
    begunOtherEnd[begunOtherEnd.size() - 1] = 7;  // no close flag
    const Bytes otherBegun = testsupport::BuildArchiveFile({others.begin(), others.begin() + 9}, noTrailer);
    ASSERT_LT(otherBegun.size(), source.size());

    enum class Outcome { untouched, replaced, beside };
    struct Case {
        const char* name;
        Bytes standing;                      // as 1F._02 in the destination before
        bool sourceSound;                    // the source has a sound file
        std::optional<Bytes> standingSound;  // as 1F.w02 before
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"the recording, whole", source, true, sound, Outcome::untouched},
        {"the recording, whole, without its sound", source, true, std::nullopt, Outcome::replaced},
        {"the recording, whole, its sound cut", source, true, cut(sound, 1000), Outcome::replaced},
        {"zeroed", Bytes(source.size(), 0), true, sound, Outcome::replaced},
        {"zeroed, longer than the source", Bytes(2 * source.size(), 0), false, std::nullopt, Outcome::replaced},
        {"its head zeroed", headZeroed(source), false, std::nullopt, Outcome::replaced},
        {"cut to half", cut(source, source.size() / 2), true, Bytes(sound.size(), 0), Outcome::replaced},
        {"copied while the source was still being written", cut(source, 7000), true, cut(sound, 100),
         Outcome::replaced},
        {"its first frames, closed without an index", begun, false, std::nullopt, Outcome::replaced},
        {"its first frames, then neither a frame count nor a flag", begunOtherEnd, false, std::nullopt,
         Outcome::beside},
        {"the recording, then zeros", zeroTail, false, std::nullopt, Outcome::replaced},
        {"empty, a claim never renamed over", {}, false, std::nullopt, Outcome::replaced},
        {"one byte other, same size", oneByteOff, true, sound, Outcome::beside},
        {"another recorder's, whole", another, false, std::nullopt, Outcome::beside},
        {"another recorder's, still being written", otherBegun, false, std::nullopt, Outcome::beside},
        {"another recorder's, cut to half", cut(another, another.size() / 2), false, std::nullopt, Outcome::beside},
        {"another recorder's, its head zeroed", headZeroed(another), false, std::nullopt, Outcome::beside},
        {"another frame rate, cut to 40 %", cut(otherRate, otherRate.size() * 2 / 5), false, std::nullopt,
         Outcome::beside},
        {"the recording, then other bytes", runsOn, false, std::nullopt, Outcome::beside},
        {"cut, beside another recording's sound", cut(source, 1000), true, Bytes(3000, 0x33), Outcome::beside},
        {"cut, beside a sound the source has not", cut(source, 1000), false, sound, Outcome::beside},
    };
    gavex_test::TempDir local("export-standing");
    gavex_test::FuseFolder fuse("export-standing-fuse", {.attrTimeoutS = 30, .noUseIno = true});
    struct Drive {
        std::string name, root, backing;
    };
    std::vector<Drive> drives{{"local folder", local.path(), local.path()}};
    if (fuse.mounted())
        drives.push_back({"FUSE drive", fuse / "", fuse.backing()});
    const auto stampOf = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return std::make_tuple(info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    int run = 0;
    for (const Drive& drive : drives)
        for (const Case& c : cases) {
            SCOPED_TRACE(drive.name + ", " + c.name);
            const std::string sub = "/" + std::to_string(run++);
            const std::string dir = drive.root + sub, out = dir + "/out";
            fsys::create_directories(dir + "/src");
            fsys::create_directories(out);
            testsupport::WriteBytes(dir + "/src/1F._02", source);
            testsupport::WriteBytes(out + "/1F._02", c.standing);
            if (c.sourceSound)
                testsupport::WriteBytes(dir + "/src/1F.w02", sound);
            if (c.standingSound)
                testsupport::WriteBytes(out + "/1F.w02", *c.standingSound);
            // Fixed in the past, so that a rewrite shows in the times too.
            for (const std::string name : {"1F._02", "1F.w02"}) {
                const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
                ::utimensat(AT_FDCWD, (out + "/" + name).c_str(), past, 0);
            }
            const std::string backing = drive.backing + sub + "/out/";
            const auto videoBefore = stampOf(backing + "1F._02");
            const auto soundBefore = c.standingSound ? stampOf(backing + "1F.w02") : videoBefore;

            Storage::ExportHelper copier;
            std::vector<double> steps;
            copier.connect([&](double step, const Storage::ExportTask&) { steps.push_back(step); });
            copier.AddFile(dir + "/src/1F._02", out + "/1F._02");
            const uint64_t required = copier.RequiredSpace();
            copier.Copy(Storage::ExportTask{});

            const bool beside = c.outcome == Outcome::beside;
            const std::string placed = beside ? "20" : "1F";
            EXPECT_EQ(copier.PlacedNames(),
                      (std::map<std::string, std::string>{{dir + "/src/1F._02", out + "/" + placed + "._02"}}));
            EXPECT_EQ(copier.channelSet, std::set<int>{2});
            EXPECT_EQ(steps.size(), c.sourceSound ? 2u : 1u);
            std::map<std::string, Bytes> expected{{"1F._02", c.standing}};
            if (c.standingSound)
                expected["1F.w02"] = *c.standingSound;
            expected[placed + "._02"] = source;
            if (c.sourceSound)
                expected[placed + ".w02"] = sound;
            std::map<std::string, Bytes> held;
            for (const std::string& name : Listing(out))
                held[name] = gavex_test::ReadFileBytes(out + "/" + name);
            EXPECT_EQ(held, expected);
            // The space asked for: the copies less what they replace or
            // find there, the whole copies beside what they keep.
            const uint64_t cluster = Storage::ExportHelper::getClusterSize(out);
            const auto rounded = [&](uint64_t size) { return (size + cluster - 1) / cluster * cluster; };
            const uint64_t copies = rounded(source.size()) + (c.sourceSound ? rounded(sound.size()) : 0);
            const uint64_t standing =
                rounded(c.standing.size()) +
                (c.sourceSound && c.standingSound ? rounded(c.standingSound->size()) : 0);
            EXPECT_EQ(required, beside ? 0xA00000 + copies : 0xA00000 + copies - standing);
            if (!beside && c.standing == source) {
                EXPECT_EQ(stampOf(backing + "1F._02"), videoBefore);
            }
            if (!beside && c.standingSound == sound) {
                EXPECT_EQ(stampOf(backing + "1F.w02"), soundBefore);
            }
        }
    if (!fuse.mounted())
        GTEST_SKIP() << "the local folder only: " << fuse.whyNot();
}

// What stood under a recording's name when it was judged may change before
// the copy is placed (another export into the folder placed or took away a
// file): the name is judged again then, the copy written after all where
// it had been found there, and nothing that stands is replaced unless it
// is the recording itself.
TEST(ExportHelper, ANameThatChangedSinceItWasJudgedIsJudgedAgain)
{
    const std::string mine = "my recording", other = "another's recording";
    const std::optional<std::string> none;
    struct Case {
        const char* name;
        std::optional<std::string> before;     // 1F._02 when the copy is judged
        std::optional<std::string> meanwhile;  // 1F._02 once the copy is written, before it is placed
        std::string placed;
    };
    const std::vector<Case> cases = {
        {"free, then another recording", none, other, "20._02"},
        {"free, then the same recording", none, mine, "1F._02"},
        {"the same, then another recording", mine, other, "20._02"},
        {"the same, then gone", mine, none, "1F._02"},
    };
    gavex_test::TempDir dir("export-rejudged");
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir / std::to_string(run++), out = sub + "/out";
        fsys::create_directories(out);
        gavex_test::WriteFileString(sub + "/1F._02", mine);
        if (c.before)
            gavex_test::WriteFileString(out + "/1F._02", *c.before);
        Storage::ExportHelper copier;
        copier.connect([&](double, const Storage::ExportTask&) {
            fsys::remove(out + "/1F._02");
            if (c.meanwhile)
                gavex_test::WriteFileString(out + "/1F._02", *c.meanwhile);
        });
        copier.AddFile(sub + "/1F._02", out + "/1F._02");
        copier.Copy(Storage::ExportTask{});
        EXPECT_EQ(copier.PlacedNames(),
                  (std::map<std::string, std::string>{{sub + "/1F._02", out + "/" + c.placed}}));
        std::map<std::string, std::string> expected;
        if (c.meanwhile)
            expected["1F._02"] = *c.meanwhile;
        expected[c.placed] = mine;
        std::map<std::string, std::string> held;
        for (const std::string& name : Listing(out))
            held[name] = gavex_test::ReadFileString(out + "/" + name);
        EXPECT_EQ(held, expected);
    }
}

// Two recordings of one task meet under one name (two hours' files copied
// flat into one folder) where a file of zeros stands, which either copy
// would replace: the first replaces it, the second takes the next number,
// and the space asked for counts what stood freed once.
TEST(ExportHelper, TwoCopiesOfATaskMeetingUnderOneNameTakeTwoNames)
{
    gavex_test::TempDir dir("export-meeting");
    const std::string first(5000, 'a'), second(6000, 'b');
    for (const char* folder : {"10", "11", "out"})
        fsys::create_directories(dir / folder);
    gavex_test::WriteFileString(dir / "10/1F._02", first);
    gavex_test::WriteFileString(dir / "11/1F._02", second);
    gavex_test::WriteFileString(dir / "out/1F._02", std::string(8000, '\0'));
    Storage::ExportHelper copier;
    copier.AddFile(dir / "10/1F._02", dir / "out/1F._02");
    copier.AddFile(dir / "11/1F._02", dir / "out/1F._02");
    const uint64_t cluster = Storage::ExportHelper::getClusterSize(dir / "out");
    ASSERT_GT(cluster, 0u);
    const auto rounded = [&](uint64_t size) { return (size + cluster - 1) / cluster * cluster; };
    EXPECT_EQ(copier.RequiredSpace(), 0xA00000 + rounded(5000) + rounded(6000) - rounded(8000));
    copier.Copy(Storage::ExportTask{});
    EXPECT_EQ(copier.PlacedNames(), (std::map<std::string, std::string>{{dir / "10/1F._02", dir / "out/1F._02"},
                                                                         {dir / "11/1F._02", dir / "out/20._02"}}));
    std::map<std::string, std::string> held;
    for (const std::string& name : Listing(dir / "out"))
        held[name] = gavex_test::ReadFileString(dir / ("out/" + name));
    EXPECT_EQ(held, (std::map<std::string, std::string>{{"1F._02", first}, {"20._02", second}}));
}

TEST(ExportHelper, RequiredSpaceCountsClustersAndOnlyTheDifferenceOverExistingFiles)
{
    gavex_test::TempDir dir("export-space");
    gavex_test::WriteFileString(dir / "one._01", std::string(5000, 'a'));
    gavex_test::WriteFileString(dir / "two._01", std::string(1, 'b'));
    Storage::ExportHelper copier;
    EXPECT_EQ(copier.RequiredSpace(), 0u);  // nothing to copy: no check
    const uint64_t cluster = Storage::ExportHelper::getClusterSize(dir.path());
    ASSERT_GT(cluster, 0u);
    const auto rounded = [&](uint64_t size) { return (size + cluster - 1) / cluster * cluster; };
    copier.AddFile(dir / "one._01", dir / "out/one._01");
    copier.AddFile(dir / "two._01", dir / "out/two._01");
    EXPECT_EQ(copier.RequiredSpace(), 0xA00000 + rounded(5000) + rounded(1));
    fsys::create_directories(dir / "out");
    gavex_test::WriteFileString(dir / "out/one._01", std::string(5000, 'c'));
    EXPECT_EQ(copier.RequiredSpace(), 0xA00000 + rounded(1));
}

TEST(ExportHelper, FolderAndFileSourcesAreCopiedFlat)
{
    gavex_test::TempDir dir("export-folder");
    const auto frames = testsupport::MakeSyntheticFrames(10, Base(), 200, 5, 64);
    fsys::create_directories(dir / "src/cam");
    testsupport::WriteBytes(dir / "src/cam/0001._02", testsupport::BuildArchiveFile(frames));
    // File times before the frames': the folder scan then reads the frames' own.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/cam/0001._02").c_str(), times, 0), 0);
    auto source = Open(dir / "src");
    ASSERT_TRUE(source);
    ASSERT_EQ(Channels(*source), std::vector<std::string>{"2"});
    const ExportRun run = RunExport(source, dir / "out", {Task({"2"}, Base(), Base() + 60'000)});
    EXPECT_EQ(run.report.code, 0) << run.report.reason;
    EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"0001._02"});
    EXPECT_EQ(gavex_test::ReadFileBytes(dir / "out/0001._02"), gavex_test::ReadFileBytes(dir / "src/cam/0001._02"));

    // A single file: its own folder (or any above) would take the copy onto it.
    auto file = Open(dir / "src/cam/0001._02");
    ASSERT_TRUE(file);
    EXPECT_EQ(RunExport(file, dir / "src/cam", {Task({"2"}, Base(), Base() + 60'000)}).report.code, 143);
    EXPECT_EQ(RunExport(file, dir / "src", {Task({"2"}, Base(), Base() + 60'000)}).report.code, 143);
    const ExportRun single = RunExport(file, dir / "single", {Task({"2"}, Base(), Base() + 60'000)});
    EXPECT_EQ(single.report.code, 0) << single.report.reason;
    EXPECT_EQ(Listing(dir / "single"), std::vector<std::string>{"0001._02"});
}

// A channel named twice lists its files twice: each is copied once.
TEST(ExportHelper, APairListedTwiceIsCopiedOnce)
{
    gavex_test::TempDir dir("export-twice");
    gavex_test::WriteFileString(dir / "a._01", "video");
    gavex_test::WriteFileString(dir / "a.w01", "companion");
    Storage::ExportHelper copier;
    std::vector<double> steps;
    copier.connect([&](double step, const Storage::ExportTask&) { steps.push_back(step); });
    copier.AddFile(dir / "a._01", dir / "out/a._01");
    copier.AddFile(dir / "a._01", dir / "out/a._01");
    copier.Copy(Storage::ExportTask{});
    EXPECT_EQ(Listing(dir / "out"), (std::vector<std::string>{"a._01", "a.w01"}));
    EXPECT_EQ(gavex_test::ReadFileString(dir / "out/a._01"), "video");
    EXPECT_EQ(gavex_test::ReadFileString(dir / "out/a.w01"), "companion");
    EXPECT_EQ(steps, (std::vector<double>{35, 35}));
}

// A source whose reads fail (a failing disk; here /proc/self/mem, whose
// first page is not mapped) fails the copy with the read's errno as a
// file-system error, and nothing of the task stays, the file copied before
// it included.
TEST(ExportHelper, AReadFailureIsAFileSystemErrorWithItsErrnoAndLeavesNothing)
{
    gavex_test::TempDir dir("export-read-error");
    gavex_test::WriteFileString(dir / "a._01", "video");
    Storage::ExportHelper copier;
    copier.AddFile(dir / "a._01", dir / "out/a._01");
    copier.AddFile("/proc/self/mem", dir / "out/b._02");
    try {
        copier.Copy(Storage::ExportTask{});
        ADD_FAILURE() << "the copy of an unreadable file succeeded";
    } catch (const boost::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), EIO) << e.what();
        EXPECT_NE(std::string(e.what()).find("/proc/self/mem"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fsys::exists(dir / "out"));
    EXPECT_TRUE(copier.copyPairs.empty());
}

// FAT keeps a file's size in 32 bits; other file systems take what the copy
// brings. (No FAT file system can be mounted where the suite runs, so the
// refusal is checked by the rule the copier applies to each destination.)
TEST(ExportHelper, OnlyAFatFileSystemLimitsAFilesSize)
{
    const struct {
        const char* name;
        int64_t type;
        uint64_t largest;
    } cases[] = {
        {"FAT (vfat, msdos)", MSDOS_SUPER_MAGIC, 0xFFFFFFFFull},
        {"exFAT", 0x2011BAB0, UINT64_MAX},
        {"ext4", EXT4_SUPER_MAGIC, UINT64_MAX},
        {"tmpfs", TMPFS_MAGIC, UINT64_MAX},
        {"unknown", 0, UINT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Storage::LargestFileSize(c.type), c.largest) << c.name;
}

}  // namespace
