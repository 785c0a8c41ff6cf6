// Where a media-file export lands: two windows that start in one group of
// pictures (named alike, by that group's key frame) give two files, neither
// replacing the other nor a file already there; a full destination ends as
// "No space" with nothing left on it; and a destination on another file
// system (a memory file system) gets its file. Each written file is opened
// by its name as the player opens it and shows the pictures of its window.
// The engine's runs and the program's windowless runs alike.

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "MediaFileExport.h"
#include "export/FFmpegExport.h"
#include "export/WindowlessExport.h"
#include "media/Decoder.h"
#include "media/MediaFileVideoSource.h"
#include "media/MediaSample.h"
#include "support/MediaFileRecords.h"
#include "support/OtherFileSystems.h"
#include "support/PictureNumbers.h"
#include "support/ShownPicture.h"
#include "support/ScopedTmpfs.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
namespace pt = boost::posix_time;

constexpr int kRate = 25;
constexpr int kGroup = 50;  // a key frame every 2 s
constexpr int kPictures = 125;
constexpr int kDiskFullStatus = 31;

const pt::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// A media file opened by its name, as the player opens it.
struct Played {
    std::vector<MediaFileRecord> records;
    std::unique_ptr<filters::VideoSource> player;
};

Played Open(const std::string& path)
{
    Played file;
    file.records = testsupport::RecordsOfFile(path);
    file.player = std::make_unique<filters::VideoSource>();
    file.player->SetRecords(file.records);
    return file;
}

class RemuxDestination : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<gavex_test::TempDir>("remux-destination");
        s_source = *s_dir / "Cam 2019-03-04 03-06-00_000.mkv";
        s_made = testsupport::MakeNumberedVideo(s_source, kPictures, kRate,
                                                {"-c:v", "libx264", "-bf", "2", "-g", std::to_string(kGroup),
                                                 "-preset", "ultrafast", "-x264-params", "scenecut=0"});
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_made) << "the source cannot be made";
        m_source = Open(s_source);
        ASSERT_EQ(m_source.records.size(), 1u);
        m_startMs = m_source.records.front().start;
    }

    // The window [fromMs, toMs) after the source's time 0, exported by the
    // engine as the players controller exports it.
    Storage::ExportError Export(int64_t fromMs, int64_t toMs, const std::string& destination)
    {
        return exporttest::ExportChannel(m_source.records, m_startMs + fromMs, m_startMs + toMs, destination);
    }

    // The same by the program's windowless run; its exit status.
    int RunProgram(int64_t fromMs, int64_t toMs, const std::string& destination)
    {
        const auto at = [&](int64_t ms) {
            const std::string text = pt::to_iso_extended_string(kEpoch + pt::milliseconds(m_startMs + ms));
            return text.substr(0, 10) + " " + text.substr(11);
        };
        const std::string log = m_dir / "program.txt";
        const std::string command = "TZ=UTC QT_QPA_PLATFORM=offscreen '" + std::string(GAVEX_PLAYER_PROGRAM) +
                                    "' --source '" + s_source + "' --channels Cam --destination '" + destination +
                                    "' --from '" + at(fromMs) + "' --to '" + at(toMs) + "' > '" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(status != -1 && WIFEXITED(status)) << gavex_test::ReadFileString(log);
        m_programLog = gavex_test::ReadFileString(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Opened by its name, the output is placed at its first picture's time,
    // the key frame at or before the window's start: there it shows that
    // picture, as the source does; and it holds the pictures from there to
    // the window's end, one after another.
    void CheckOutput(const std::string& path, int64_t fromMs, int64_t toMs)
    {
        SCOPED_TRACE(path);
        Played output = Open(path);
        ASSERT_EQ(output.records.size(), 1u) << "the player does not open it";
        const int64_t placedMs = output.records.front().start;
        const int key = static_cast<int>(fromMs * kRate / 1000) / kGroup * kGroup;
        EXPECT_EQ(testsupport::ShownNumber(*output.player, placedMs), key);
        EXPECT_EQ(testsupport::ShownNumber(*m_source.player, placedMs), key);
        if (key > 0) {
            EXPECT_EQ(testsupport::ShownNumber(*m_source.player, placedMs - 1), key - 1);
        }
        const std::vector<testsupport::NumberedPicture> pictures = testsupport::DecodeNumberedPictures(path);
        ASSERT_FALSE(pictures.empty());
        for (size_t k = 0; k < pictures.size(); ++k)
            ASSERT_EQ(pictures[k].number, key + static_cast<int>(k)) << "picture " << k;
        EXPECT_GE(pictures.back().number, static_cast<int>((toMs - 1) * kRate / 1000));
    }

    static std::unique_ptr<gavex_test::TempDir> s_dir;
    static std::string s_source;
    static bool s_made;

    testsupport::UtcZone m_zone;
    gavex_test::TempDir m_dir{"remux-destination-out"};
    Played m_source;
    int64_t m_startMs = 0;
    std::string m_programLog;
};

std::unique_ptr<gavex_test::TempDir> RemuxDestination::s_dir;
std::string RemuxDestination::s_source;
bool RemuxDestination::s_made = false;

TEST_F(RemuxDestination, WindowsStartingInOneGroupAreAllKept)
{
    // Both windows start in the group of the key frame at 2 s, and each
    // output is named by it. A file of the user's own holds the second name.
    const std::string out = m_dir / "out";
    struct Case {
        int64_t fromMs, toMs;
        std::string suffix;  // after the time in the name
    };
    const Case cases[] = {{2040, 4800, ""}, {2500, 3500, " 2"}, {2040, 4800, " 3"}};
    std::string named;  // the name the key frame gives, without its extension
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fromMs);
        const Storage::ExportError report = Export(c.fromMs, c.toMs, out);
        ASSERT_EQ(report.code, 0) << report.reason;
        if (named.empty()) {
            const std::vector<std::string> files = gavex_test::FilesBelow(out);
            ASSERT_EQ(files.size(), 1u) << gavex_test::Listed(files);
            named = files.front().substr(0, files.front().size() - 4);
            gavex_test::WriteFileString(named + " 1.mkv", "the user's own");
        }
        CheckOutput(named + c.suffix + ".mkv", c.fromMs, c.toMs);
        // The suffix is no part of the channel's name.
        const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(named + c.suffix + ".mkv");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().name, L"Export");
    }
    EXPECT_EQ(gavex_test::FilesBelow(out), (std::vector<std::string>{named + " 1.mkv", named + " 2.mkv", named + " 3.mkv",
                                                         named + ".mkv"}));
    EXPECT_EQ(gavex_test::ReadFileString(named + " 1.mkv"), "the user's own");
}

TEST_F(RemuxDestination, AFullDiskEndsAsNoSpaceAndLeavesNothing)
{
    gavex_test::ScopedTmpfs full("remux-full", "16k");
    if (!full.mounted())
        GTEST_SKIP() << "mounting a memory file system needs root";
    const std::string destination = full.path() + "/media";
    EXPECT_EQ(RunProgram(1000, 4000, destination), kDiskFullStatus) << m_programLog;
    EXPECT_TRUE(gavex_test::FilesBelow(full.path()).empty()) << gavex_test::Listed(gavex_test::FilesBelow(full.path()));
}

TEST_F(RemuxDestination, AnotherFileSystemGetsTheFile)
{
    const gavex_test::OtherFileSystemFolders others("remux-other", s_source, "64m");
    for (const std::string& folder : others.folders()) {
        for (const bool program : {false, true}) {
            SCOPED_TRACE(folder + (program ? ", program" : ", engine"));
            const std::string destination = folder + (program ? "/program/export" : "/engine/export");
            if (program) {
                ASSERT_EQ(RunProgram(1000, 4000, destination), 0) << m_programLog;
            } else {
                const Storage::ExportError report = Export(1000, 4000, destination);
                ASSERT_EQ(report.code, 0) << report.reason;
            }
            const std::vector<std::string> files = gavex_test::FilesBelow(destination);
            ASSERT_EQ(files.size(), 1u) << gavex_test::Listed(files);
            CheckOutput(files.front(), 1000, 4000);
        }
    }
    if (others.folders().empty())
        GTEST_SKIP() << others.missing();
}

}  // namespace
