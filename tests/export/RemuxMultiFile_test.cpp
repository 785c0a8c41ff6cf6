// Media-file export of sources whose channels lie in several files, as the
// source browser's media-files page opens them: a camera recorded in two
// files, adjacent or overlapping, and two cameras in files of their own. Every
// picture of the window is exported, one output for each file the window
// meets, each reopened by its name as the player opens a file and showing
// each picture at the time it was recorded; a failure of a later output
// leaves none of the task's.

#include "export/FFmpegExport.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "base/VideoFrame.h"
#include "export/WindowlessExport.h"
#include "media/FFmpegPicture.h"
#include "media/MediaFileVideoSource.h"
#include "media/SourceConfiguration.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

namespace fsys = std::filesystem;
namespace pt = boost::posix_time;

constexpr int64_t kStart = 1551668760000;  // 2019-03-04 03:06:00 UTC
constexpr int kRate = 10;
constexpr int64_t kFrameMs = 1000 / kRate;

// A file of numbered pictures recorded by `camera` from kStart + startMs,
// picture n at n frame times after its start.
struct File {
    std::string camera;
    int64_t startMs;
    int frames;
    int width = 320;
};

int64_t EndMs(const File& file)
{
    return file.startMs + file.frames * kFrameMs;
}

// A picture as the player shows it: archive time, number, width.
using Shown = std::tuple<int64_t, int, int>;

std::vector<Shown> PlayFile(const std::string& path)
{
    filters::VideoSource player;
    const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(path);
    std::vector<Shown> shown;
    if (records.size() != 1)
        return shown;
    player.SetRecords(records);
    while (player.GetCurrentFrame() != nullptr && shown.size() < 1000) {
        VideoFrame* frame = player.GetCurrentFrame();
        int number = testsupport::kNoNumber;
        int width = 0;
        if (frame->m_nFormat == FrameFormatFFmpegPicture && frame->m_pData != nullptr) {
            const auto* holder = reinterpret_cast<const filters::FFmpegPictureHolder*>(frame->m_pData);
            if (holder->ready && holder->picture != nullptr) {
                const AVFrame* picture = holder->picture;
                number = testsupport::ReadPictureNumber(picture->data[0], picture->linesize[0], picture->width,
                                                        picture->height);
                width = picture->width;
            }
        }
        const Shown now{player.GetCurrentTime(), number, width};
        // The last picture may show once more when a read finds the end.
        if (!shown.empty() && shown.back() == now)
            break;
        shown.push_back(now);
        if (player.IsAtEnd())
            break;
        player.NextFrame();
    }
    return shown;
}

class RemuxMultiFileTest : public ::testing::Test {
protected:
    // The files in a folder of their own, opened as the media-files page
    // opens a folder: one source per camera over all its files.
    std::vector<boost::shared_ptr<filters::IVideoSource>> Open(const std::string& name, const std::vector<File>& files)
    {
        const std::string folder = m_dir / name;
        fsys::create_directories(folder);
        for (const File& file : files) {
            const pt::ptime start = pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(kStart + file.startMs);
            std::string stamp = pt::to_iso_extended_string(start);  // 2019-03-04T03:06:10
            stamp = stamp.substr(0, 10) + " " + stamp.substr(11, 2) + "-" + stamp.substr(14, 2) + "-" +
                    stamp.substr(17, 2) + "_000";
            const std::string path = folder + "/" + file.camera + " " + stamp + ".mkv";
            EXPECT_TRUE(testsupport::MakeNumberedVideo(path, file.frames, kRate,
                                                       {"-c:v", "mpeg4", "-g", std::to_string(kRate), "-q:v", "4"},
                                                       file.width, 240))
                << path;
        }
        m_config = std::make_unique<SourceConfiguration>();
        m_config->SetupWithDefaults(folder, ISourceConfiguration::AVI_FILES);
        return m_config->GetVideoSources();
    }

    struct Result {
        Storage::ExportError report;
        std::vector<int> percents;
        std::vector<std::string> outputs;  // file names, sorted
    };
    Result Export(const std::vector<boost::shared_ptr<filters::IVideoSource>>& sources,
                  const std::vector<std::string>& channels, int64_t fromMs, int64_t toMs)
    {
        Storage::ExportTask task;
        task.ChannelIds = channels;
        const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
        task.FromTime = epoch + pt::milliseconds(kStart + fromMs);
        task.ToTime = epoch + pt::milliseconds(kStart + toMs);
        task.OutputContainer = "mkv";
        task.PrefixFileName = "Export";
        m_out = m_dir / ("out-" + std::to_string(++m_exports));
        Result result;
        auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport(sources));
        Storage::RunExportToCompletion(
            engine, m_out, {task}, [&](int percent, const Storage::ExportTask&) { result.percents.push_back(percent); },
            [&](const Storage::ExportError& error) { result.report = error; });
        std::error_code error;
        for (const auto& entry : fsys::directory_iterator(m_out, error))
            result.outputs.push_back(entry.path().filename().string());
        std::sort(result.outputs.begin(), result.outputs.end());
        return result;
    }

    testsupport::UtcZone m_zone;
    gavex_test::TempDir m_dir{"export-multifile"};
    std::unique_ptr<SourceConfiguration> m_config;
    std::string m_out;
    int m_exports = 0;
};

TEST_F(RemuxMultiFileTest, EveryPictureOfTheWindowIsExportedOneOutputAFile)
{
    const struct Case {
        const char* what;
        std::vector<File> files;
        std::vector<std::string> channels;
        int64_t fromMs, toMs;
        std::vector<std::string> outputs;
    } cases[] = {
        {"a camera in two files, the window across both",
         {{"Cam", 0, 100}, {"Cam", 10000, 100}},
         {"Cam"},
         5000,
         15000,
         {"Export 2019-03-04 03-06-05_000000.mkv", "Export 2019-03-04 03-06-10_000000.mkv"}},
        {"a camera in two files, the window wholly in the second",
         {{"Cam", 0, 100}, {"Cam", 10000, 100}},
         {"Cam"},
         12000,
         14000,
         {"Export 2019-03-04 03-06-12_000000.mkv"}},
        // The later file plays from its start on, as a seek opens it.
        {"overlapping files, the window inside the overlap",
         {{"Cam", 0, 100}, {"Cam", 6000, 100}},
         {"Cam"},
         7000,
         9000,
         {"Export 2019-03-04 03-06-07_000000.mkv"}},
        {"overlapping files, the window across the later one's start",
         {{"Cam", 0, 100}, {"Cam", 6000, 100}},
         {"Cam"},
         3000,
         8000,
         {"Export 2019-03-04 03-06-03_000000.mkv", "Export 2019-03-04 03-06-06_000000.mkv"}},
        {"the second of two cameras, recorded after the first",
         {{"CamA", 0, 100}, {"CamB", 20000, 100, 352}},
         {"CamB"},
         22000,
         24000,
         {"Export 2019-03-04 03-06-22_000000.mkv"}},
        // Their first pictures have one time: the second output takes a
        // number after it.
        {"two cameras at once, one file each",
         {{"CamA", 0, 100}, {"CamB", 0, 100, 352}},
         {"CamA", "CamB"},
         2000,
         4000,
         {"Export 2019-03-04 03-06-02_000000 1.mkv", "Export 2019-03-04 03-06-02_000000.mkv"}},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sources = Open("case" + std::to_string(folder++), c.files);
        ASSERT_FALSE(sources.empty());
        const Result result = Export(sources, c.channels, c.fromMs, c.toMs);
        EXPECT_EQ(result.report.code, 0) << result.report.reason;
        EXPECT_EQ(result.outputs, c.outputs);
        ASSERT_FALSE(result.percents.empty());
        EXPECT_EQ(result.percents.back(), 100);

        // What the outputs show, reopened by their names: each picture at the
        // time its file recorded it.
        std::set<Shown> shown;
        std::set<int> widths;
        for (const std::string& output : result.outputs) {
            SCOPED_TRACE(output);
            const std::vector<Shown> pictures = PlayFile(m_out + "/" + output);
            ASSERT_FALSE(pictures.empty());
            widths.insert(std::get<2>(pictures.front()));
            for (const Shown& picture : pictures) {
                const auto [timeMs, number, width] = picture;
                EXPECT_TRUE(std::any_of(c.files.begin(), c.files.end(), [&](const File& f) {
                    return kStart + f.startMs + number * kFrameMs == timeMs && f.width == width;
                })) << "picture " << number << " at " << timeMs - kStart << " of width " << width;
                EXPECT_EQ(width, std::get<2>(pictures.front())) << "one camera's pictures in an output";
                shown.insert(picture);
            }
        }
        EXPECT_EQ(widths.size(), c.channels.size()) << "each camera's pictures in outputs of its own";
        // Every picture of the window, from the file that plays it: the last
        // of the camera's files starting by its time.
        for (const File& file : c.files) {
            if (std::find(c.channels.begin(), c.channels.end(), file.camera) == c.channels.end())
                continue;
            int64_t plays = EndMs(file);
            for (const File& other : c.files)
                if (other.camera == file.camera && other.startMs > file.startMs)
                    plays = std::min(plays, other.startMs);
            for (int n = 0; n < file.frames; ++n) {
                const int64_t t = file.startMs + n * kFrameMs;
                if (t >= c.fromMs && t < c.toMs && t < plays) {
                    EXPECT_EQ(shown.count({kStart + t, n, file.width}), 1u)
                        << file.camera << " picture " << n << " at " << t << " missing";
                }
            }
        }
    }
}

// The second file's part cannot be copied (the file went away after the
// source was opened): the task fails, and the first file's output, written
// already, goes too.
TEST_F(RemuxMultiFileTest, ALaterOutputThatFailsLeavesNoneOfTheTask)
{
    const auto sources = Open("gone", {{"Cam", 0, 100}, {"Cam", 10000, 100}});
    ASSERT_EQ(sources.size(), 1u);
    fsys::remove(m_dir / "gone/Cam 2019-03-04 03-06-10_000.mkv");
    const Result result = Export(sources, {"Cam"}, 5000, 15000);
    EXPECT_EQ(result.report.kind, Storage::ExportErrorCreateFile) << result.report.reason;
    EXPECT_NE(result.report.code, 0);
    EXPECT_EQ(result.outputs, std::vector<std::string>{});
}

}  // namespace
