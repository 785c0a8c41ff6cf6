// Media-file export checked on its pictures: sources whose every picture
// carries its number are re-muxed over a window, and the output is decoded
// by FFmpeg and played again through the media-file source, opened by its
// name as the player opens a file. A window's output holds the pictures from
// the last key frame at or before its start (the pictures the first ones of
// the window decode from) on past its end, up to the first key frame decoded
// at or after the end; none of them garbled, in order, each shown at the
// time it was recorded.

#include "export/FFmpegExport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "base/VideoFrame.h"
#include "export/WindowlessExport.h"
#include "media/FFmpegPicture.h"
#include "media/MediaFileVideoSource.h"
#include "platform/TextCodec.h"
#include "platform/TimeZone.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
namespace pt = boost::posix_time;

constexpr int64_t kStart = 1551668760000;  // 2019-03-04 03:06:00 UTC, the time in the sources' names
constexpr int kRate = 25;
constexpr int64_t kFrameMs = 1000 / kRate;
constexpr int kFrames = 5 * kRate;
// Placeholder chunks of packed B-frames are a few bytes; no real picture of
// these sources is that small.
constexpr int kPlaceholderMaxSize = 19;

using testsupport::UtcZone;

bool HasEncoder(const std::string& name)
{
    return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

// Sources with B-frames and a key frame every 2 s (Xvid places its own key
// frames as well).
struct SourceKind {
    const char* name;
    std::vector<std::string> args;
};
const SourceKind kMpeg4{"mpeg4", {"-c:v", "mpeg4", "-bf", "2", "-g", "50", "-q:v", "2"}};
// Packed B-frames: a chunk holds a P- (or I-) picture and the B-picture shown
// before it, and a placeholder chunk follows in the B-picture's place. The
// chunks are numbered from 0 (libxvid's first packets leave a gap).
const SourceKind kXvid{"libxvid", {"-c:v", "libxvid", "-bf", "2", "-g", "50", "-bsf:v", "setts=pts=N:dts=N"}};
const SourceKind kH264{
    "libx264", {"-c:v", "libx264", "-bf", "2", "-g", "50", "-preset", "ultrafast", "-x264-params", "scenecut=0"}};
// B-frames after a key frame that show before it (open groups of pictures).
const SourceKind kH264Open{"libx264-open",
                           {"-c:v", "libx264", "-bf", "2", "-g", "50", "-preset", "ultrafast", "-x264-params",
                            "scenecut=0:open-gop=1"}};

const char* Encoder(const SourceKind& kind)
{
    return kind.args[1].c_str();
}

struct Chunk {
    bool key;
    int size;
};

// The video packets of a file as FFmpeg reads them, in order.
std::vector<Chunk> ReadVideoPackets(const std::string& path)
{
    std::vector<Chunk> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return packets;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    AVPacket* packet = av_packet_alloc();
    while (index >= 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index)
            packets.push_back({(packet->flags & AV_PKT_FLAG_KEY) != 0, packet->size});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// The index of a file's video stream, as FFmpeg reads it when it opens the
// file: what its seeks go by.
std::vector<Chunk> VideoIndex(const std::string& path)
{
    std::vector<Chunk> entries;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return entries;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        AVStream* stream = format->streams[index];
        for (int i = 0; i < avformat_index_get_entries_count(stream); ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            entries.push_back({(entry->flags & AVINDEX_KEYFRAME) != 0, entry->size});
        }
    }
    avformat_close_input(&format);
    return entries;
}

// What a file's header declares of its video stream: the frame rate and the
// number of frames (in AVI: of chunks, the empty ones that fill a gap in the
// times among them).
struct DeclaredVideo {
    AVRational rate{0, 1};
    int64_t frames = 0;
};
DeclaredVideo ReadDeclaredVideo(const std::string& path)
{
    DeclaredVideo declared;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return declared;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        declared.rate = format->streams[index]->avg_frame_rate;
        declared.frames = format->streams[index]->nb_frames;
    }
    avformat_close_input(&format);
    return declared;
}

// The number of the first picture FFmpeg decodes after its own seek to the
// key frame at or before `ms` of the file's video stream; kNoNumber when
// garbled, -2 when nothing decodes.
int FirstPictureAfterSeek(const std::string& path, int64_t ms)
{
    int number = -2;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return number;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* decoder = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
                          : -1;
    if (index >= 0 && decoder != nullptr) {
        const AVStream* stream = format->streams[index];
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, stream->codecpar);
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const int64_t target = start + av_rescale_q(ms, AVRational{1, 1000}, stream->time_base);
        if (avcodec_open2(codec, decoder, nullptr) >= 0 &&
            av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            bool got = false;
            bool draining = false;
            while (!got) {
                if (!draining) {
                    if (av_read_frame(format, packet) < 0) {
                        draining = true;
                        avcodec_send_packet(codec, nullptr);
                    } else {
                        if (packet->stream_index == index)
                            avcodec_send_packet(codec, packet);
                        av_packet_unref(packet);
                    }
                }
                const int received = avcodec_receive_frame(codec, frame);
                if (received == 0) {
                    got = true;
                    number = testsupport::ReadPictureNumber(frame->data[0], frame->linesize[0], frame->width,
                                                            frame->height);
                } else if (draining && received != AVERROR(EAGAIN)) {
                    break;
                }
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return number;
}

struct ShownPicture {
    int64_t timeMs;  // archive time
    int number;
};

bool operator==(const ShownPicture& a, const ShownPicture& b)
{
    return a.timeMs == b.timeMs && a.number == b.number;
}

std::ostream& operator<<(std::ostream& out, const ShownPicture& p)
{
    return out << p.number << "@" << (p.timeMs - kStart);
}

int ShownNumber(VideoFrame* frame)
{
    if (frame == nullptr || frame->m_nFormat != FrameFormatFFmpegPicture || frame->m_pData == nullptr)
        return testsupport::kNoNumber;
    const auto* holder = reinterpret_cast<const filters::FFmpegPictureHolder*>(frame->m_pData);
    if (!holder->ready || holder->picture == nullptr)
        return testsupport::kNoNumber;
    const AVFrame* picture = holder->picture;
    return testsupport::ReadPictureNumber(picture->data[0], picture->linesize[0], picture->width, picture->height);
}

// Every picture the player shows of a file, opened by its name, played from
// its start to its end: its archive time and its number.
std::vector<ShownPicture> PlayFile(const std::string& path)
{
    filters::VideoSource player;
    const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(path);
    std::vector<ShownPicture> shown;
    if (records.size() != 1)
        return shown;
    player.SetRecords(records);
    while (player.GetCurrentFrame() != nullptr && shown.size() < 1000) {
        shown.push_back({player.GetCurrentTime(), ShownNumber(player.GetCurrentFrame())});
        if (player.IsAtEnd())
            break;
        player.NextFrame();
    }
    // The last picture may show once more when a read finds the end.
    if (shown.size() > 1 && shown.back() == shown[shown.size() - 2])
        shown.pop_back();
    return shown;
}

// The numbers of the pictures FFmpeg marks as key frames.
std::vector<int> KeyPictures(const std::vector<testsupport::NumberedPicture>& pictures)
{
    std::vector<int> keys;
    for (const auto& picture : pictures)
        if (picture.key)
            keys.push_back(picture.number);
    return keys;
}

std::vector<int> Numbers(const std::vector<testsupport::NumberedPicture>& pictures)
{
    std::vector<int> numbers;
    for (const auto& picture : pictures)
        numbers.push_back(picture.number);
    return numbers;
}

std::vector<int> Consecutive(int first, size_t count)
{
    std::vector<int> numbers(count);
    for (size_t i = 0; i < count; ++i)
        numbers[i] = first + static_cast<int>(i);
    return numbers;
}

class RemuxPicturesTest : public ::testing::Test {
protected:
    // 5 s of numbered pictures in a file named as a camera's recording from
    // kStart; made once per kind and container.
    std::string Source(const SourceKind& kind, const std::string& container)
    {
        const std::string path =
            m_dir / (std::string(kind.name) + "/" + container + "/Cam 2019-03-04 03-06-00_000." + container);
        if (!fsys::exists(path)) {
            fsys::create_directories(fsys::path(path).parent_path());
            EXPECT_TRUE(testsupport::MakeNumberedVideo(path, kFrames, kRate, kind.args)) << path;
        }
        return path;
    }

    // The window [fromMs, toMs) (after kStart) of the source exported into a
    // folder of its own as `container`; the output file's path, empty on
    // failure.
    std::string Export(const std::string& source, const std::string& container, int64_t fromMs, int64_t toMs)
    {
        auto player = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
        const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(source);
        if (records.size() != 1) {
            ADD_FAILURE() << "the source does not open: " << source;
            return {};
        }
        player->SetRecords(records);

        Storage::ExportTask task;
        task.ChannelIds = {"Cam"};
        const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
        task.FromTime = epoch + pt::milliseconds(kStart + fromMs);
        task.ToTime = epoch + pt::milliseconds(kStart + toMs);
        task.OutputContainer = container;
        task.PrefixFileName = "Export";
        const std::string out = m_dir / ("out-" + std::to_string(++m_exports));
        auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport({player}));
        Storage::ExportError report;
        Storage::RunExportToCompletion(engine, out, {task}, {},
                                       [&](const Storage::ExportError& error) { report = error; });
        if (report.code != 0 || !fsys::is_directory(out) || fsys::is_empty(out)) {
            ADD_FAILURE() << "export failed: " << report.reason;
            return {};
        }
        return fsys::directory_iterator(out)->path().string();
    }

    UtcZone m_zone;
    gavex_test::TempDir m_dir{"export-pictures"};
    int m_exports = 0;
};

TEST_F(RemuxPicturesTest, PackedBFramesKeepTheirKeyFrame)
{
    if (!HasEncoder("libxvid"))
        GTEST_SKIP() << "ffmpeg has no libxvid";
    // The placeholder after a key frame is typed as an I-picture: FFmpeg's
    // demuxer flags it as a key frame when it reads it, and FFmpeg's own
    // stream copy indexes it as one.
    const std::string written = Source(kXvid, "avi");
    const std::string copied = m_dir / "copied/Cam 2019-03-04 03-06-00_000.avi";
    fsys::create_directories(fsys::path(copied).parent_path());
    ASSERT_TRUE(gavex_test::RunFfmpeg({"-i", written, "-c", "copy", copied}));
    const auto placeholderKeys = [](const std::vector<Chunk>& chunks) {
        size_t count = 0;
        for (size_t i = 1; i < chunks.size(); ++i)
            count += chunks[i].key && chunks[i].size <= kPlaceholderMaxSize && chunks[i - 1].key ? 1 : 0;
        return count;
    };
    ASSERT_GT(placeholderKeys(ReadVideoPackets(written)), 0u);
    ASSERT_EQ(placeholderKeys(VideoIndex(written)), 0u);
    ASSERT_GT(placeholderKeys(VideoIndex(copied)), 0u);

    const std::vector<int> keys = KeyPictures(testsupport::DecodeNumberedPictures(written));
    const auto inside = std::find_if(keys.begin(), keys.end(), [](int n) { return n >= kRate; });
    ASSERT_NE(inside, keys.end());
    const int key = *inside;
    ASSERT_LT(key + 2 * kRate, kFrames);

    // Windows from the key picture itself, from the placeholder's time (the
    // key picture is shown in its place) and from further on.
    for (const std::string& source : {written, copied}) {
        for (const int offset : {0, 1, 3}) {
            SCOPED_TRACE(source + ", window from picture " + std::to_string(key + offset));
            const int64_t from = (key + offset) * kFrameMs;
            const std::string output = Export(source, "avi", from, from + 1000);
            ASSERT_FALSE(output.empty());
            const std::vector<int> numbers = Numbers(testsupport::DecodeNumberedPictures(output));
            ASSERT_FALSE(numbers.empty());
            EXPECT_EQ(numbers, Consecutive(key, numbers.size()));

            // Only real key frames are indexed as such: a seek anywhere
            // lands on one.
            const std::vector<Chunk> index = VideoIndex(output);
            ASSERT_FALSE(index.empty());
            EXPECT_TRUE(index.front().key);
            for (size_t i = 0; i < index.size(); ++i)
                EXPECT_FALSE(index[i].key && index[i].size <= kPlaceholderMaxSize) << "chunk " << i;
            for (size_t i = 0; i < numbers.size(); ++i) {
                const int first = FirstPictureAfterSeek(output, static_cast<int64_t>(i) * kFrameMs);
                EXPECT_GE(first, key) << "seek to picture " << numbers[i];
                EXPECT_LE(first, numbers[i]) << "seek to picture " << numbers[i];
            }
        }
    }
}

TEST_F(RemuxPicturesTest, WindowPlaysEachPictureAtItsRecordedTime)
{
    struct Case {
        const SourceKind& kind;
        std::string input, output;
    };
    // Each source in each container the task editor offers.
    const std::vector<Case> cases = {
        {kMpeg4, "avi", "avi"},    {kMpeg4, "avi", "mkv"},    {kMpeg4, "mkv", "mkv"},    {kMpeg4, "mkv", "avi"},
        {kXvid, "avi", "avi"},     {kXvid, "avi", "mkv"},     {kH264, "avi", "avi"},     {kH264, "avi", "mkv"},
        {kH264, "mkv", "mkv"},     {kH264, "mkv", "avi"},     {kH264Open, "avi", "avi"}, {kH264Open, "avi", "mkv"},
        {kH264Open, "mkv", "mkv"}, {kH264Open, "mkv", "avi"},
    };
    // Between key frames, which the sources have every 2 s (pictures 0, 50,
    // 100; Xvid adds its own).
    const int64_t from = 2480, to = 3520;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + " " + c.input + " -> " + c.output);
        if (!HasEncoder(Encoder(c.kind)))
            continue;
        const std::string source = Source(c.kind, c.input);
        const std::vector<int> keys = KeyPictures(testsupport::DecodeNumberedPictures(source));
        // The output starts with the last key picture at or before the
        // window's start, and ends before a key frame shown two frames after
        // its end (decoded at or after it), or with the file.
        const auto after = std::find_if(keys.begin(), keys.end(), [&](int n) { return n * kFrameMs > from; });
        ASSERT_NE(after, keys.begin());
        const int first = after[-1];
        const auto closing =
            std::find_if(keys.begin(), keys.end(), [&](int n) { return n * kFrameMs >= to + 2 * kFrameMs; });
        const int bound = closing == keys.end() ? kFrames : *closing;

        const std::string output = Export(source, c.output, from, to);
        ASSERT_FALSE(output.empty());
        const std::vector<testsupport::NumberedPicture> decoded = testsupport::DecodeNumberedPictures(output);
        const std::vector<int> numbers = Numbers(decoded);
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers, Consecutive(first, numbers.size()));
        EXPECT_GE(numbers.back(), static_cast<int>((to - 1) / kFrameMs));
        EXPECT_LT(numbers.back(), bound);
        if (c.output != "avi") {
            // At the source's rate. (AVI keeps no presentation times, and
            // FFmpeg's guess of them for B-frames is no picture's time.)
            for (size_t i = 0; i < decoded.size(); ++i)
                EXPECT_EQ(decoded[i].timeMs - decoded.front().timeMs, static_cast<int64_t>(i) * kFrameMs)
                    << "picture " << decoded[i].number;
        } else {
            // At the source's rate, a chunk a picture (and a placeholder
            // chunk the leading picture of packed B-frames leaves).
            const DeclaredVideo declared = ReadDeclaredVideo(output);
            EXPECT_EQ(declared.rate.num, kRate * declared.rate.den);
            EXPECT_LE(declared.frames, static_cast<int64_t>(decoded.size()) + 1);
        }

        // Reopened by its name, the export shows each picture at the time
        // it was recorded.
        std::vector<ShownPicture> expected;
        for (const int n : numbers)
            expected.push_back({kStart + n * kFrameMs, n});
        EXPECT_EQ(PlayFile(output), expected) << output;
    }
}

}  // namespace
