// A media-file export in zones other than UTC: the output is named by the
// local time of its first picture, as the player reads a name, so that opened
// again it shows each picture at the local time the source shows it. In UTC,
// in a zone with a negative half-hour offset and in one in its summer time;
// by the engine in the process's zone, and by the program's windowless runs
// in the zone they are started in.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QString>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "export/FFmpegExport.h"
#include "export/WindowlessExport.h"
#include "media/MediaFileVideoSource.h"
#include "support/ArchiveTree.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/ScopedZone.h"
#include "support/ShownPicture.h"
#include "support/TempDir.h"

namespace {

namespace pt = boost::posix_time;

constexpr int kRate = 25;
constexpr int kPictures = 200;  // 8 s from 10:00:00
const pt::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// UTC, a negative half-hour offset, and summer time (January in Adelaide,
// UTC+10:30).
const char* const kZones[] = {"UTC", "America/St_Johns", "Australia/Adelaide"};

// The window 10:00:03 to 10:00:06 local time of the source's day. All its
// pictures are key frames, so the first exported is the one at 10:00:03.
const char* const kFrom = "2024-01-15 10:00:03";
const char* const kTo = "2024-01-15 10:00:06";
const char* const kOutputName = "Exported 1 2024-01-15 10-00-03_000000.avi";
// Shown at 10:00:05: picture 125.
const char* const kShownAt = "2024-01-15 10:00:05";
constexpr int kShownNumber = 5 * kRate;

// The one file an export wrote below the folder; empty (and a failure) when
// it wrote none or several.
std::string WrittenFile(const std::string& folder)
{
    const std::vector<std::string> files = gavex_test::FilesBelow(folder);
    EXPECT_EQ(files.size(), 1u) << gavex_test::Listed(files);
    return files.size() == 1 ? files.front() : std::string();
}

int64_t LocalMs(int second) { return testsupport::LocalUnixMs(2024, 1, 15, 10, 0, second); }

class RemuxLocalTime : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<gavex_test::TempDir>("remux-local-time");
        s_source = *s_dir / "Cam 2024-01-15 10-00-00_000.avi";
        s_made = testsupport::MakeNumberedVideo(s_source, kPictures, kRate, {"-c:v", "mjpeg", "-q:v", "3"});
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override { ASSERT_TRUE(s_made) << "the source cannot be made"; }

    // The program with these arguments in the zone; its exit status.
    int RunProgram(const std::string& zone, const std::string& arguments)
    {
        const std::string log = m_dir / "program.txt";
        const std::string command = "TZ='" + zone + "' QT_QPA_PLATFORM=offscreen '" +
                                    std::string(GAVEX_PLAYER_PROGRAM) + "' " + arguments + " > '" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        m_programLog = gavex_test::ReadFileString(log);
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::unique_ptr<gavex_test::TempDir> s_dir;
    static std::string s_source;
    static bool s_made;

    gavex_test::TempDir m_dir{"remux-local-time-out"};
    std::string m_programLog;
};

std::unique_ptr<gavex_test::TempDir> RemuxLocalTime::s_dir;
std::string RemuxLocalTime::s_source;
bool RemuxLocalTime::s_made = false;

TEST_F(RemuxLocalTime, TheEnginesOutputIsNamedAndPlacedByLocalTime)
{
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        testsupport::ScopedZone inZone(zone);
        const std::vector<MediaFileRecord> sourceRecords = testsupport::RecordsOfFile(s_source);
        ASSERT_EQ(sourceRecords.size(), 1u);
        ASSERT_EQ(sourceRecords.front().start, LocalMs(0)) << "the source is placed by its name's local time";

        auto channel = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
        channel->SetRecords(sourceRecords);
        Storage::ExportTask task;
        task.ChannelIds = {"Cam"};
        task.FromTime = kEpoch + pt::milliseconds(LocalMs(3));
        task.ToTime = kEpoch + pt::milliseconds(LocalMs(6));
        task.OutputContainer = "avi";
        task.PrefixFileName = "Exported 1";
        auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport({channel}));
        Storage::ExportError report;
        const std::string out = m_dir / zone;
        Storage::RunExportToCompletion(engine, out, {task}, {},
                                       [&](const Storage::ExportError& error) { report = error; });
        ASSERT_EQ(report.code, 0) << report.reason;
        const std::string written = WrittenFile(out);
        EXPECT_EQ(written, out + "/" + kOutputName);

        const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(written);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().start, LocalMs(3));
        filters::VideoSource output;
        output.SetRecords(records);
        EXPECT_EQ(testsupport::ShownNumber(output, LocalMs(3)), 3 * kRate);
        EXPECT_EQ(testsupport::ShownNumber(output, LocalMs(5)), kShownNumber);
    }
}

TEST_F(RemuxLocalTime, TheProgramsOutputShowsThePictureOfItsLocalTime)
{
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        const std::string out = m_dir / zone;
        ASSERT_EQ(RunProgram(zone, "--source '" + s_source + "' --channels Cam --destination '" + out + "' --from '" +
                                       kFrom + "' --to '" + kTo + "'"),
                  0)
            << m_programLog;
        const std::string written = WrittenFile(out);
        EXPECT_EQ(written, out + "/" + kOutputName);

        // Opened again by the program in the same zone, the output shows at
        // 10:00:05 what the source shows there.
        for (const std::string& source : {s_source, written}) {
            SCOPED_TRACE(source);
            const std::string shot = m_dir / "shot.png";
            std::filesystem::remove(shot);
            ASSERT_EQ(RunProgram(zone, "--source '" + source + "' --destination '" + shot + "' --time '" +
                                           kShownAt + "'"),
                      0)
                << m_programLog;
            const QImage image = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(testsupport::ReadPictureNumberRgb(image.constBits(), image.bytesPerLine(), image.width(),
                                                        image.height(), 4),
                      kShownNumber);
        }
    }
}

}  // namespace
