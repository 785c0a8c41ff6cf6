// Media-file export of files whose bytes are damaged where the demuxer reads
// a size (an AVI index entry, the sample sizes of a fragmented MP4's
// fragment header): FFmpeg answers the garbage size with "Cannot allocate
// memory", which is about the data, not the reading of the file. The export
// ends there with the pictures before the damage, as the copy ends at the
// end of a recording cut short, and succeeds.

#include "export/FFmpegExport.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "export/WindowlessExport.h"
#include "media/MediaFileVideoSource.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
namespace pt = boost::posix_time;

void PutLittleEndian32(std::string& bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + static_cast<size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

void PutBigEndian32(std::string& bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + static_cast<size_t>(k)] = static_cast<char>((value >> (8 * (3 - k))) & 0xFF);
}

uint32_t LittleEndian32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(k)]);
    return value;
}

// The idx1 entry (id, flags, offset, size) of video chunk `picture` gets an
// offset past the file and a size of hundreds of megabytes. False when the
// file has no such entry.
bool DamageAviIndexEntry(const std::string& path, size_t picture)
{
    std::string bytes = gavex_test::ReadFileString(path);
    const size_t index = bytes.rfind("idx1");
    if (index == std::string::npos)
        return false;
    const size_t end = std::min(bytes.size(), index + 8 + LittleEndian32(bytes, index + 4));
    size_t pictures = 0;
    for (size_t entry = index + 8; entry + 16 <= end; entry += 16) {
        if (bytes.compare(entry + 2, 2, "dc") != 0 || pictures++ != picture)
            continue;
        PutLittleEndian32(bytes, entry + 8, 0x7FFFFF00);
        PutLittleEndian32(bytes, entry + 12, 0x24425F73);
        gavex_test::WriteFileString(path, bytes);
        return true;
    }
    return false;
}

// The size of the first sample in fragment `fragment` (from 0) of a
// fragmented MP4 becomes 2 GiB. False when there is no such fragment.
bool DamageMp4Fragment(const std::string& path, size_t fragment)
{
    std::string bytes = gavex_test::ReadFileString(path);
    size_t run = 0;
    for (size_t n = 0; n <= fragment; ++n) {
        run = bytes.find("trun", run + 1);
        if (run == std::string::npos)
            return false;
    }
    // "trun", version and flags, sample count, data offset, first sample's
    // flags, then each sample's size: what the fragments FFmpeg writes hold.
    const uint32_t flags = static_cast<uint8_t>(bytes[run + 6]) << 8 | static_cast<uint8_t>(bytes[run + 7]);
    if (flags != 0x205)
        return false;
    PutBigEndian32(bytes, run + 20, 0x7FFFFFF0);
    gavex_test::WriteFileString(path, bytes);
    return true;
}

// How FFmpeg's own reading of the file from its start ends.
int ReadingEnd(const std::string& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    int read = avformat_find_stream_info(format, nullptr);
    AVPacket* packet = av_packet_alloc();
    while (read >= 0 && (read = av_read_frame(format, packet)) >= 0)
        av_packet_unref(packet);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return read;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

TEST(RemuxDamagedData, AGarbageSizeEndsTheExportWithThePicturesBeforeIt)
{
    struct Case {
        const char* name;
        std::string file;
        int frames;
        std::vector<std::string> encoder;
        std::vector<std::string> sound;
        std::function<bool(const std::string&)> damage;
        std::string container;
        int windowS;
        std::vector<int> pictures;
    };
    const std::vector<Case> cases = {
        // MPEG-4 with MP3 sound; the demuxer reads by the index, and reading
        // ends two pictures before the damaged entry's.
        {"avi", "avi", 600, {"-c:v", "mpeg4", "-q:v", "3", "-c:a", "libmp3lame"},
         {"-f", "lavfi", "-t", "24", "-i", "sine=frequency=440:sample_rate=22050"},
         [](const std::string& path) { return DamageAviIndexEntry(path, 417); }, "avi", 20, Range(0, 414)},
        // One fragment a second: the sixth fragment's first sample.
        {"fragmented mp4", "mp4", 300,
         {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-movflags", "frag_keyframe+empty_moov"},
         {},
         [](const std::string& path) { return DamageMp4Fragment(path, 6); }, "mp4", 10, Range(0, 149)},
    };
    testsupport::UtcZone zone;
    gavex_test::TempDir dir("remux-damaged-data");
    const pt::ptime start = pt::time_from_string("2019-03-04 03:06:00");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / c.file;
        fsys::create_directories(folder);
        const std::string input = folder + "/Cam 2019-03-04 03-06-00_000." + c.file;
        ASSERT_TRUE(testsupport::MakeNumberedVideo(input, c.frames, "25", c.encoder, c.sound));
        ASSERT_TRUE(c.damage(input));
        ASSERT_EQ(ReadingEnd(input), AVERROR(ENOMEM)) << "the damage is not the one meant";

        auto channel = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
        channel->SetRecords(testsupport::RecordsOfFile(input));
        auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport({channel}));
        Storage::ExportTask task;
        task.ChannelIds = {"Cam"};
        task.FromTime = start;
        task.ToTime = start + pt::seconds(c.windowS);
        task.OutputContainer = c.container;
        task.PrefixFileName = "Export";
        Storage::ExportError report;
        const std::string out = folder + "/out";
        Storage::RunExportToCompletion(engine, out, {task}, {},
                                       [&](const Storage::ExportError& error) { report = error; });
        EXPECT_EQ(report.code, 0) << report.reason;
        const std::vector<std::string> written = gavex_test::FolderNames(out);
        EXPECT_EQ(written.size(), 1u);
        if (written.size() != 1)
            continue;
        std::vector<int> numbers;
        for (const auto& picture : testsupport::DecodeNumberedPictures(out + "/" + written.front()))
            numbers.push_back(picture.number);
        EXPECT_EQ(numbers, c.pictures);
    }
}

}  // namespace
