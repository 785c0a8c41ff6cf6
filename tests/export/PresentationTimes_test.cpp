// PresentationTimes fed packet by packet. A stream in order gives each
// picture the chunk time of its place among the pictures shown, up to the
// deepest reordering of the codec (16 B-pictures after their reference
// picture). After such a stream comes the damage of a broken or crafted
// file: a reference picture followed by packets without a picture, or by
// pictures that all show before it, so that it never gets its time from the
// pictures' order. What is held stays within the bound all the same, every
// packet comes out once in decoding order, and every chunk time is handed
// out once.

#include "export/PresentationTimes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include "support/MediaFiles.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

using Storage::PacketPtr;
using Storage::PresentationTimes;

constexpr int64_t kChunkTime = 40;  // between two chunks, in the stream's time base
constexpr int kBPictures = 16;      // after each reference picture

struct ParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersFree>;

PacketPtr PacketOf(const std::vector<uint8_t>& bytes)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
        return nullptr;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    return packet;
}

PacketPtr CopyOf(const AVPacket& packet)
{
    PacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), &packet) < 0)
        return nullptr;
    return copy;
}

// A stream in decoding order: its packets, and for each the place among the
// pictures shown whose chunk time it is due (-1: not checked).
struct Stream {
    ParametersPtr parameters{avcodec_parameters_alloc()};
    std::vector<PacketPtr> packets;
    std::vector<int64_t> shownAt;
};

// An MPEG-4 Part 2 packet of `size` bytes (at least 20, so a coded picture)
// with one picture of `type` ('I', 'P' or 'B') or, for 0, no picture.
std::vector<uint8_t> Mpeg4Packet(char type, size_t size)
{
    std::vector<uint8_t> bytes(size, 0x55);  // no start code prefix among them
    if (type != 0) {
        const uint8_t bits = type == 'I' ? 0 : type == 'P' ? 1 : 2;
        const uint8_t header[] = {0, 0, 1, 0xB6, static_cast<uint8_t>(bits << 6)};
        std::copy(std::begin(header), std::end(header), bytes.begin());
    }
    return bytes;
}

// I, then three reference pictures each followed by kBPictures B-pictures,
// hand-built (no file: `folder` goes unused): a B-picture shows before the
// reference picture read before it.
Stream Mpeg4InOrder(const std::string& /*folder*/)
{
    Stream stream;
    stream.parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    stream.parameters->codec_id = AV_CODEC_ID_MPEG4;
    stream.packets.push_back(PacketOf(Mpeg4Packet('I', 200)));
    stream.shownAt.push_back(0);
    for (int group = 0; group < 3; ++group) {
        const int64_t first = 1 + group * (kBPictures + 1);
        stream.packets.push_back(PacketOf(Mpeg4Packet('P', 100)));
        stream.shownAt.push_back(first + kBPictures);
        for (int b = 0; b < kBPictures; ++b) {
            stream.packets.push_back(PacketOf(Mpeg4Packet('B', 50)));
            stream.shownAt.push_back(first + b);
        }
    }
    return stream;
}

// A stream made once into `path` by one of FFmpeg's encoders
// (`encoderArgs`), of `frames` pictures. A picture's place among those shown
// comes from the time the encoder gave it.
Stream Encoded(const std::string& path, int frames, const std::vector<std::string>& encoderArgs)
{
    Stream stream;
    std::vector<std::string> args = gavex_test::TestVideoInput(3, 25);
    args.insert(args.end(), {"-frames:v", std::to_string(frames)});
    args.insert(args.end(), encoderArgs.begin(), encoderArgs.end());
    args.push_back(path);
    if (!std::filesystem::exists(path) && !gavex_test::RunFfmpeg(args)) {
        ADD_FAILURE() << "ffmpeg did not make " << path;
        return stream;
    }
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "does not open: " << path;
        return stream;
    }
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    std::vector<int64_t> times;
    if (index >= 0) {
        avcodec_parameters_copy(stream.parameters.get(), format->streams[index]->codecpar);
        PacketPtr packet(av_packet_alloc());
        while (av_read_frame(format, packet.get()) >= 0) {
            if (packet->stream_index == index) {
                times.push_back(packet->pts);
                stream.packets.push_back(CopyOf(*packet));
            }
            av_packet_unref(packet.get());
        }
    }
    avformat_close_input(&format);
    std::vector<int64_t> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    for (const int64_t time : times)
        stream.shownAt.push_back(std::lower_bound(sorted.begin(), sorted.end(), time) - sorted.begin());
    return stream;
}

// The same order from x264: two reference pictures after the key frame,
// each with kBPictures B-pictures before it, no pyramid.
Stream H264InOrder(const std::string& folder)
{
    return Encoded(folder + "/h264.mp4", 1 + 2 * (kBPictures + 1),
                   {"-c:v", "libx264", "-preset", "ultrafast", "-bf", std::to_string(kBPictures), "-x264-params",
                    "b-adapt=0:b-pyramid=none:scenecut=0:keyint=250"});
}

// From x265: a reference picture with kBPictures B-pictures before it, then
// a key frame of an open group (CRA) whose kBPictures leading pictures,
// decoded after it, show before it, then one more reference picture with
// its B-pictures. The key frame's order count goes on from the group
// before.
Stream HevcInOrder(const std::string& folder)
{
    const std::string group = std::to_string(2 * (kBPictures + 1));
    return Encoded(folder + "/hevc.mp4", 1 + 3 * (kBPictures + 1),
                   {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                    "keyint=" + group + ":min-keyint=" + group + ":scenecut=0:open-gop=1:bframes=" +
                        std::to_string(kBPictures) + ":b-adapt=0:b-pyramid=0:rc-lookahead=" +
                        std::to_string(kBPictures + 4) + ":log-level=error"});
}

// The same from FFmpeg's MPEG-2 encoder, whose groups are open: the
// B-pictures read after the second I-picture show before it.
Stream Mpeg2InOrder(const std::string& folder)
{
    return Encoded(folder + "/mpeg2.mp4", 1 + 3 * (kBPictures + 1),
                   {"-c:v", "mpeg2video", "-bf", std::to_string(kBPictures), "-b_strategy", "0", "-sc_threshold",
                    "1000000000", "-g", std::to_string(2 * (kBPictures + 1)), "-q:v", "2"});
}

// The damage after the stream: `count` more packets.
using Tail = std::function<PacketPtr(const Stream& stream)>;

Tail NoPicture(size_t size)
{
    return [size](const Stream&) { return PacketOf(Mpeg4Packet(0, size)); };
}

// H.264 in the stream's own form (NAL units after their 4-byte length): an
// access unit delimiter alone.
Tail H264NoPicture()
{
    return [](const Stream&) { return PacketOf({0, 0, 0, 2, 0x09, 0xF0}); };
}

// The same for HEVC.
Tail HevcNoPicture()
{
    return [](const Stream&) { return PacketOf({0, 0, 0, 3, 0x46, 0x01, 0x50}); };
}

// MPEG-2: user data alone.
Tail Mpeg2NoPicture()
{
    return [](const Stream&) { return PacketOf({0, 0, 1, 0xB2, 0x55, 0x55, 0x55, 0x55}); };
}

// The stream's last picture (a B-picture) again.
Tail LastPictureAgain()
{
    return [](const Stream& stream) { return CopyOf(*stream.packets.back()); };
}

// Silences FFmpeg's log while it lives (the H.264 parser reports every
// packet without a picture).
class QuietFfmpeg {
public:
    QuietFfmpeg() : m_level(av_log_get_level()) { av_log_set_level(AV_LOG_QUIET); }
    ~QuietFfmpeg() { av_log_set_level(m_level); }
    QuietFfmpeg(const QuietFfmpeg&) = delete;
    QuietFfmpeg& operator=(const QuietFfmpeg&) = delete;

private:
    int m_level;
};

struct Case {
    const char* name;
    Stream (*inOrder)(const std::string& folder);
    Tail tail;
    size_t count;
};

TEST(PresentationTimesTest, DamagedStreamIsHeldWithinTheBoundAndKeepsEveryPacketAndTime)
{
    gavex_test::TempDir dir("presentation-times");
    const Case cases[] = {
        {"MPEG-4: packets without a picture after a P-picture", Mpeg4InOrder, NoPicture(64), 20000},
        {"MPEG-4: large packets without a picture (bytes)", Mpeg4InOrder, NoPicture(size_t{1} << 20), 60},
        {"H.264: packets without a picture after a B-picture", H264InOrder, H264NoPicture(), 5000},
        {"H.264: pictures all shown before the P-picture", H264InOrder, LastPictureAgain(), 5000},
        {"HEVC: packets without a picture after a B-picture", HevcInOrder, HevcNoPicture(), 5000},
        {"HEVC: pictures all shown before the P-picture", HevcInOrder, LastPictureAgain(), 5000},
        {"MPEG-2: packets without a picture after a B-picture", Mpeg2InOrder, Mpeg2NoPicture(), 5000},
        {"MPEG-2: pictures all shown before the P-picture", Mpeg2InOrder, LastPictureAgain(), 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream = c.inOrder(dir.path());
        ASSERT_FALSE(stream.packets.empty());
        // The picture the damage keeps waiting: the last one shown.
        const auto waiting = std::max_element(stream.shownAt.begin(), stream.shownAt.end()) - stream.shownAt.begin();
        stream.shownAt[static_cast<size_t>(waiting)] = -1;
        const size_t inOrder = stream.packets.size();
        for (size_t k = 0; k < c.count; ++k) {
            stream.packets.push_back(c.tail(stream));
            stream.shownAt.push_back(-1);
        }

        QuietFfmpeg quiet;
        PresentationTimes times(*stream.parameters);
        std::vector<PacketPtr> out;
        size_t mostPackets = 0, mostBytes = 0;
        for (size_t k = 0; k < stream.packets.size(); ++k) {
            PacketPtr& packet = stream.packets[k];
            ASSERT_TRUE(packet);
            packet->dts = static_cast<int64_t>(k) * kChunkTime;
            packet->pts = AV_NOPTS_VALUE;
            packet->pos = static_cast<int64_t>(k);
            times.Push(std::move(packet));
            while (PacketPtr next = times.Pop())
                out.push_back(std::move(next));
            mostPackets = std::max(mostPackets, times.HeldPackets());
            mostBytes = std::max(mostBytes, times.HeldBytes());
        }
        times.Finish();
        while (PacketPtr next = times.Pop())
            out.push_back(std::move(next));
        EXPECT_EQ(times.HeldPackets(), 0u);
        EXPECT_EQ(times.HeldBytes(), 0u);

        EXPECT_LE(mostPackets, PresentationTimes::kHeldPacketsLimit);
        EXPECT_LE(mostBytes, PresentationTimes::kHeldBytesLimit);

        ASSERT_EQ(out.size(), stream.packets.size());
        std::vector<int64_t> order, shown;
        for (const PacketPtr& packet : out) {
            order.push_back(packet->pos);
            shown.push_back(packet->pts);
        }
        size_t firstOutOfOrder = 0;
        while (firstOutOfOrder < order.size() && order[firstOutOfOrder] == static_cast<int64_t>(firstOutOfOrder))
            ++firstOutOfOrder;
        EXPECT_EQ(firstOutOfOrder, order.size()) << "packets out of decoding order";
        std::vector<int64_t> handedOut = shown;
        std::sort(handedOut.begin(), handedOut.end());
        bool eachOnce = true;
        for (size_t k = 0; k < handedOut.size(); ++k)
            eachOnce = eachOnce && handedOut[k] == static_cast<int64_t>(k) * kChunkTime;
        EXPECT_TRUE(eachOnce) << "a chunk time is handed out twice or not at all";

        for (size_t k = 0; k < inOrder; ++k) {
            if (stream.shownAt[k] >= 0) {
                EXPECT_EQ(shown[k], stream.shownAt[k] * kChunkTime) << "picture " << k << " in decoding order";
            }
        }
    }
}

}  // namespace
