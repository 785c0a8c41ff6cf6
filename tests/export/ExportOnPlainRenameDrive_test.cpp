// Exports onto a drive that renames only plainly: no rename flags
// (RENAME_NOREPLACE) and no hard links, as exFAT through FUSE, FAT images,
// shared folders of virtual machines and network or cloud mounts behave (the
// test FUSE file system). Media-file and archive exports land whole there, by
// the engine and by the program's windowless run; a write that fails only at
// close or at the flush (a share's write-back) fails the export and leaves
// nothing under the file's name; and two exports started together into one
// folder each write a temporary of their own, created exclusively, and each
// end with their own camera's pictures.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "MediaFileExport.h"
#include "NativeFixture.h"
#include "export/FFmpegExport.h"
#include "export/WindowlessExport.h"
#include "media/MediaFileVideoSource.h"
#include "support/FuseFolder.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace pt = boost::posix_time;

constexpr int kDiskFullStatus = 31;
constexpr int kOtherFailureStatus = 40;
const pt::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Runs the program with these arguments; its exit status (-1 when it did
// not exit), its output in `log`.
int RunPlayer(const std::string& arguments, std::string& log, const std::string& logPath)
{
    const std::string command = "QT_QPA_PLATFORM=offscreen '" + std::string(GAVEX_PLAYER_PROGRAM) + "' " + arguments +
                                " > '" + logPath + "' 2>&1";
    const int status = std::system(command.c_str());
    log = gavex_test::ReadFileString(logPath);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The temporaries exports created on the file system (from its call log),
// each with whether it was created exclusively. A temporary is opened again
// later by its own task (to write and to flush it); only its creation tells
// whether another's file could have been taken over.
struct Temporary {
    std::string path;
    bool exclusive = false;
};
std::vector<Temporary> Temporaries(const gavex_test::FuseFolder& fuse)
{
    std::vector<Temporary> found;
    const std::string kCreate = "create ", kSuffix = ".exporting";
    for (const std::string& line : fuse.Calls()) {
        const size_t end = line.rfind(kSuffix);
        if (line.rfind(kCreate, 0) != 0 || end == std::string::npos)
            continue;
        const std::string flags = line.substr(end + kSuffix.size());
        if (!flags.empty() && flags[0] != ' ')
            continue;  // a name that only begins with a temporary's
        found.push_back({line.substr(kCreate.size(), end + kSuffix.size() - kCreate.size()),
                         flags.find(" O_EXCL") != std::string::npos});
    }
    return found;
}

// Every temporary was created exclusively, none twice, and each names this
// process or another (its id) and a task: there are `atLeast` of them.
void ExpectOwnTemporaries(const gavex_test::FuseFolder& fuse, size_t atLeast)
{
    const std::vector<Temporary> temporaries = Temporaries(fuse);
    EXPECT_GE(temporaries.size(), atLeast) << gavex_test::Listed(fuse.Calls());
    std::set<std::string> names;
    for (const Temporary& t : temporaries) {
        EXPECT_TRUE(t.exclusive) << t.path << " was not created exclusively\n" << gavex_test::Listed(fuse.Calls());
        EXPECT_TRUE(names.insert(t.path).second) << t.path << " was used twice";
    }
}

// --- media files ------------------------------------------------------------

// A camera's recording: pictures numbered from 0, a key frame every
// `group`, made as the file `name` in a folder of its own.
struct Camera {
    int rate;
    int group;
    int pictures;
};
constexpr Camera kCameraA{25, 50, 125};
constexpr Camera kCameraB{20, 40, 100};
const std::string kMediaName = "Cam 2019-03-04 03-06-00_000.mkv";

class MediaExportOnPlainRenameDrive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<gavex_test::TempDir>("export-plain-rename");
        s_made = true;
        for (const auto& [camera, folder] : {std::pair{kCameraA, "a"}, std::pair{kCameraB, "b"}}) {
            std::filesystem::create_directories(*s_dir / folder);
            s_made = s_made && testsupport::MakeNumberedVideo(
                                   *s_dir / folder + "/" + kMediaName, camera.pictures, camera.rate,
                                   {"-c:v", "libx264", "-bf", "2", "-g", std::to_string(camera.group), "-preset",
                                    "ultrafast", "-x264-params", "scenecut=0"});
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override { ASSERT_TRUE(s_made) << "the sources cannot be made"; }

    static std::string Source(const Camera& camera)
    {
        return *s_dir / (camera.rate == kCameraA.rate ? "a/" : "b/") + kMediaName;
    }

    static int64_t StartMs(const std::string& source)
    {
        const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(source);
        return records.empty() ? 0 : records.front().start;
    }

    // The window [fromMs, toMs) after the camera's time 0, by the engine.
    Storage::ExportError Export(const Camera& camera, int64_t fromMs, int64_t toMs, const std::string& destination)
    {
        const std::string source = Source(camera);
        return exporttest::ExportChannel(testsupport::RecordsOfFile(source), StartMs(source) + fromMs,
                                         StartMs(source) + toMs, destination);
    }

    // The same by the program's windowless run; its exit status.
    int RunProgram(const Camera& camera, int64_t fromMs, int64_t toMs, const std::string& destination,
                   std::string& log)
    {
        const std::string source = Source(camera);
        const auto at = [&](int64_t ms) {
            const std::string text = pt::to_iso_extended_string(kEpoch + pt::milliseconds(StartMs(source) + ms));
            return text.substr(0, 10) + " " + text.substr(11);
        };
        return RunPlayer("--source '" + source + "' --channels Cam --destination '" + destination + "' --from '" +
                             at(fromMs) + "' --to '" + at(toMs) + "'",
                         log, m_dir / ("program-" + std::to_string(camera.rate) + ".txt"));
    }

    // The output holds the camera's pictures from the key frame at or before
    // the window's start to its end, one after another, all readable.
    static void CheckOutput(const std::string& path, const Camera& camera, int64_t fromMs, int64_t toMs)
    {
        SCOPED_TRACE(path);
        const std::vector<testsupport::NumberedPicture> pictures = testsupport::DecodeNumberedPictures(path);
        ASSERT_FALSE(pictures.empty()) << "it does not open";
        const int key = static_cast<int>(fromMs * camera.rate / 1000) / camera.group * camera.group;
        for (size_t k = 0; k < pictures.size(); ++k)
            ASSERT_EQ(pictures[k].number, key + static_cast<int>(k)) << "picture " << k;
        EXPECT_GE(pictures.back().number, static_cast<int>((toMs - 1) * camera.rate / 1000));
    }

    static std::unique_ptr<gavex_test::TempDir> s_dir;
    static bool s_made;

    testsupport::UtcZone m_zone;
    gavex_test::TempDir m_dir{"export-plain-rename-out"};
};

std::unique_ptr<gavex_test::TempDir> MediaExportOnPlainRenameDrive::s_dir;
bool MediaExportOnPlainRenameDrive::s_made = false;

TEST_F(MediaExportOnPlainRenameDrive, LandsWholeByTheEngineAndTheProgram)
{
    gavex_test::FuseFolder fuse("export-fuse-media", {.log = true});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const Storage::ExportError report = Export(kCameraA, 2040, 4800, fuse / "engine");
    EXPECT_EQ(report.kind, 0) << report.reason;
    EXPECT_EQ(report.code, 0) << report.reason;
    std::vector<std::string> files = gavex_test::FilesBelow(fuse / "engine");
    ASSERT_EQ(files.size(), 1u) << gavex_test::Listed(files);
    CheckOutput(files.front(), kCameraA, 2040, 4800);

    // The same window again by the program: the name is taken, so the file
    // gets the next free one and the first stays as it was.
    const std::vector<uint8_t> first = gavex_test::ReadFileBytes(files.front());
    const std::string again = fuse / "program";
    std::filesystem::create_directories(again);
    std::string log;
    ASSERT_EQ(RunProgram(kCameraA, 2040, 4800, again, log), 0) << log;
    files = gavex_test::FilesBelow(again);
    ASSERT_EQ(files.size(), 1u) << gavex_test::Listed(files);
    CheckOutput(files.front(), kCameraA, 2040, 4800);
    ASSERT_EQ(RunProgram(kCameraA, 2040, 4800, again, log), 0) << log;
    const std::vector<std::string> both = gavex_test::FilesBelow(again);
    ASSERT_EQ(both.size(), 2u) << gavex_test::Listed(both);
    for (const std::string& file : both)
        CheckOutput(file, kCameraA, 2040, 4800);
    EXPECT_EQ(gavex_test::ReadFileBytes(gavex_test::FilesBelow(fuse / "engine").front()), first);
    ExpectOwnTemporaries(fuse, 3);
}

// A write the file system refuses only at close or at the flush: the export
// fails as the write would (a full disk or quota as "No space", 112) and no
// file is left under the output's name, nor its temporary.
TEST_F(MediaExportOnPlainRenameDrive, AFailedCloseOrFlushFailsTheExportAndLeavesNothing)
{
    const struct Case {
        const char* call;
        int error;
        int status;  // of the program's run
    } cases[] = {
        {"close", EIO, kOtherFailureStatus},
        {"close", EDQUOT, kDiskFullStatus},
        {"fsync", EIO, kOtherFailureStatus},
        {"fsync", EDQUOT, kDiskFullStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.error));
        gavex_test::FuseFolder fuse("export-fuse-fault", {.failOn = c.call, .failErrno = c.error});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const Storage::ExportError report = Export(kCameraA, 1000, 4000, fuse / "engine");
        if (c.error == EDQUOT) {
            EXPECT_EQ(report.kind, 2) << report.reason;
            EXPECT_EQ(report.code, 112) << report.reason;
        } else {
            EXPECT_NE(report.kind, 0) << report.reason;
            EXPECT_NE(report.code, 0) << report.reason;
        }
        std::string log;
        EXPECT_EQ(RunProgram(kCameraA, 1000, 4000, fuse / "program", log), c.status) << log;
        EXPECT_TRUE(gavex_test::FilesBelow(fuse.path()).empty())
            << gavex_test::Listed(gavex_test::FilesBelow(fuse.path()));
    }
}

// Two windowless runs of two cameras, same window, into one folder, started
// together: the file system holds every write until both have created their
// output, so both write at once. Each ends whole with its own camera.
TEST_F(MediaExportOnPlainRenameDrive, TwoExportsStartedTogetherEachKeepTheirOwnCamera)
{
    gavex_test::FuseFolder fuse("export-fuse-together", {.gate = 2, .log = true});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const std::string out = fuse / "media";
    std::filesystem::create_directories(out);
    int statusA = -1, statusB = -1;
    std::string logA, logB;
    std::thread runA([&] { statusA = RunProgram(kCameraA, 2040, 4800, out, logA); });
    std::thread runB([&] { statusB = RunProgram(kCameraB, 2040, 4800, out, logB); });
    runA.join();
    runB.join();
    EXPECT_EQ(statusA, 0) << logA;
    EXPECT_EQ(statusB, 0) << logB;
    const std::vector<std::string> files = gavex_test::FilesBelow(out);
    ASSERT_EQ(files.size(), 2u) << gavex_test::Listed(files);
    // Both start at 2 s; camera A's key frame there is picture 50, B's 40.
    std::vector<int> firsts;
    for (const std::string& file : files) {
        const std::vector<testsupport::NumberedPicture> pictures = testsupport::DecodeNumberedPictures(file);
        ASSERT_FALSE(pictures.empty()) << file;
        firsts.push_back(pictures.front().number);
        CheckOutput(file, pictures.front().number == 50 ? kCameraA : kCameraB, 2040, 4800);
    }
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(firsts, (std::vector<int>{40, 50}));
    ExpectOwnTemporaries(fuse, 2);
}

// --- archive ------------------------------------------------------------------

using exporttest::Base;
using exporttest::Open;
using exporttest::RunExport;
using exporttest::Task;
using exporttest::TwoVolumeArchive;

// Local time as --from and --to take it.
std::string LocalTime(int64_t unixMs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text) + ".000";
}

// The copy of the first volume's hour opens as an archive with the frames of
// channels 1 and 2.
void ExpectFirstVolumeCopied(const std::string& copyFolder, const std::string& sourceFolder)
{
    exporttest::ExpectChannelsOfSource(copyFolder, sourceFolder, {"1", "2"});
}

TEST(ArchiveExportOnPlainRenameDrive, LandsWholeByTheEngineAndTheProgram)
{
    gavex_test::FuseFolder fuse("export-fuse-archive", {.log = true});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    TwoVolumeArchive archive;
    const exporttest::ExportRun run =
        RunExport(Open(archive.first), fuse / "engine", {Task({"1", "2"}, Base(), Base() + 3'600'000)});
    EXPECT_EQ(run.report.kind, 0) << run.report.reason;
    EXPECT_EQ(run.report.code, 0) << run.report.reason;
    ExpectFirstVolumeCopied(fuse / "engine", archive.first);

    std::string log;
    EXPECT_EQ(RunPlayer("--source '" + archive.first + "' --channels '1 2' --destination '" + (fuse / "program") +
                            "' --from '" + LocalTime(Base()) + "' --to '" + LocalTime(Base() + 3'600'000) + "'",
                        log, archive.dir / "program.txt"),
              0)
        << log;
    ExpectFirstVolumeCopied(fuse / "program", archive.first);
    ExpectOwnTemporaries(fuse, 4);
}

// Every file of the copy (video, the .volumes marker, the day index and the
// settings) is flushed before it is named: a flush that fails fails the
// export, as a full disk or quota "No space", and the file is not named.
// Nor is any other file of the failed export: the copies already named (the
// drive has no RENAME_NOREPLACE, so each took its free name by an exclusive
// create renamed over) go with the folders made for them.
TEST(ArchiveExportOnPlainRenameDrive, AFailedFlushFailsTheExportAndTheFileIsNotNamed)
{
    TwoVolumeArchive archive;
    const struct Case {
        const char* call;
        int error;
        const char* match;  // the file that fails
    } cases[] = {
        {"fsync", EIO, "10._01"},      {"fsync", EIO, ".volumes"},      {"fsync", EIO, ".idx"},
        {"fsync", EIO, "Settings.xml"}, {"close", EDQUOT, "10._01"}, {"fsync", EDQUOT, ".volumes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.error) + " of " + c.match);
        gavex_test::FuseFolder fuse("export-fuse-archive-fault",
                                    {.failOn = c.call, .failErrno = c.error, .failMatch = c.match});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "out", {Task({"1", "2"}, Base(), Base() + 3'600'000)});
        if (c.error == EDQUOT) {
            EXPECT_EQ(run.report.kind, 2) << run.report.reason;
            EXPECT_EQ(run.report.code, 112) << run.report.reason;
        } else {
            EXPECT_EQ(run.report.kind, 4) << run.report.reason;
            EXPECT_EQ(run.report.code, EIO) << run.report.reason;
        }
        for (const std::string& file : gavex_test::FilesBelow(fuse / "out")) {
            EXPECT_EQ(file.find(c.match), std::string::npos) << file << " is named";
            EXPECT_EQ(file.find(".exporting"), std::string::npos) << file << " is left";
        }
        EXPECT_FALSE(std::filesystem::exists(fuse.backing() + "/out"))
            << gavex_test::Listed(gavex_test::FilesBelow(fuse.backing() + "/out"));
    }
}

// Two exports of the same hour into one folder at once: each copies into
// temporaries of its own, created exclusively, and the copy is whole.
TEST(ArchiveExportOnPlainRenameDrive, TwoExportsIntoOneFolderUseTemporariesOfTheirOwn)
{
    gavex_test::FuseFolder fuse("export-fuse-archive-together", {.gate = 2, .log = true});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    TwoVolumeArchive archive;
    auto first = Open(archive.first);
    auto second = Open(archive.first);
    exporttest::ExportRun runs[2];
    std::thread one([&] { runs[0] = RunExport(first, fuse / "out", {Task({"1", "2"}, Base(), Base() + 3'600'000)}); });
    std::thread two([&] { runs[1] = RunExport(second, fuse / "out", {Task({"1", "2"}, Base(), Base() + 3'600'000)}); });
    one.join();
    two.join();
    for (const exporttest::ExportRun& run : runs) {
        EXPECT_EQ(run.report.kind, 0) << run.report.reason;
        EXPECT_EQ(run.report.code, 0) << run.report.reason;
    }
    ExpectFirstVolumeCopied(fuse / "out", archive.first);
    ExpectOwnTemporaries(fuse, 6);
    // Each temporary names the process that wrote it.
    const std::string process = "." + std::to_string(::getpid()) + "-";
    for (const Temporary& t : Temporaries(fuse))
        EXPECT_NE(t.path.find(process), std::string::npos) << t.path;
}

}  // namespace
