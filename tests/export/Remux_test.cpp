// Media-file export over files made by the ffmpeg tool (H.264 with
// B-frames, a titled sound stream and a SubRip stream): the streams and
// packet counts of the re-muxed window against ffmpeg's own stream copy of
// it (the video stream's header included), the output played back through
// the media-file source, a window that starts at the key frame at or before
// its start, a late window of a stream whose only key frame is its first
// (copied whole with a bounded part of it in memory), the progress values, the output name, a header that cannot be
// written, a packet that cannot be written, and the output's format dump,
// made only when FFmpeg's log level shows it.

#include "export/FFmpegExport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "LogLines.h"
#include "base/Log.h"
#include "export/WindowlessExport.h"
#include "media/MediaFileVideoSource.h"
#include "media/SourceConfiguration.h"
#include "platform/TextCodec.h"
#include "platform/TimeZone.h"
#include "support/FfmpegLogLines.h"
#include "support/MediaFileRecords.h"
#include "support/MediaFiles.h"
#include "support/PictureNumbers.h"
#include "support/ScopedTmpfs.h"
#include "support/TempDir.h"
#include "support/ScopedZone.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
namespace pt = boost::posix_time;

constexpr int64_t kStart = 1551668760000;  // 2019-03-04 03:06:00 UTC
constexpr int kRate = 25;
constexpr int kGop = 25;           // frames: one second
constexpr int kAudioPerSecond = 8;  // AAC frames of 1024 samples at 8 kHz, rounded up

using exporttest::LogLines;
using testsupport::UtcZone;

std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Codec type of every stream, in order ("video", "audio", "subtitle").
std::vector<std::string> StreamTypes(const std::string& path)
{
    std::vector<std::string> types;
    std::istringstream lines(
        Capture("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            types.push_back(line);
    return types;
}

// Packets per stream type (ffprobe -show_packets).
std::map<std::string, int> PacketCounts(const std::string& path)
{
    const auto types = StreamTypes(path);
    std::map<std::string, int> counts;
    std::istringstream lines(
        Capture("ffprobe -v error -show_packets -show_entries packet=stream_index -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(lines, line);) {
        const size_t index = std::strtoul(line.c_str(), nullptr, 10);
        if (!line.empty() && index < types.size())
            ++counts[types[index]];
    }
    return counts;
}

// What the container's header says of its first video stream, read without
// probing the stream's packets: the fields a stream copy carries over from
// the probed input (size, aspect, field order, colours, decoder set-up, rate).
std::string VideoHeader(const std::string& path)
{
    AVFormatContext* file = nullptr;
    if (avformat_open_input(&file, path.c_str(), nullptr, nullptr) < 0)
        return "does not open";
    std::string text = "no video";
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* stream = file->streams[i];
        const AVCodecParameters* p = stream->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        std::ostringstream out;
        out << "codec " << p->codec_id << " size " << p->width << "x" << p->height << " aspect "
            << p->sample_aspect_ratio.num << ":" << p->sample_aspect_ratio.den << " fields " << p->field_order
            << " colours " << p->color_range << "/" << p->color_space << "/" << p->color_primaries << "/"
            << p->color_trc << "/" << p->chroma_location << " rate " << stream->avg_frame_rate.num << "/"
            << stream->avg_frame_rate.den << " set-up "
            << std::string(reinterpret_cast<const char*>(p->extradata), static_cast<size_t>(p->extradata_size));
        text = out.str();
        break;
    }
    avformat_close_input(&file);
    return text;
}

class RemuxTest : public ::testing::Test {
protected:
    // 10 s of H.264 with B-frames, titled sound "snd" and subtitles "subs"
    // (none in AVI).
    std::string Make(const std::string& container, const std::string& videoCodec = "libx264")
    {
        const std::string srt = m_dir / "subs.srt";
        std::string text;
        for (int i = 0; i < 20; ++i) {
            char line[128];
            std::snprintf(line, sizeof line, "%d\n00:00:%02d,%03d --> 00:00:%02d,%03d\nline %d\n\n", i + 1, i / 2,
                          (i % 2) * 500, i / 2, (i % 2) * 500 + 400, i);
            text += line;
        }
        gavex_test::WriteFileString(srt, text);
        std::vector<std::string> args = gavex_test::TestVideoInput(10, kRate, "160x120");
        const auto sound = gavex_test::TestAudioInput(10);
        args.insert(args.end(), sound.begin(), sound.end());
        const bool subtitles = container != "avi";
        if (subtitles)
            args.insert(args.end(), {"-i", srt});
        args.insert(args.end(), {"-map", "0", "-map", "1"});
        if (subtitles)
            args.insert(args.end(), {"-map", "2", "-c:s", container == "mp4" ? "mov_text" : "srt",
                                     "-metadata:s:s:0", "title=subs"});
        args.insert(args.end(), {"-c:v", videoCodec, "-bf", "2", "-g", std::to_string(kGop)});
        if (videoCodec == "libx264")
            args.insert(args.end(), {"-preset", "ultrafast", "-x264-params", "scenecut=0"});
        args.insert(args.end(),
                    {"-c:a", container == "avi" ? "pcm_s16le" : "aac", "-metadata:s:a:0", "title=snd"});
        const std::string path = m_dir / (videoCodec + "/Cam 2019-03-04 03-06-00_000." + container);
        fsys::create_directories(fsys::path(path).parent_path());
        args.push_back(path);
        EXPECT_TRUE(gavex_test::RunFfmpeg(args)) << container;
        return path;
    }

    boost::shared_ptr<filters::IVideoSource> Source(const std::string& path)
    {
        auto source = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
        std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(path);
        EXPECT_EQ(records.size(), 1u);
        for (MediaFileRecord& record : records) {
            record.audioStreamTitle = "snd";
            if (fsys::path(path).extension() != ".avi")
                record.textStreams = {"subs"};
        }
        source->SetRecords(records);
        return source;
    }

    static Storage::ExportTask Task(const std::string& container, int64_t fromMs, int64_t toMs,
                                    std::vector<std::string> channels = {"Cam"})
    {
        Storage::ExportTask task;
        task.ChannelIds = std::move(channels);
        task.FromTime = pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(fromMs);
        task.ToTime = pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(toMs);
        task.OutputContainer = container;
        task.PrefixFileName = "Export";
        return task;
    }

    struct Result {
        Storage::ExportError report;
        std::vector<int> percents;
    };
    Result Export(const boost::shared_ptr<filters::IVideoSource>& source, const Storage::ExportTask& task,
                  const std::string& destination)
    {
        Result result;
        auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport({source}));
        Storage::RunExportToCompletion(
            engine, destination, {task}, [&](int percent, const Storage::ExportTask&) { result.percents.push_back(percent); },
            [&](const Storage::ExportError& error) { result.report = error; });
        return result;
    }

    UtcZone m_zone;
    gavex_test::TempDir m_dir{"export-remux"};
};

TEST_F(RemuxTest, WindowMatchesFfmpegsStreamCopyAndPlaysBack)
{
    struct Case {
        std::string input, output;
        std::vector<std::string> streams;
        std::string videoCodec = "libx264";
        // Whether the output plays each picture one frame time after the
        // one before.
        bool evenTimes = false;
    };
    const std::vector<Case> cases = {
        {"mkv", "mkv", {"video", "audio", "subtitle"}},
        // MP4 keeps no stream titles, and the export picks sound and
        // subtitle streams by title.
        {"mp4", "mp4", {"video"}},
        {"avi", "avi", {"video", "audio"}},
        // An AVI export leaves the subtitles out.
        {"mkv", "avi", {"video", "audio"}},
        {"mkv", "avi", {"video", "audio"}, "mpeg4"},
        // MPEG-4 Part 2 with B-frames in AVI, as FFmpeg stores them and
        // packed as Xvid stores them.
        {"avi", "avi", {"video", "audio"}, "mpeg4", true},
        {"avi", "avi", {"video", "audio"}, "libxvid", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output + " " + c.videoCodec);
        if (Capture("ffmpeg -hide_banner -encoders 2>/dev/null").find(" " + c.videoCodec + " ") == std::string::npos)
            continue;
        const std::string input = Make(c.input, c.videoCodec);
        ASSERT_TRUE(fsys::exists(input));
        const std::string out = m_dir / ("out-" + c.input + "-" + c.output + "-" + c.videoCodec);
        const auto task = Task(c.output, kStart + 3000, kStart + 6000);
        const Result result = Export(Source(input), task, out);
        ASSERT_EQ(result.report.kind, 0) << result.report.reason;
        EXPECT_EQ(result.report.code, 0);
        EXPECT_EQ(result.percents, (std::vector<int>{6, 16, 40, 100}));
        // One file, named by its first picture: that of the last key frame
        // at or before the window's start, at most a second before it.
        ASSERT_EQ(std::distance(fsys::directory_iterator(out), fsys::directory_iterator()), 1);
        const std::string output = fsys::directory_iterator(out)->path().string();
        const std::string name = fsys::path(output).filename().string();
        const std::string prefix = "Export 2019-03-04 03-06-0";
        ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
        const int64_t namedMs = std::atoi(name.substr(prefix.size(), 1).c_str()) * 1000 +
                                std::atoi(name.substr(prefix.size() + 2, 6).c_str()) / 1000;
        EXPECT_GE(namedMs, 2000) << name;
        EXPECT_LE(namedMs, 3000) << name;
        EXPECT_EQ(fsys::path(output).extension(), "." + c.output);
        EXPECT_EQ(StreamTypes(output), c.streams);

        if (c.input == c.output) {
            const std::string reference = m_dir / ("reference." + c.output);
            ASSERT_TRUE(gavex_test::RunFfmpeg({"-ss", "3", "-to", "6", "-i", input, "-map", "0", "-c", "copy",
                                               reference}));
            const auto ours = PacketCounts(output);
            const auto theirs = PacketCounts(reference);
            const std::map<std::string, int> slack = {
                {"video", 2 * kGop}, {"audio", 2 * kAudioPerSecond}, {"subtitle", 4}};
            for (const std::string& type : c.streams) {
                EXPECT_GT(ours.at(type), 0) << type;
                EXPECT_LE(std::abs(ours.at(type) - theirs.at(type)), slack.at(type))
                    << type << ": ours " << ours.at(type) << ", ffmpeg's " << theirs.at(type);
            }
            EXPECT_GE(ours.at("video"), 3 * kRate);  // the whole window
            // The video stream is described as ffmpeg's copy describes it:
            // the input was probed as fully as ffmpeg probes it.
            EXPECT_EQ(VideoHeader(output), VideoHeader(reference));
        }

        // The export plays through the media-file source.
        filters::VideoSource player;
        const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(output);
        ASSERT_EQ(records.size(), 1u);
        player.SetRecords(records);
        int frames = 0;
        std::vector<int64_t> times;
        while (player.GetCurrentFrame() != nullptr && frames < 1000) {
            ++frames;
            times.push_back(player.GetCurrentTime());
            if (player.IsAtEnd())
                break;
            player.NextFrame();
        }
        EXPECT_GE(frames, 3 * kRate - kGop);
        if (c.evenTimes) {
            // Each picture once, one frame time after the one before (the
            // last may show once more when a read finds the end).
            if (times.size() > 1 && times.back() == times[times.size() - 2])
                times.pop_back();
            std::vector<int64_t> expected;
            for (size_t i = 0; i < times.size(); ++i)
                expected.push_back(times.front() + static_cast<int64_t>(i) * 1000 / kRate);
            EXPECT_EQ(times, expected);
        }
        const std::string decoded = Capture("ffprobe -v error -select_streams v -count_frames -show_entries "
                                            "stream=nb_read_frames -of csv=p=0 '" + output + "'");
        EXPECT_GE(std::atoi(decoded.c_str()), 3 * kRate - kGop) << decoded;
    }
}

// The video packets of a file in order: key flag and presentation time in
// seconds.
struct VideoPacket {
    bool key;
    double pts;
};
std::vector<VideoPacket> VideoPackets(const std::string& path)
{
    std::vector<VideoPacket> packets;
    std::istringstream lines(Capture("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" +
                                     path + "'"));
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        packets.push_back({line.find('K', comma) != std::string::npos, std::atof(line.substr(0, comma).c_str())});
    }
    return packets;
}

TEST_F(RemuxTest, WindowStartsAtTheLastKeyFrameAtOrBeforeItsStart)
{
    // Key frames every second. The key frame shown at 3 s is decoded before
    // 3 s (B-frames follow it in decoding order), and it is the one a window
    // starting at 3 s or 3.5 s needs.
    struct Case {
        std::string container;
        int64_t startMs;
    };
    const std::vector<Case> cases = {{"mkv", 3000}, {"mkv", 3500}, {"mp4", 3000}, {"mp4", 3500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container + " from " + std::to_string(c.startMs));
        const std::string input = Make(c.container);
        const std::string out = m_dir / ("lead-in-" + c.container + "-" + std::to_string(c.startMs));
        const Result result = Export(Source(input), Task(c.container, kStart + c.startMs, kStart + 6000), out);
        ASSERT_EQ(result.report.code, 0) << result.report.reason;
        const std::string output = out + "/" + fsys::directory_iterator(out)->path().filename().string();
        const std::vector<VideoPacket> packets = VideoPackets(output);
        ASSERT_GT(packets.size(), static_cast<size_t>(kGop));
        EXPECT_TRUE(packets.front().key);
        // The whole key-frame interval of 3 s to 4 s, not one before it.
        const auto next = std::find_if(packets.begin() + 1, packets.end(), [](const auto& p) { return p.key; });
        EXPECT_EQ(next - packets.begin(), kGop);
        // Every packet decodes (the output starts with its first picture,
        // so an MP4 hides none of them from its readers).
        const std::string decoded = Capture("ffprobe -v error -select_streams v -count_frames -show_entries "
                                            "stream=nb_read_frames -of csv=p=0 '" + output + "'");
        EXPECT_EQ(std::atoi(decoded.c_str()), static_cast<int>(packets.size())) << decoded;
    }
}

// Size and key flag of every video packet of a file, in order.
std::vector<std::string> VideoPacketSizes(const std::string& path)
{
    std::vector<std::string> packets;
    std::istringstream lines(
        Capture("ffprobe -v error -select_streams v -show_entries packet=size,flags -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            packets.push_back(line);
    return packets;
}

TEST_F(RemuxTest, LateWindowOfAStreamWithOneKeyFrameHoldsBoundedMemory)
{
    // 12 s of noise (every picture large), a key frame only at the start.
    const std::string input = m_dir / "one-key.mkv";
    std::vector<std::string> args = gavex_test::TestVideoInput(12, kRate, "320x240");
    args.insert(args.end(), {"-vf", "noise=alls=60:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "20",
                             "-x264-params", "keyint=infinite:scenecut=0", input});
    ASSERT_TRUE(gavex_test::RunFfmpeg(args));
    const std::vector<std::string> all = VideoPacketSizes(input);
    ASSERT_EQ(all.size(), static_cast<size_t>(12 * kRate));
    ASSERT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& p) { return p.find('K') != std::string::npos; }), 1);

    Storage::FFmpegRemuxer remuxer;
    ASSERT_TRUE(remuxer.OpenInput(input));
    Storage::ExportWindow window;
    window.startMs = 10000;
    window.endMs = 11000;
    window.streamIndexes = {0};
    const std::string output = m_dir / "one-key-out.mkv";
    remuxer.Remux(Storage::ExportTask{}, window, output);
    remuxer.CloseInput();

    // The window decodes from the file's one key frame, and no key frame
    // follows its end: every packet of the file, as it was.
    EXPECT_EQ(VideoPacketSizes(output), all);
    EXPECT_LE(remuxer.PeakHeldBytes(), Storage::FFmpegRemuxer::kHeldBytesLimit);
}

TEST_F(RemuxTest, FailedStageIsItsKindAndLeavesNoFile)
{
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> channels;
        int kind;
        int64_t code;  // 0: any FFmpeg error number
        std::string reasonStart;
        std::vector<int> percents;
        std::string disk;  // a memory file system's options, size first; empty: none
    };
    const std::vector<Case> cases = {
        // No channel of the task is played: an output without streams.
        {"header", "mkv", {"Nobody"}, 9, 0,
         "FFMPEG.Error occurred when opening output file[avformat_write_header]:", {6, 16}, ""},
        // The disk fills up: "No space", as the archive's export reports it.
        {"packet", "mkv", {"Cam"}, 2, 112,
         "FFMPEG.Error muxing packet[av_interleaved_write_frame], streamIndex[", {6, 16, 40}, "16k"},
        // Room for no file at all.
        {"no file", "mkv", {"Cam"}, 2, 112, "FFMPEG.Could not open output file[avio_open] '", {6, 16},
         "1m,nr_inodes=1"},
    };
    const std::string input = Make("mkv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<gavex_test::ScopedTmpfs> disk;
        if (!c.disk.empty()) {
            disk = std::make_unique<gavex_test::ScopedTmpfs>("export-full", c.disk);
            if (!disk->mounted())
                continue;  // mounting needs root (or a user namespace)
        }
        const std::string out = disk ? disk->path() : m_dir / (std::string("out-") + c.name);
        const Result result = Export(Source(input), Task(c.output, kStart + 1000, kStart + 9000, c.channels), out);
        EXPECT_EQ(result.report.kind, c.kind);
        if (c.code != 0) {
            EXPECT_EQ(result.report.code, c.code);
        } else {
            EXPECT_LT(result.report.code, 0);
        }
        EXPECT_EQ(result.report.reason.rfind(c.reasonStart, 0), 0u) << result.report.reason;
        EXPECT_EQ(result.percents, c.percents);
        EXPECT_TRUE(fsys::is_empty(out));
    }
}

TEST_F(RemuxTest, AStreamTheContainerCannotHoldIsRefusedBeforeAnythingIsWritten)
{
    // AVI has no tag for these: FFmpeg's muxer writes such video untagged,
    // read back as raw pictures, and refuses Opus only when the header is
    // written.
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"dnxhr", {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p", "-c:a", "aac"},
         "FFMPEG.The AVI container cannot hold VC3/DNxHD video"},
        {"opus", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libopus"},
         "FFMPEG.The AVI container cannot hold Opus (Opus Interactive Audio Codec) sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = m_dir / (std::string(c.name) + "/Cam 2019-03-04 03-06-00_000.mkv");
        fsys::create_directories(fsys::path(input).parent_path());
        std::vector<std::string> args = gavex_test::TestVideoInput(3, kRate, "256x144");
        const auto sound = gavex_test::TestAudioInput(3);
        args.insert(args.end(), sound.begin(), sound.end());
        args.insert(args.end(), {"-map", "0", "-map", "1", "-ar", "48000"});
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.insert(args.end(), {"-metadata:s:a:0", "title=snd", input});
        ASSERT_TRUE(gavex_test::RunFfmpeg(args));
        const std::string out = m_dir / (std::string("refused-") + c.name);
        const Result result = Export(Source(input), Task("avi", kStart + 1000, kStart + 2000), out);
        EXPECT_EQ(result.report.kind, 0);
        EXPECT_EQ(result.report.code, AVERROR(EINVAL));
        EXPECT_EQ(result.report.reason, c.reason);
        EXPECT_TRUE(!fsys::exists(out) || fsys::is_empty(out));
    }
}


std::vector<int> PictureNumbers(const std::string& path)
{
    std::vector<int> numbers;
    for (const auto& picture : testsupport::DecodeNumberedPictures(path))
        numbers.push_back(picture.number);
    return numbers;
}

// A file whose records name no sound plays its best one, and an export
// copies it along, unless the output cannot hold it well: AVI has no tag
// for Opus, and holds Vorbis one chunk per sample. The video then goes
// alone, and the log says why. A sound chosen by its title is copied (or
// refused) as chosen.
TEST_F(RemuxTest, AnUntitledSoundTheOutputCannotHoldWellIsLeftOut)
{
    struct Case {
        const char* name;
        std::string sound;  // encoder
        bool titled;
        std::string container;
        std::vector<std::string> streams;
    };
    const std::vector<Case> cases = {
        {"opus into avi", "libopus", false, "avi", {"video"}},
        {"vorbis into avi", "libvorbis", false, "avi", {"video"}},
        {"titled vorbis into avi", "libvorbis", true, "avi", {"video", "audio"}},
        {"opus into mkv", "libopus", false, "mkv", {"video", "audio"}},
        {"opus into mp4", "libopus", false, "mp4", {"video", "audio"}},
        {"mp3 into avi", "libmp3lame", false, "avi", {"video", "audio"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_dir / c.name;
        fsys::create_directories(folder);
        const std::string input = folder + "/Cam 2019-03-04 03-06-00_000.mkv";
        std::vector<std::string> encoder = {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast",
                                            "-g", "25", "-bf", "0", "-c:a", c.sound, "-ar", "48000"};
        if (c.titled)
            encoder.insert(encoder.end(), {"-metadata:s:a:0", "title=snd"});
        ASSERT_TRUE(testsupport::MakeNumberedVideo(input, 100, "25", encoder,
                                                   {"-f", "lavfi", "-t", "4", "-i", "sine=frequency=440"}));
        auto source = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
        std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(input);
        ASSERT_EQ(records.size(), 1u);
        ASSERT_TRUE(records.front().hasAudio);
        if (c.titled)
            records.front().audioStreamTitle = "snd";
        source->SetRecords(records);
        LogLines log;
        const std::string out = folder + "/out";
        const Result result = Export(source, Task(c.container, kStart + 1000, kStart + 3000), out);
        EXPECT_EQ(result.report.code, 0) << result.report.reason;
        const std::vector<std::string> written = gavex_test::FolderNames(out);
        ASSERT_EQ(written.size(), 1u);
        const std::string output = out + "/" + written.front();
        EXPECT_EQ(StreamTypes(output), c.streams);
        const std::vector<int> numbers = PictureNumbers(output);
        ASSERT_FALSE(numbers.empty());
        // From the key frame that the picture on screen at the window's start
        // decodes from (the pictures are a few ms late in MKV: picture 24).
        EXPECT_EQ(numbers.front(), 0);
        EXPECT_EQ(numbers.back(), 74);
        EXPECT_EQ(numbers.size(), 75u);
        const bool leftOut = c.streams.size() == 1;
        const std::string lines = log.Text(m_dir / "log.txt");
        EXPECT_EQ(lines.find("is left out: the " + c.container + " container cannot hold it well") != std::string::npos,
                  leftOut)
            << lines;
    }
}

// A file named by the time of its record whose pictures begin 2 s into it
// (the sound before them): a window between the record's start and the first
// picture has nothing recorded, and exports nothing; a window across the
// first picture exports from it.
class RemuxLateVideo : public RemuxTest {
protected:
    std::string MakeLate()
    {
        const std::string input = m_dir / "late/Cam 2019-03-04 03-06-00_000.mkv";
        fsys::create_directories(fsys::path(input).parent_path());
        EXPECT_TRUE(gavex_test::RunFfmpeg({"-itsoffset", "2", "-f", "lavfi", "-i", "color=c=black:size=320x240:rate=25",
                                           "-f", "lavfi", "-t", "6", "-i", "sine=frequency=440", "-map", "0", "-map",
                                           "1", "-frames:v", "100", "-vf", testsupport::PictureNumberFilter(),
                                           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                           "25", "-bf", "2", "-c:a", "aac", input}));
        return input;
    }
};

TEST_F(RemuxLateVideo, AWindowBeforeTheFirstPictureExportsNothing)
{
    const std::string input = MakeLate();
    struct Case {
        const char* name;
        int64_t fromMs, toMs;  // after the record's start
        bool recorded;
    };
    const Case cases[] = {
        {"before", 1000, 2000, false},
        {"from the start", 0, 1500, false},
        {"across", 1000, 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
        source->SetRecords(testsupport::RecordsOfFile(input));
        const std::string out = m_dir / (std::string("late-") + c.name);
        const Result result = Export(source, Task("mkv", kStart + c.fromMs, kStart + c.toMs), out);
        if (!c.recorded) {
            EXPECT_EQ(result.report.kind, 6) << result.report.reason;
            EXPECT_EQ(result.report.code, 1168) << result.report.reason;
            EXPECT_TRUE(gavex_test::FolderNames(out).empty()) << gavex_test::FolderNames(out).front();
            continue;
        }
        EXPECT_EQ(result.report.code, 0) << result.report.reason;
        const std::vector<std::string> written = gavex_test::FolderNames(out);
        ASSERT_EQ(written.size(), 1u);
        const std::vector<int> numbers = PictureNumbers(out + "/" + written.front());
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), 0);
        // To the first key frame decoded at or after the window's end.
        EXPECT_GE(numbers.back(), 24);
    }
}

// The same file followed by a second of the camera that starts before the
// first file's pictures do: a window over both takes nothing of the first
// (its part holds no picture) and exports the second's part.
TEST_F(RemuxLateVideo, AFileWhosePartOfTheWindowHoldsNoPictureIsPassedOver)
{
    const std::string first = MakeLate();
    const std::string folder = fsys::path(first).parent_path().string();
    ASSERT_TRUE(testsupport::MakeNumberedVideo(folder + "/Cam 2019-03-04 03-06-01_000.mkv", 50, kRate,
                                               {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0"}));
    SourceConfiguration config;
    config.SetupWithDefaults(folder, ISourceConfiguration::AVI_FILES);
    const std::vector<boost::shared_ptr<filters::IVideoSource>> sources = config.GetVideoSources();
    ASSERT_EQ(sources.size(), 1u);
    const std::string out = m_dir / "late-two-files";
    const Result result = Export(sources.front(), Task("mkv", kStart + 500, kStart + 1500), out);
    EXPECT_EQ(result.report.code, 0) << result.report.reason;
    EXPECT_EQ(result.percents.back(), 100);
    const std::vector<std::string> written = gavex_test::FolderNames(out);
    ASSERT_EQ(written, std::vector<std::string>{"Export 2019-03-04 03-06-01_000000.mkv"});
    const std::vector<int> numbers = PictureNumbers(out + "/" + written.front());
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_GE(numbers.back(), 12);
}

// The program's windowless runs at such a time: the export ends as
// "nothing recorded in the window" (36) and the frame save as "no frame
// saved" (22), and neither writes a file.
TEST_F(RemuxLateVideo, TheProgramFindsNothingBeforeTheFirstPicture)
{
    const std::string input = MakeLate();
    struct Case {
        const char* name;
        std::string when;
        int status;
    };
    const Case cases[] = {
        {"export", "--from '2019-03-04 03:06:01.000' --to '2019-03-04 03:06:02.000'", 36},
        {"frame save", "--time '2019-03-04 03:06:01.000'", 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = m_dir / (std::string("program-") + c.name);
        const std::string log = m_dir / "program-log.txt";
        const std::string command = "TZ=UTC QT_QPA_PLATFORM=offscreen '" + std::string(GAVEX_PLAYER_PROGRAM) +
                                    "' --source '" + input + "' --channels Cam --destination '" + destination +
                                    "' " + c.when + " > '" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << gavex_test::ReadFileString(log);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << gavex_test::ReadFileString(log);
        EXPECT_TRUE(gavex_test::FilesBelow(destination).empty())
            << gavex_test::Listed(gavex_test::FilesBelow(destination));
    }
}

TEST_F(RemuxTest, CancelAfterTheHeaderLeavesNoFile)
{
    const std::string input = Make("mkv");
    const std::string out = m_dir / "out";
    auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport({Source(input)}));
    std::vector<int> percents;
    engine->TaskProgress.connect([&](const Storage::IPlayerExport& e, int percent, const Storage::ExportTask&) {
        percents.push_back(percent);
        if (percent == 40)
            const_cast<Storage::IPlayerExport&>(e).Cancel();
    });
    Storage::ExportError report;
    Storage::RunExportToCompletion(engine, out, {Task("mkv", kStart + 1000, kStart + 8000)}, {},
                                   [&](const Storage::ExportError& error) { report = error; });
    EXPECT_EQ(report.kind, 1);
    EXPECT_EQ(report.code, 240);
    EXPECT_EQ(report.reason, "Export interrupted");
    EXPECT_EQ(percents, (std::vector<int>{6, 16, 40}));
    EXPECT_TRUE(fsys::is_empty(out));
}

// The destination's folders are made by the export, as on a new machine
// whose default export folder does not exist yet; a folder that cannot be
// made fails the export with its error and writes nothing.
TEST_F(RemuxTest, ExportMakesTheDestinationsFoldersOrFailsWithTheirError)
{
    const std::string input = Make("mkv");
    gavex_test::WriteFileString(m_dir / "a file", "not a folder");
    const auto everything = [&] {
        std::vector<std::string> paths;
        for (const auto& entry : fsys::recursive_directory_iterator(m_dir.path()))
            paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    struct Case {
        const char* name;
        std::string destination;
        int kind;
        int64_t code;
    };
    const Case cases[] = {
        {"folders that do not exist", m_dir / "Documents/GavexSoft/GavexPlayer/Export/Screenshots/", 0, 0},
        {"a folder inside a file", m_dir / "a file/Export", 4, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = everything();
        const Result result = Export(Source(input), Task("mkv", kStart + 1000, kStart + 3000), c.destination);
        EXPECT_EQ(result.report.kind, c.kind) << result.report.reason;
        EXPECT_EQ(result.report.code, c.code) << result.report.reason;
        if (c.kind != 0) {
            EXPECT_EQ(everything(), before);
            continue;
        }
        std::vector<fsys::path> written;
        if (fsys::is_directory(c.destination))
            written.assign(fsys::directory_iterator(c.destination), fsys::directory_iterator());
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written.front().extension(), ".mkv");
        EXPECT_GE(PacketCounts(written.front().string())["video"], 2 * kRate);
    }
}

TEST_F(RemuxTest, OutputNameIsPrefixLocalStartTimeAndContainer)
{
    // The task's start is UTC; the name gives it in local time, which is how
    // the player reads it back.
    struct Case {
        const char* zone;
        const char* name;
    };
    const Case cases[] = {
        {"UTC", "Front door 2024-02-29 23-59-58_123456.mkv"},
        {"America/St_Johns", "Front door 2024-02-29 20-29-58_123456.mkv"},     // UTC-3:30
        {"Australia/Adelaide", "Front door 2024-03-01 10-29-58_123456.mkv"},   // summer, UTC+10:30
        {"Asia/Kathmandu", "Front door 2024-03-01 05-44-58_123456.mkv"},       // UTC+5:45
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        testsupport::ScopedZone zone(c.zone);
        auto task = Task("mkv", 0, 0);
        task.PrefixFileName = "Front door";
        task.FromTime = pt::time_from_string("2024-02-29 23:59:58.123456");
        const std::string folder = m_dir / (std::string("new/") + c.zone);
        EXPECT_EQ(Storage::FFmpegExport::OutputFileName(task, folder), folder + "/" + c.name);
        EXPECT_TRUE(fsys::is_directory(folder));
    }
}

TEST_F(RemuxTest, FormatDumpIsMadeOnlyWhenFfmpegsLogLevelShowsIt)
{
    const std::string input = Make("mkv");
    // Every call, whatever the level (the dump goes through av_log, which
    // hands every call to the callback).
    testsupport::FfmpegLogLines log;
    struct Case {
        int level;
        size_t dumps;
    };
    for (const Case c : {Case{AV_LOG_INFO, 1}, Case{AV_LOG_VERBOSE, 1}, Case{AV_LOG_WARNING, 0}, Case{AV_LOG_QUIET, 0}}) {
        log.Clear();
        av_log_set_level(c.level);
        const std::string out = m_dir / ("out-" + std::to_string(c.level + 8));
        // The output is named by its first picture, the sources' first (the
        // window's lead-in reaches back to it): at 128 ms, after the sound's
        // priming. The dump names the output by the window's start.
        const std::string output = out + "/Export 2019-03-04 03-06-00_128000.mkv";
        const Result result = Export(Source(input), Task("mkv", kStart + 1000, kStart + 3000), out);
        const std::vector<std::string> lines = log.Lines();
        const auto dumps = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("Output #0, matroska, to '" + out + "/Export 2019-03-04 03-06-01_000000.mkv'", 0) == 0;
        });
        EXPECT_EQ(static_cast<size_t>(dumps), c.dumps) << "level " << c.level;
        EXPECT_EQ(result.report.code, 0) << "level " << c.level << ": " << result.report.reason;
        EXPECT_EQ(result.percents, (std::vector<int>{6, 16, 40, 100})) << "level " << c.level;
        EXPECT_TRUE(fsys::exists(output)) << "level " << c.level;
    }
}

}  // namespace
