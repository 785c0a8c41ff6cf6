// A re-mux of a damaged AVI file holds a bounded part of it in memory. The
// file is made by the ffmpeg tool and damaged in place: every video chunk
// after its first pictures keeps its size and its units but holds no
// picture (a picture's unit turned into user or filler data). The reference
// picture read last before the damage never gets its time from the
// pictures' order; the copy hands it on all the same, with every chunk
// after it, and holds no more packets at once than the restoring of
// presentation times and the output's queue are bounded to. The copy runs
// in a program of its own, which counts the FFmpeg packets alive as they
// are made and freed.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "export/FFmpegExport.h"
#include "export/PresentationTimes.h"
#include "support/MediaFiles.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fsys = std::filesystem;
using Storage::PresentationTimes;

constexpr int kRate = 25;
constexpr int kFrames = 60 * kRate;

uint32_t LittleEndian32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(k)]);
    return value;
}

// What becomes of the byte after a start code prefix (00 00 01) in a
// damaged chunk.
using Damage = uint8_t (*)(uint8_t code);

// MPEG-4 Part 2: a picture (VOP) becomes user data.
uint8_t Mpeg4UserData(uint8_t code)
{
    return code == 0xB6 ? 0xB2 : code;
}

// H.264: a slice becomes filler data.
uint8_t H264Filler(uint8_t header)
{
    const int type = header & 0x1F;
    return type == 1 || type == 5 ? static_cast<uint8_t>((header & 0xE0) | 12) : header;
}

// Damages the units after every start code prefix in the video chunks of
// an AVI file from chunk `keep` on, in place: the chunks keep their sizes
// and the file its index. The number of video chunks; 0 when the file has
// no chunk list.
size_t DamageChunksAfter(const std::string& path, size_t keep, Damage damage)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // "LIST", its size, "movi", then the chunks: an id, a size, the data
    // padded to an even length.
    const size_t movi = bytes.find("movi");
    if (movi == std::string::npos || movi < 8 || bytes.compare(movi - 8, 4, "LIST") != 0)
        return 0;
    const size_t end = std::min(bytes.size(), movi + LittleEndian32(bytes, movi - 4));
    size_t chunks = 0;
    for (size_t at = movi + 4; at + 8 <= end;) {
        const size_t size = LittleEndian32(bytes, at + 4);
        const size_t data = at + 8;
        if (data + size > bytes.size())
            return 0;
        const std::string id = bytes.substr(at, 4);
        if ((id.compare(2, 2, "dc") == 0 || id.compare(2, 2, "db") == 0) && chunks++ >= keep) {
            for (size_t k = data; k + 3 < data + size; ++k) {
                if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1)
                    bytes[k + 3] = static_cast<char>(damage(static_cast<uint8_t>(bytes[k + 3])));
            }
        }
        at = data + size + (size & 1);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return chunks;
}

// The video packets of a file, read without FFmpeg's reports of its
// damaged pictures.
size_t VideoPackets(const std::string& path)
{
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_FATAL);
    size_t count = 0;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                ++count;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
    }
    av_log_set_level(level);
    return count;
}

struct Held {
    size_t packets = 0;
    size_t bytes = 0;
};

// The copy of the file from `startMs` on into `output` by the remux_held
// program: the most packets alive at once and their bytes.
Held Remux(const std::string& input, const std::string& output, int64_t startMs = 0)
{
    Held held;
    const std::string report = output + ".held";
    if (!gavex_test::RunProgram(
            {GAVEX_TEST_TOOLS_DIR "/remux_held", input, output, report, std::to_string(startMs)})) {
        ADD_FAILURE() << "the copy of " << input << " failed";
        return held;
    }
    std::ifstream(report) >> held.packets >> held.bytes;
    return held;
}

TEST(RemuxDamagedAviTest, PicturesWithoutTheirTimeAreCopiedWithBoundedMemory)
{
    struct Case {
        const char* name;
        std::vector<std::string> encoder;
        // Chunks left whole: the damage follows a reference picture that
        // shows after every later picture (H.264: and a B-picture that
        // shows before it).
        size_t keep;
        Damage damage;
    };
    const Case cases[] = {
        {"mpeg4", {"-c:v", "mpeg4", "-bf", "2", "-g", "300", "-q:v", "5"}, 2, Mpeg4UserData},
        {"libx264",
         {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-x264-params", "b-adapt=0:scenecut=0:keyint=300"},
         3,
         H264Filler},
    };
    gavex_test::TempDir dir("remux-damaged");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir / (std::string(c.name) + ".avi");
        std::vector<std::string> args = gavex_test::TestVideoInput(kFrames / kRate, kRate, "160x120");
        args.insert(args.end(), c.encoder.begin(), c.encoder.end());
        args.push_back(input);
        ASSERT_TRUE(gavex_test::RunFfmpeg(args));
        ASSERT_EQ(DamageChunksAfter(input, c.keep, c.damage), static_cast<size_t>(kFrames));

        const std::string output = dir / (std::string(c.name) + ".mkv");
        const Held held = Remux(input, output);
        ASSERT_GT(held.packets, 0u) << "no packet counted";
        EXPECT_EQ(VideoPackets(output), static_cast<size_t>(kFrames));
        // What the restoring of times holds, the output stream's queue (its
        // pictures waiting for their decoding times) and a few packets in
        // passing: a small part of the file.
        EXPECT_LE(held.packets, PresentationTimes::kHeldPacketsLimit + 2 * PresentationTimes::kLookahead)
            << "bytes held " << held.bytes << " of a file of " << fsys::file_size(input);
        EXPECT_LT(held.bytes, fsys::file_size(input) / 4);
    }
}

// A late window of a stream with one key frame and tiny pictures (nothing
// moves): the lead-in from the key frame is held up to a limit counted with
// what each packet takes besides its payload, and read again past it, so
// the many small packets are not all held at once.
TEST(RemuxDamagedAviTest, ALongLeadInOfTinyPicturesIsNotHeldWhole)
{
    constexpr int kTinyFrames = 40000;
    constexpr int kTinyRate = 250;
    gavex_test::TempDir dir("remux-tiny");
    const std::string input = dir / "tiny.mkv";
    ASSERT_TRUE(gavex_test::RunFfmpeg({"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=" + std::to_string(kTinyRate),
                                       "-frames:v", std::to_string(kTinyFrames), "-c:v", "libx264", "-preset",
                                       "ultrafast", "-bf", "0", "-x264-params", "keyint=infinite:scenecut=0", input}));
    const Held held = Remux(input, dir / "tiny-out.mkv", (kTinyFrames - kTinyRate) * 1000 / kTinyRate);
    ASSERT_GT(held.packets, 0u) << "no packet counted";
    // At most what the limit gives packets of no payload at all, and a few
    // in passing.
    const size_t most = Storage::FFmpegRemuxer::kHeldBytesLimit / (sizeof(AVPacket) + AV_INPUT_BUFFER_PADDING_SIZE);
    EXPECT_LT(held.packets, most + 2 * PresentationTimes::kLookahead) << "bytes held " << held.bytes;
}

}  // namespace
