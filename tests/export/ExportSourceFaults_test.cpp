// Exports from sources that change or fail under them, on the test FUSE
// file system: a media file that no longer opens when the long lead-in of a
// late window is read from it again (too many open files, or refused) fails
// the export and leaves no file; the settings file of an archive rewritten
// between two exports, while the share still serves its cached attributes,
// is read anew by the second export; and an archive file cut short by the
// recorder while it is copied fails the export and leaves no copy.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFileExport.h"
#include "NativeFixture.h"
#include "archive/files/ArchiveSettings.h"
#include "export/FFmpegRemuxer.h"
#include "support/ArchiveTree.h"
#include "support/FuseFolder.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
using exporttest::Base;
using exporttest::Open;
using exporttest::RunExport;
using exporttest::Task;
using exporttest::TwoVolumeArchive;

// The archive's first volume copied onto the FUSE folder as "d1"; the
// archive source to open.
std::string VolumeOnFuse(const TwoVolumeArchive& archive, const gavex_test::FuseFolder& fuse)
{
    fsys::copy(archive.first, fuse.backing() + "/d1", fsys::copy_options::recursive);
    return fuse / "d1";
}

// --- a media file that cannot be opened again ------------------------------

// 12 s of noisy numbered pictures at 25 a second, a key frame every 10 s:
// the lead-in of a window from picture 200 on (8 s) is far more than the
// remuxer holds, and is read from the file a second time.
class MediaSourceOpenedAgain : public ::testing::Test {
protected:
    static constexpr int kRate = 25;
    static constexpr int kGroup = 250;
    static constexpr int kFirstPicture = 200;
    const std::string kName = "Cam 2019-03-04 03-06-00_000.mkv";

    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<gavex_test::TempDir>("export-source-again");
        s_made = gavex_test::RunFfmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x240:rate=25", "-frames:v", "300",
                                        "-vf", testsupport::PictureNumberFilter() + ",noise=alls=60:allf=t",
                                        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "20",
                                        "-x264-params", "keyint=250:min-keyint=250:scenecut=0",
                                        *s_dir / "source.mkv"});
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_made) << "the source cannot be made";
        // The lead-in, 200 of 300 pictures of about one size, is over the limit.
        ASSERT_GT(fsys::file_size(*s_dir / "source.mkv") / 300 * kFirstPicture,
                  Storage::FFmpegRemuxer::kHeldBytesLimit * 5 / 4);
    }

    static std::unique_ptr<gavex_test::TempDir> s_dir;
    static bool s_made;
    testsupport::UtcZone m_zone;
    gavex_test::TempDir m_out{"export-source-again-out"};
};

std::unique_ptr<gavex_test::TempDir> MediaSourceOpenedAgain::s_dir;
bool MediaSourceOpenedAgain::s_made = false;

// The export opens the file, and opens it again to read the lead-in a
// second time; that open fails (too many open files, or refused). Without
// the lead-in the output would start on a picture that is no key frame: the
// export fails and leaves no file.
TEST_F(MediaSourceOpenedAgain, AFileThatNoLongerOpensFailsTheExportAndLeavesNoFile)
{
    // The media file on a mount with these options, and its records (read
    // beside the mount: only the export opens the file through it).
    const auto onFuse = [&](const gavex_test::FuseFolderOptions& options, std::vector<MediaFileRecord>& records) {
        auto fuse = std::make_unique<gavex_test::FuseFolder>("export-source-again", options);
        if (!fuse->mounted())
            return fuse;
        const std::string backing = fuse->backing() + "/" + kName;
        fsys::copy_file(*s_dir / "source.mkv", backing);
        records = testsupport::RecordsOfFile(backing);
        for (MediaFileRecord& record : records)
            record.path = *fuse / kName;
        return fuse;
    };
    const auto window = [](const std::vector<MediaFileRecord>& records) {
        return records.empty() ? 0 : records.front().start + kFirstPicture * 1000 / kRate;
    };
    // How often a whole export opens the file: the last open reads the
    // lead-in again.
    size_t opens = 0;
    {
        std::vector<MediaFileRecord> records;
        const auto fuse = onFuse({.log = true}, records);
        if (!fuse->mounted())
            GTEST_SKIP() << fuse->whyNot();
        ASSERT_FALSE(records.empty());
        const std::string out = m_out / "whole";
        const Storage::ExportError report =
            exporttest::ExportChannel(records, window(records), window(records) + 2000, out);
        ASSERT_EQ(report.kind, 0) << report.reason;
        ASSERT_EQ(report.code, 0) << report.reason;
        const std::vector<std::string> files = gavex_test::FilesBelow(out);
        ASSERT_EQ(files.size(), 1u) << gavex_test::Listed(files);
        const std::vector<testsupport::NumberedPicture> pictures = testsupport::DecodeNumberedPictures(files.front());
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(pictures.front().number, 0);
        for (const std::string& call : fuse->Calls())
            opens += call.rfind("open /" + kName, 0) == 0 ? 1 : 0;
        ASSERT_GE(opens, 2u) << gavex_test::Listed(fuse->Calls());
    }
    for (const int error : {EMFILE, ENFILE, EACCES}) {
        SCOPED_TRACE(std::strerror(error));
        std::vector<MediaFileRecord> records;
        const auto fuse = onFuse({.failOn = "open",
                                  .failErrno = error,
                                  .failMatch = ".mkv",
                                  .failAfter = static_cast<int>(opens) - 1},
                                 records);
        ASSERT_TRUE(fuse->mounted()) << fuse->whyNot();
        const std::string out = m_out / std::to_string(error);
        const Storage::ExportError report =
            exporttest::ExportChannel(records, window(records), window(records) + 2000, out);
        EXPECT_FALSE(report.kind == 0 && report.code == 0) << report.reason;
        EXPECT_NE(report.code, 0) << report.reason;
        const std::vector<std::string> left = gavex_test::FilesBelow(out);
        const std::vector<testsupport::NumberedPicture> pictures =
            left.empty() ? std::vector<testsupport::NumberedPicture>{}
                         : testsupport::DecodeNumberedPictures(left.front());
        EXPECT_TRUE(left.empty()) << gavex_test::Listed(left) << "\nstarting on picture "
                                  << (pictures.empty() ? -1 : pictures.front().number);
    }
}

// --- settings rewritten under a cache ---------------------------------------------

// The channel's name in a settings file.
std::wstring ChannelName(const std::string& settingsFile, int32_t channel)
{
    Settings settings;
    settings.Load(settingsFile);
    return settings.GetChannelInfo(channel).name;
}

void WriteSettingsNamed(const std::string& file, const std::wstring& first)
{
    Settings settings;
    for (const int32_t id : {1, 2, 3})
        settings.GetChannel(id);
    settings.GetChannel(1).name = first;
    settings.Save(file);
}

// A share (NFS, CIFS, FUSE) serves a file's cached size and times for a
// while after it changed: the recorder's settings rewritten in place, the
// times even put back, look as before. The next export (a new engine, as
// the player makes one for each batch) still writes the settings as they
// are now.
TEST(ArchiveSourceSettings, RewrittenSettingsAreExportedAnewWhileTheShareCachesTheirAttributes)
{
    const struct Case {
        const char* name;
        std::wstring renamed;  // channel 1's new name
        bool sameSize;         // the file keeps its size and time
    } cases[] = {
        {"same size and time", L"Ausgang", true},
        // Shorter: a cached size larger than the file still lets it be read whole.
        {"other size", L"Tor", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gavex_test::FuseFolder fuse("export-source-settings", {.attrTimeoutS = 60, .entryTimeoutS = 60});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        TwoVolumeArchive archive;
        const std::string source = VolumeOnFuse(archive, fuse);
        const std::string settings = fuse.backing() + "/d1/VIDEO/Settings.xml";
        WriteSettingsNamed(settings, L"Eingang");

        // Opened once, as the player keeps its source open between batches.
        const auto opened = Open(source);
        const exporttest::ExportRun first =
            RunExport(opened, archive.dir / "A", {Task({"1"}, Base(), Base() + 3'600'000)});
        ASSERT_EQ(first.report.kind, 0) << first.report.reason;
        ASSERT_EQ(first.report.code, 0) << first.report.reason;
        EXPECT_EQ(ChannelName(archive.dir / "A/d1/VIDEO/Settings.xml", 1), L"Eingang");

        struct stat before {};
        ASSERT_EQ(::stat(settings.c_str(), &before), 0);
        const std::string bytes = gavex_test::ReadFileString(settings);
        const std::string scratch = archive.dir / "renamed.xml";
        WriteSettingsNamed(scratch, c.renamed);
        const std::string renamed = gavex_test::ReadFileString(scratch);
        ASSERT_EQ(renamed.size() == bytes.size(), c.sameSize);
        // In place: the same file, its bytes replaced.
        gavex_test::WriteFileString(settings, renamed);
        if (c.sameSize) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, settings.c_str(), times, 0), 0);
        }
        struct stat after {};
        ASSERT_EQ(::stat(settings.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);

        const exporttest::ExportRun second =
            RunExport(opened, archive.dir / "B", {Task({"1"}, Base(), Base() + 3'600'000)});
        EXPECT_EQ(second.report.kind, 0) << second.report.reason;
        EXPECT_EQ(second.report.code, 0) << second.report.reason;
        const std::wstring exported = ChannelName(archive.dir / "B/d1/VIDEO/Settings.xml", 1);
        EXPECT_TRUE(exported == c.renamed) << "channel 1 is named " << std::string(exported.begin(), exported.end());
    }
}

// --- an archive file cut while it is copied -----------------------------------------

// The recorder frees space by cutting the file being copied (after the
// copier found its size): the copy would hold part of a recording, so the
// export fails as a copy error with ENODATA and a reason that gives the size
// the file was and the size it has now (not what the copy had read when it
// met the end), and leaves none of its copies. Cut at the first read, at a
// read further on to a size below what was read, and to nothing.
TEST(ArchiveSourceCut, AFileCutWhileItIsCopiedFailsTheExportAndLeavesNoCopy)
{
    TwoVolumeArchive archive;
    const std::string cut = "/VIDEO/" + testsupport::LocalHourFolder(Base()) + "/10._01";
    const auto size = static_cast<long long>(fsys::file_size(archive.first + cut));
    // The drive hands the file over a page at a time, so that the copy has
    // read part of it when it is cut further on.
    constexpr long long kPage = 4096;
    ASSERT_GT(size, 6 * kPage);
    const std::vector<Storage::ExportTask> tasks = {Task({"1", "2"}, Base(), Base() + 3'600'000)};
    // The listing of the export opens the file too (its index, its first
    // frame): the last open of a whole export is the copy's.
    int opens = 0;
    {
        gavex_test::FuseFolder counting("export-source-opens", {.log = true});
        if (!counting.mounted())
            GTEST_SKIP() << counting.whyNot();
        const exporttest::ExportRun whole =
            RunExport(Open(VolumeOnFuse(archive, counting)), archive.dir / "whole", tasks);
        ASSERT_EQ(whole.report.kind, 0) << whole.report.reason;
        for (const std::string& call : counting.Calls())
            opens += call.rfind("open /d1" + cut, 0) == 0 ? 1 : 0;
        ASSERT_GE(opens, 1) << gavex_test::Listed(counting.Calls());
    }
    const struct Case {
        const char* name;
        long long at, to;
    } cases[] = {
        {"half at the first read", 0, size / 2},
        {"below what was read", 5 * kPage + 100, 2 * kPage + 123},
        {"to nothing", 5 * kPage + 100, 0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = archive.dir / ("out-" + std::to_string(++round));
        gavex_test::FuseFolder fuse("export-source-cut",
                                    {.cutMatch = "/10._01",
                                     .cutAt = c.at,
                                     .cutTo = c.to,
                                     .cutOpen = opens,
                                     .maxRead = static_cast<int>(kPage)});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const exporttest::ExportRun run = RunExport(Open(VolumeOnFuse(archive, fuse)), out, tasks);
        EXPECT_EQ(fsys::file_size(fuse.backing() + "/d1" + cut), static_cast<uintmax_t>(c.to));
        EXPECT_EQ(run.report.kind, 4) << run.report.reason;
        EXPECT_EQ(run.report.code, ENODATA) << run.report.reason;
        const std::string says = "cut from " + std::to_string(size) + " to " + std::to_string(c.to) + " bytes";
        EXPECT_NE(run.report.reason.find(says + " while it was copied"), std::string::npos) << run.report.reason;
        EXPECT_TRUE(gavex_test::FilesBelow(out).empty()) << gavex_test::Listed(gavex_test::FilesBelow(out));
    }
}

}  // namespace
