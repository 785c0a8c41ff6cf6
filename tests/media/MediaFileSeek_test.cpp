// Seeks, steps back and play after a seek in media files whose B-frames
// cross key frames, through the media-file video source and the frame
// decoder: every picture shown is known by the number drawn into it, and it
// must be the picture due at the time asked for (the latest picture at or
// before that time), shown at its own time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "MediaTestSupport.h"
#include "media/Decoder.h"
#include "media/MediaFileVideoSource.h"
#include "media/MediaSample.h"
#include "platform/TimeZone.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/TempDir.h"

namespace {

constexpr int64_t kStart = 1551668760000;  // 2019-03-04 03:06:00 UTC, from the file name
constexpr int kRate = 25;
constexpr int64_t kPictureMs = 1000 / kRate;
constexpr int kPictures = 75;  // three groups of pictures

struct SeekFile {
    const char* name;
    const char* extension;
    std::vector<std::string> encoder;
    // An encoder beyond ffmpeg's own that the file needs (skipped without it).
    const char* needs = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SeekFile& file)
{
    return out << file.name;
}

const std::vector<std::string> kMpeg4 = {"-c:v", "mpeg4", "-bf", "2", "-g", "25", "-q:v", "4"};
const std::vector<std::string> kH264Closed = {"-c:v", "libx264", "-bf", "2", "-g", "25", "-preset", "veryfast",
                                              "-x264-params", "scenecut=0"};
const std::vector<std::string> kH264Open = {"-c:v", "libx264", "-bf", "2", "-g", "25", "-preset", "veryfast",
                                            "-x264-params", "scenecut=0:open-gop=1"};

// MPEG-4 Part 2 with B-frames: the B-frames after each key frame show
// before it and are predicted from the group before (an open group). AVI
// keeps decoding times only. Xvid packs a P- and a B-frame into one chunk,
// with a not-coded frame where the P-frame shows; its chunks are numbered
// from 0, and the last pictures it writes are not the last it was given.
// H.264 groups are closed unless asked to be open.
const SeekFile kFiles[] = {
    {"Mpeg4Avi", "avi", kMpeg4},
    {"Mpeg4Mkv", "mkv", kMpeg4},
    {"Mpeg4Mp4", "mp4", kMpeg4},
    {"XvidPackedAvi", "avi", {"-c:v", "libxvid", "-bf", "2", "-g", "25", "-bsf:v", "setts=pts=N:dts=N"}, "libxvid"},
    {"H264ClosedAvi", "avi", kH264Closed},
    {"H264ClosedMkv", "mkv", kH264Closed},
    {"H264OpenAvi", "avi", kH264Open},
    {"H264OpenMkv", "mkv", kH264Open},
};

// A picture as the source shows it: its drawn number and its time from the
// file's start.
using Shown = std::pair<int, int64_t>;

// FFmpeg's own complaints about pictures predicted from a group of pictures
// a seek left out are not the test's concern.
class QuietFfmpeg {
public:
    QuietFfmpeg() : m_level(av_log_get_level()) { av_log_set_level(AV_LOG_FATAL); }
    ~QuietFfmpeg() { av_log_set_level(m_level); }
    QuietFfmpeg(const QuietFfmpeg&) = delete;
    QuietFfmpeg& operator=(const QuietFfmpeg&) = delete;

private:
    int m_level;
};

class MediaFileSeekTest : public ::testing::TestWithParam<SeekFile> {
protected:
    void SetUp() override
    {
        if (GetParam().needs != nullptr && !mediatest::HasEncoder(GetParam().needs))
            GTEST_SKIP() << "ffmpeg has no " << GetParam().needs;
        setenv("TZ", "UTC", 1);
        tzset();
        platform::tz::Reload();
        mediatest::UseRegistry("mediafileseek", "");
        const std::string fileName = std::string("Cam 2019-03-04 03-06-00_000.") + GetParam().extension;
        m_path = m_dir / fileName;
        ASSERT_TRUE(testsupport::MakeNumberedVideo(m_path, kPictures, kRate, GetParam().encoder));
        ReadDuePictures();
        if (HasFatalFailure())
            return;
        const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(m_path);
        ASSERT_EQ(records.size(), 1u);
        m_source.SetRecords(records);
    }

    // The pictures FFmpeg decodes, each readable and in order; the n-th is
    // due from n picture times on (where the container keeps presentation
    // times, FFmpeg says so too).
    void ReadDuePictures()
    {
        const auto pictures = testsupport::DecodeNumberedPictures(m_path);
        ASSERT_GE(pictures.size(), static_cast<size_t>(kPictures - 2));
        const bool presentationTimes = std::string(GetParam().extension) != "avi";
        for (size_t n = 0; n < pictures.size(); ++n) {
            ASSERT_GT(pictures[n].number, n == 0 ? -1 : pictures[n - 1].number) << "picture " << n;
            if (presentationTimes) {
                ASSERT_EQ(pictures[n].timeMs, static_cast<int64_t>(n) * kPictureMs) << "picture " << n;
            }
            m_due.push_back(pictures[n].number);
        }
        m_count = static_cast<int>(m_due.size());
    }

    Shown Due(int n) const { return {m_due[n], n * kPictureMs}; }

    // The picture the source presents now, decoded by the frame decoder.
    Shown Current()
    {
        VideoFrame* frame = m_source.GetCurrentFrame();
        if (frame == nullptr)
            return {testsupport::kNoNumber, -1};
        filters::Decoder decoder;
        render::ImageMediaSample sample(true);
        decoder.Decode(frame, &sample, false, {});
        const int number = testsupport::ReadPictureNumber(sample.Bytes().data(), sample.Pitch(), sample.Width(),
                                                          sample.Height());
        return {number, m_source.GetCurrentTime() - kStart};
    }

    QuietFfmpeg m_quiet;
    gavex_test::TempDir m_dir{"mediafileseek"};
    std::string m_path;
    std::vector<int> m_due;  // the number of the picture due from n picture times on
    int m_count = 0;
    filters::VideoSource m_source;
};

// Backwards from the last picture, so that each seek to a picture's time
// goes back, and each seek between two pictures forward within one picture:
// up to the last millisecond before the next picture, the earlier picture is
// the one due, in a stream whose time stamps count whole picture times too.
TEST_P(MediaFileSeekTest, EverySeekShowsThePictureDueAtItsTime)
{
    std::vector<Shown> shown;
    std::vector<Shown> due;
    for (int n = m_count - 1; n >= 0; --n) {
        for (const int64_t after : {int64_t{0}, kPictureMs / 2 - 5, kPictureMs / 2 + 5, kPictureMs - 1}) {
            m_source.Seek(kStart + n * kPictureMs + after);
            shown.push_back(Current());
            due.push_back(Due(n));
        }
    }
    EXPECT_EQ(shown, due);
}

// Each step back from the last picture shows the picture before, across
// every key frame and the pictures shown before it.
TEST_P(MediaFileSeekTest, StepsBackOnePictureAtATime)
{
    m_source.Seek(kStart + (m_count - 1) * kPictureMs);
    std::vector<Shown> shown = {Current()};
    std::vector<Shown> due = {Due(m_count - 1)};
    for (int n = m_count - 2; n >= 0; --n) {
        m_source.PreviousFrame();
        shown.push_back(Current());
        due.push_back(Due(n));
    }
    EXPECT_EQ(shown, due);
}

// After a seek to any picture, play goes on with the pictures after it, at
// the times foretold for them.
TEST_P(MediaFileSeekTest, PlaysOnAfterASeek)
{
    constexpr int kPlayed = 3;
    std::vector<Shown> shown;
    std::vector<Shown> due;
    std::vector<int64_t> foretold;
    std::vector<int64_t> times;
    for (int n = 0; n + kPlayed < m_count; ++n) {
        m_source.Seek(kStart + n * kPictureMs);
        shown.push_back(Current());
        due.push_back(Due(n));
        for (int k = 1; k <= kPlayed; ++k) {
            foretold.push_back(m_source.GetNextTime() - kStart);
            m_source.NextFrame();
            shown.push_back(Current());
            due.push_back(Due(n + k));
            times.push_back(shown.back().second);
        }
    }
    EXPECT_EQ(shown, due);
    EXPECT_EQ(foretold, times);
}

INSTANTIATE_TEST_SUITE_P(Files, MediaFileSeekTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<SeekFile>& info) { return std::string(info.param.name); });

}  // namespace
