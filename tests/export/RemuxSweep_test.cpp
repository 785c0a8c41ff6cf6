// Media-file export swept over windows: numbered sources of every codec the
// export copies (closed and open groups of pictures, B-frames, all-intra
// pictures at 25 and at 0.5 a second, sound ahead of the video, titled or
// not, a rate that is no whole number), in AVI and MKV, each exported into
// both containers over windows before, across, at and between key frames
// and pictures, over its end and past it. A window that meets the recording
// gives one file that FFmpeg decodes without a complaint into consecutive
// pictures: from the key frame at or before the picture shown at the
// window's start to the last picture decoded before the first key frame
// whose decoding time is at or after the window's end, both worked out from
// the numbers drawn and the times the pictures were made at; the player,
// opening it by its name, shows it as it shows the source at the same times;
// its sound beeps as the source's does against the pictures. A window with
// nothing recorded gives "No video" and no file, in the engine as in the
// program's windowless run.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <optional>

#include "export/FFmpegExport.h"
#include "export/WindowlessExport.h"
#include "media/Decoder.h"
#include "media/MediaFileVideoSource.h"
#include "media/MediaSample.h"
#include "support/FfmpegLogLines.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/ShownPicture.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
namespace pt = boost::posix_time;

constexpr int64_t kWindowMs = 1000;
constexpr int kNoVideoCode = 1168;
constexpr int kNoVideoKind = 6;
constexpr int kNothingToExportStatus = 36;

// How a source is encoded: 5 s of numbered pictures with a key frame every
// 2 s and B-frames.
struct SourceKind {
    const char* name;
    const char* encoder;  // the file is left out without it
    std::vector<std::string> args;
    std::vector<std::string> aviArgs = {};  // what an AVI file of the kind needs besides
    std::vector<std::string> extraInputs = {};
    int rateNum = 25, rateDen = 1;
    int group = 50;  // pictures from one key frame to the next
    std::string soundTitle = {};  // the sound stream's title, which the channel plays and exports
    bool beeps = false;  // the sound is Beeps(): checked against the pictures
    int seconds = 5;
    // What FFmpeg says, and may say, of an output that starts at one of the
    // source's key frames, or of the source itself (none when empty).
    std::vector<std::string> allowedMessages = {};
};

std::vector<std::string> X264(int group, const std::string& params)
{
    return {"-c:v", "libx264", "-bf", "2", "-g", std::to_string(group), "-preset", "ultrafast", "-x264-params", params};
}

const SourceKind kH264Closed{.name = "H264Closed", .encoder = "libx264", .args = X264(50, "scenecut=0")};
// B-frames after a key frame that show before it, predicted from the group
// before. x264 marks the pictures of the group before as no longer needed in
// the first pictures after the key frame: a decode that starts there (as
// any copy of the stream from that key frame does) finds them missing and
// says so, though every picture decodes whole. Leaving the commands out
// would mean rewriting the recorded pictures.
const SourceKind kH264Open{.name = "H264Open",
                           .encoder = "libx264",
                           .args = X264(50, "scenecut=0:open-gop=1"),
                           .allowedMessages = {"mmco: unref short failure"}};
const SourceKind kMpeg4{
    .name = "Mpeg4", .encoder = "mpeg4", .args = {"-c:v", "mpeg4", "-bf", "2", "-g", "50", "-q:v", "2"}};
// The sound's priming moves the first picture to about 21 ms in MKV. The
// channel plays the sound, so the export copies it.
const SourceKind kH264Aac{.name = "H264Aac",
                          .encoder = "libx264",
                          .args = {"-c:v", "libx264", "-bf", "2", "-g", "50", "-preset", "ultrafast", "-x264-params",
                                   "scenecut=0", "-c:a", "aac", "-metadata:s:a:0", "title=snd"},
                          .extraInputs = {"-f", "lavfi", "-t", "5", "-i", "sine=frequency=440:sample_rate=48000"},
                          .soundTitle = "snd"};
// FFmpeg's AVI muxer knows no tag for HEVC and writes none, which readers
// take for raw pictures: the file gets the tag readers know (and the export
// writes).
const SourceKind kHevcOpen{.name = "HevcOpen",
                           .encoder = "libx265",
                           .args = {"-c:v", "libx265", "-bf", "2", "-preset", "ultrafast", "-x265-params",
                                    "keyint=50:min-keyint=50:scenecut=0:open-gop=1:bframes=2:log-level=error"},
                           .aviArgs = {"-tag:v", "HEVC"}};
// Open groups by default.
const SourceKind kMpeg2{
    .name = "Mpeg2", .encoder = "mpeg2video", .args = {"-c:v", "mpeg2video", "-bf", "2", "-g", "50", "-q:v", "2"}};
// 29.97 pictures a second, a key frame every 60.
const SourceKind kH264Ntsc{.name = "H264Ntsc",
                           .encoder = "libx264",
                           .args = X264(60, "scenecut=0"),
                           .rateNum = 30000,
                           .rateDen = 1001,
                           .group = 60};

// Sound of 100 ms beeps every 0.5 s, beep k at 400 + 200 k Hz (k from 0),
// silence between them: each beep is told by its pitch, wherever a window
// cuts the sound.
std::vector<std::string> Beeps(int seconds)
{
    return {"-f", "lavfi", "-i",
            "aevalsrc=exprs=0.8*lt(mod(t\\,0.5)\\,0.1)*sin(2*PI*(400+200*floor(t/0.5))*t):s=48000:d=" +
                std::to_string(seconds)};
}

std::vector<std::string> X264WithSound(const std::vector<std::string>& sound)
{
    std::vector<std::string> args = X264(50, "scenecut=0");
    args.insert(args.end(), sound.begin(), sound.end());
    return args;
}

// Every picture a key frame. FFmpeg's decoder finds the end of the last
// picture missing, and its scaler (reading the numbers) takes JPEG's full
// range for a deprecated pixel format, in the source as in every copy.
const std::vector<std::string> kMjpegMessages = {"EOI missing", "deprecated pixel format"};
const SourceKind kMjpeg{.name = "Mjpeg",
                        .encoder = "mjpeg",
                        .args = {"-c:v", "mjpeg", "-q:v", "3"},
                        .group = 1,
                        .allowedMessages = kMjpegMessages};
// A picture every 2 s: pictures at 0, 2, 4, 6 and 8 s.
const SourceKind kMjpegSlow{.name = "MjpegSlow",
                            .encoder = "mjpeg",
                            .args = {"-c:v", "mjpeg", "-q:v", "3"},
                            .rateNum = 1,
                            .rateDen = 2,
                            .group = 1,
                            .seconds = 10,
                            .allowedMessages = kMjpegMessages};
// Sound titled (as an exported file names its channel's sound) and not (a
// plain media file, whose player plays FFmpeg's best sound stream).
const SourceKind kH264Mp3Titled{.name = "H264Mp3Titled",
                                .encoder = "libmp3lame",
                                .args = X264WithSound({"-c:a", "libmp3lame", "-metadata:s:a:0", "title=snd"}),
                                .extraInputs = Beeps(5),
                                .soundTitle = "snd",
                                .beeps = true};
const SourceKind kH264Mp3{.name = "H264Mp3",
                          .encoder = "libmp3lame",
                          .args = X264WithSound({"-c:a", "libmp3lame"}),
                          .extraInputs = Beeps(5),
                          .beeps = true};
const SourceKind kH264AacTitled{.name = "H264AacTitled",
                                .encoder = "libx264",
                                .args = X264WithSound({"-c:a", "aac", "-metadata:s:a:0", "title=snd"}),
                                .extraInputs = Beeps(5),
                                .soundTitle = "snd",
                                .beeps = true};
const SourceKind kH264AacBeeps{.name = "H264AacBeeps",
                               .encoder = "libx264",
                               .args = X264WithSound({"-c:a", "aac"}),
                               .extraInputs = Beeps(5),
                               .beeps = true};
// One key frame in the whole file.
const SourceKind kH264LongGroup{.name = "H264LongGroup", .encoder = "libx264", .args = X264(250, "scenecut=0"), .group = 250};

struct SourceFile {
    const SourceKind& kind;
    const char* container;
};

const SourceFile kIntraSources[] = {{kMjpeg, "avi"}, {kMjpegSlow, "avi"}};
const SourceFile kSoundSources[] = {
    {kH264Mp3Titled, "avi"}, {kH264Mp3, "avi"}, {kH264AacTitled, "mkv"}, {kH264AacBeeps, "mkv"}};
const SourceFile kH264OpenMkv{kH264Open, "mkv"};
const SourceFile kMpeg4Avi{kMpeg4, "avi"};
const SourceFile kSources[] = {
    {kH264Closed, "avi"}, {kH264Closed, "mkv"}, {kH264Open, "avi"}, kH264OpenMkv,       kMpeg4Avi,
    {kMpeg4, "mkv"},      {kH264Aac, "mkv"},    {kHevcOpen, "avi"}, {kHevcOpen, "mkv"}, {kMpeg2, "avi"},
    {kMpeg2, "mkv"},      {kH264Ntsc, "mkv"},
};

int Pictures(const SourceKind& kind)
{
    return static_cast<int>((kind.seconds * kind.rateNum + kind.rateDen - 1) / kind.rateDen);
}

// The first whole millisecond of picture n, from the file's start.
int64_t PictureMs(const SourceKind& kind, int n)
{
    const int64_t scaled = int64_t{n} * 1000 * kind.rateDen;
    return (scaled + kind.rateNum - 1) / kind.rateNum;
}

// A task's window, in ms from the source's start.
struct Window {
    std::string name;
    int64_t fromMs, toMs;
};

std::ostream& operator<<(std::ostream& out, const Window& w)
{
    return out << w.name << " [" << w.fromMs << ", " << w.toMs << ") ms";
}

std::vector<Window> EdgeWindows(const SourceKind& kind)
{
    const int key = kind.group;
    const int64_t end = PictureMs(kind, Pictures(kind));
    const auto from = [&](const std::string& name, int64_t ms) { return Window{name, ms, ms + kWindowMs}; };
    return {
        {"IntoTheFile", -5000, 1000},
        {"WhollyBefore", -3000, -2000},
        from("AtTheStart", 0),
        from("PictureBeforeKey", PictureMs(kind, key - 1)),
        from("OnKey", PictureMs(kind, key)),
        from("PictureAfterKey", PictureMs(kind, key + 1)),
        from("TwoPicturesAfterKey", PictureMs(kind, key + 2)),
        from("MidGroup", 3000),
        from("AcrossTheEnd", end - 600),
        from("PastTheEnd", end + 500),
    };
}

// Windows between two pictures, of one picture, and in the last picture's
// time on screen, where pictures are key frames.
std::vector<Window> PictureWindows(const SourceKind& kind)
{
    const int n = Pictures(kind) / 2;
    const int64_t at = PictureMs(kind, n), next = PictureMs(kind, n + 1), frame = next - at;
    const int64_t last = PictureMs(kind, Pictures(kind) - 1);
    return {
        {"BetweenPictures", at + frame / 2, next},
        {"InsideAPicture", at + frame / 4, at + frame / 2},
        {"OnePicture", at, next},
        {"AcrossAPicture", at + frame / 2, next + frame / 2},
        {"InTheLastPicture", last + frame / 2, last + 3 * frame / 4},
    };
}

// Windows on a key frame and after it, into the group.
std::vector<Window> KeyWindows(const SourceKind& kind)
{
    const int key = kind.group;
    const auto from = [&](const std::string& name, int64_t ms) { return Window{name, ms, ms + kWindowMs}; };
    return {from("OnKey", PictureMs(kind, key)), from("PictureAfterKey", PictureMs(kind, key + 1)),
            from("ASecondAfterKey", PictureMs(kind, key) + 1000)};
}

// Every picture of one group as a window's start, from the one before its
// key frame to the next key frame.
std::vector<Window> GroupWindows(const SourceKind& kind)
{
    std::vector<Window> windows;
    for (int n = kind.group - 1; n <= 2 * kind.group; ++n)
        windows.push_back({"Picture" + std::to_string(n), PictureMs(kind, n), PictureMs(kind, n) + kWindowMs});
    return windows;
}

// A media file opened by its name in a player of its own.
struct PlayedFile {
    std::string path;
    int64_t startMs = 0;  // archive time of the file's time 0, from its name
    std::unique_ptr<filters::VideoSource> player;
};

bool Open(PlayedFile& file)
{
    const std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(file.path);
    if (records.size() != 1)
        return false;
    file.startMs = records.front().start;
    file.player = std::make_unique<filters::VideoSource>();
    file.player->SetRecords(records);
    return true;
}

// A key frame of a source as its packets have it.
struct KeyFrame {
    int number = 0;          // the picture's, from how the file was made
    int64_t dts = 0;         // its decoding time, in `base`
    AVRational base{1, 1};
    int decoded = 0;         // pictures decoded before it
};

// A beep heard in a file's sound: its pitch's number (Beeps) and when it
// starts, in ms on the file's time line.
struct Beep {
    int pitch = 0;
    double ms = 0;
};

// A source file made for the run, with the span its pictures cover.
struct Source {
    const SourceKind* kind = nullptr;
    PlayedFile file;
    int64_t firstMs = 0;  // archive time of its first picture
    int64_t endMs = 0;    // archive time its last picture ends
    std::vector<KeyFrame> keys;
    std::vector<Beep> beeps;
};

// The presentation time of the file's first picture, in ms from its time 0.
int64_t FirstPictureMs(const std::string& path)
{
    int64_t ms = 0;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return ms;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index >= 0 && format->streams[index]->start_time != AV_NOPTS_VALUE)
            ms = av_rescale_q(format->streams[index]->start_time, format->streams[index]->time_base,
                              AVRational{1, 1000});
    }
    avformat_close_input(&format);
    return ms;
}

// The key frames of the file's video, in decoding order, each numbered by
// the picture FFmpeg decodes as the key frame in its place; none when the
// two do not agree.
std::vector<KeyFrame> KeyFramesOf(const std::string& path)
{
    std::vector<KeyFrame> keys;
    std::vector<int> numbers;
    for (const testsupport::NumberedPicture& picture : testsupport::DecodeNumberedPictures(path))
        if (picture.key)
            numbers.push_back(picture.number);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return keys;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    AVPacket* packet = av_packet_alloc();
    int decoded = 0;
    while (index >= 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            if ((packet->flags & AV_PKT_FLAG_KEY) != 0)
                keys.push_back({keys.size() < numbers.size() ? numbers[keys.size()] : testsupport::kNoNumber,
                                packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts,
                                format->streams[index]->time_base, decoded});
            ++decoded;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (keys.size() != numbers.size())
        keys.clear();
    return keys;
}

// Channel 0 of the file's sound as floats, from any of FFmpeg's sample
// formats the decoders give.
float Sample(const AVFrame& frame, int i)
{
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int stride = av_sample_fmt_is_planar(format) ? 1 : frame.ch_layout.nb_channels;
    const uint8_t* data = frame.extended_data[0];
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(data)[i * stride];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(data)[i * stride]);
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(data)[i * stride] / 32768.0f;
    case AV_SAMPLE_FMT_S32: return static_cast<float>(reinterpret_cast<const int32_t*>(data)[i * stride] / 2147483648.0);
    default: return 0;
    }
}

// The beeps of the file's best sound stream: a sound after at least 10 ms
// of silence, its pitch counted in its rising swings. A beep in the first
// 100 ms of the sound is left out: a copy that starts there may cut it, and
// a decoder starting on a copied MP3 frame gives silence for the frames
// whose data lie in the ones before.
std::vector<Beep> BeepsOf(const std::string& path)
{
    std::vector<Beep> beeps;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return beeps;
    const AVCodec* decoder = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)
                          : -1;
    AVCodecContext* codec = index >= 0 ? avcodec_alloc_context3(decoder) : nullptr;
    if (codec != nullptr && (avcodec_parameters_to_context(codec, format->streams[index]->codecpar) < 0 ||
                             avcodec_open2(codec, decoder, nullptr) < 0))
        avcodec_free_context(&codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVRational base = index >= 0 ? format->streams[index]->time_base : AVRational{1, 1};
    // Looked at in blocks of 1 ms: quiet below 0.05, loud above 0.3.
    double next = 0, blockPeak = 0, blockEndMs = 0, quietEndMs = -1e9, onsetMs = 0, lastSoundMs = 0;
    std::optional<double> firstMs;
    int blockSamples = 0, quietBlocks = 0, swings = 0;
    bool beeping = false, high = false;
    const auto block = [&] {
        if (blockPeak < 0.05) {
            if (++quietBlocks == 10 && beeping) {
                beeping = false;
                const double length = lastSoundMs - onsetMs;
                if (length > 50 && onsetMs >= *firstMs + 100)
                    beeps.push_back({static_cast<int>(std::lround((swings * 1000 / length - 400) / 200)), onsetMs});
            }
            if (quietBlocks >= 10)
                quietEndMs = blockEndMs;
            return;
        }
        quietBlocks = 0;
        lastSoundMs = blockEndMs;
        if (!beeping && blockPeak > 0.3 && blockEndMs - quietEndMs <= 5) {
            beeping = true;
            onsetMs = quietEndMs;
            swings = 0;
        }
    };
    const auto take = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            const double rate = frame->sample_rate;
            const int perBlock = std::max(frame->sample_rate / 1000, 1);
            const int64_t pts = frame->best_effort_timestamp;
            const double startMs = pts != AV_NOPTS_VALUE ? pts * av_q2d(base) * 1000 : next;
            if (!firstMs)
                firstMs = startMs;
            for (int i = 0; i < frame->nb_samples; ++i) {
                const float x = Sample(*frame, i);
                blockPeak = std::max(blockPeak, static_cast<double>(std::fabs(x)));
                if (x > 0.1f && !high) {
                    high = true;
                    swings += beeping ? 1 : 0;
                } else if (x < -0.1f) {
                    high = false;
                }
                if (++blockSamples == perBlock) {
                    blockEndMs = startMs + (i + 1) * 1000 / rate;
                    block();
                    blockSamples = 0;
                    blockPeak = 0;
                }
            }
            next = startMs + frame->nb_samples * 1000 / rate;
            av_frame_unref(frame);
        }
    };
    while (codec != nullptr && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0)
            take();
        av_packet_unref(packet);
    }
    if (codec != nullptr) {
        avcodec_send_packet(codec, nullptr);
        take();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return beeps;
}

// Each source made once a run, null when it cannot be made.
Source* MadeSource(const SourceFile& file)
{
    static gavex_test::TempDir dir("remux-sweep");
    static std::map<std::string, std::unique_ptr<Source>> made;
    const std::string key = std::string(file.kind.name) + "/" + file.container;
    auto found = made.find(key);
    if (found != made.end())
        return found->second.get();
    auto source = std::make_unique<Source>();
    source->kind = &file.kind;
    source->file.path = dir / (key + "/Cam 2019-03-04 03-06-00_000." + file.container);
    fsys::create_directories(fsys::path(source->file.path).parent_path());
    const std::string rate = std::to_string(file.kind.rateNum) + "/" + std::to_string(file.kind.rateDen);
    // Small pictures: drawing the numbers is most of the making.
    if (!testsupport::MakeNumberedVideo(source->file.path, Pictures(file.kind), rate, file.kind.args,
                                        file.kind.extraInputs, 160, 120,
                                        std::string(file.container) == "avi" ? file.kind.aviArgs
                                                                             : std::vector<std::string>{}) ||
        !Open(source->file)) {
        source.reset();
    } else {
        source->firstMs = source->file.startMs + FirstPictureMs(source->file.path);
        source->endMs = source->firstMs + PictureMs(file.kind, Pictures(file.kind));
        source->keys = KeyFramesOf(source->file.path);
        if (file.kind.beeps)
            source->beeps = BeepsOf(source->file.path);
        // Made as asked: key frames where the decoder finds them, and every
        // beep heard.
        if (source->keys.empty() || source->keys.front().number != 0 ||
            (file.kind.beeps && source->beeps.size() + 3 < static_cast<size_t>(2 * file.kind.seconds)))
            source.reset();
    }
    return made.emplace(key, std::move(source)).first->second.get();
}

struct ExportOutcome {
    Storage::ExportError report;
    std::vector<std::string> files;  // everything the export left in its folder
};

// The window exported from the source as the players controller exports
// it, into a folder of its own.
ExportOutcome Export(const Source& source, const std::string& container, const Window& window,
                     const std::string& folder)
{
    auto channel = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
    std::vector<MediaFileRecord> records = testsupport::RecordsOfFile(source.file.path);
    for (MediaFileRecord& record : records)
        record.audioStreamTitle = source.kind->soundTitle;
    channel->SetRecords(records);
    Storage::ExportTask task;
    task.ChannelIds = {"Cam"};
    const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
    task.FromTime = epoch + pt::milliseconds(source.file.startMs + window.fromMs);
    task.ToTime = epoch + pt::milliseconds(source.file.startMs + window.toMs);
    task.OutputContainer = container;
    task.PrefixFileName = "Export";
    auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport({channel}));
    ExportOutcome outcome;
    Storage::RunExportToCompletion(engine, folder, {task}, {},
                                   [&](const Storage::ExportError& error) { outcome.report = error; });
    outcome.files = gavex_test::FilesBelow(folder);
    return outcome;
}

// Numbers as runs: "49-80 -1 82-100".
std::string Runs(const std::vector<int>& numbers)
{
    std::ostringstream out;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        out << (i == 0 ? "" : " ") << numbers[i];
        if (j > i)
            out << "-" << numbers[j];
        i = j + 1;
    }
    return out.str();
}

int SoundStreams(const std::string& path)
{
    int count = 0;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        count += format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
    avformat_close_input(&format);
    return count;
}

void CheckNothingExported(const ExportOutcome& outcome)
{
    EXPECT_EQ(outcome.report.code, kNoVideoCode) << outcome.report.reason;
    EXPECT_EQ(outcome.report.kind, kNoVideoKind) << outcome.report.reason;
    EXPECT_TRUE(outcome.files.empty()) << gavex_test::Listed(outcome.files);
}

// Decodes the output with FFmpeg: no complaint (but the one its source's
// kind may give, `allowed`), and every picture readable. Its pictures'
// numbers.
std::vector<int> CheckDecodes(const std::string& path, const std::vector<std::string>& allowed)
{
    std::vector<testsupport::NumberedPicture> pictures;
    std::vector<std::string> complaints;
    {
        testsupport::FfmpegLogLines log(AV_LOG_WARNING);
        pictures = testsupport::DecodeNumberedPictures(path);
        for (const std::string& line : log.Lines())
            if (std::none_of(allowed.begin(), allowed.end(),
                             [&](const std::string& text) { return line.find(text) != std::string::npos; }))
                complaints.push_back(line);
    }
    EXPECT_TRUE(complaints.empty()) << "FFmpeg decoding the output says:" << gavex_test::Listed(complaints);
    std::vector<int> numbers;
    for (const auto& picture : pictures)
        numbers.push_back(picture.number);
    EXPECT_FALSE(numbers.empty());
    for (const int n : numbers)
        EXPECT_NE(n, testsupport::kNoNumber) << "a garbled picture among " << Runs(numbers);
    return numbers;
}

// The pictures a copy of the window [fromMs, toMs) (ms from the file's time
// 0, inside the recording) holds, from how the source was made: from the key
// frame at or before the picture shown at fromMs, to the last picture
// decoded before the first later key frame decoded at or after toMs.
struct Bounds {
    int first = 0;
    int last = 0;
};

Bounds ExpectedPictures(const Source& source, int64_t fromMs, int64_t toMs)
{
    const SourceKind& kind = *source.kind;
    const int64_t offsetMs = source.firstMs - source.file.startMs;
    int shown = 0;
    for (int n = 1; n < Pictures(kind); ++n)
        if (offsetMs * kind.rateNum + int64_t{n} * 1000 * kind.rateDen <= fromMs * kind.rateNum)
            shown = n;
    Bounds bounds{0, Pictures(kind) - 1};
    for (const KeyFrame& key : source.keys)
        if (key.number <= shown)
            bounds.first = std::max(bounds.first, key.number);
    for (const KeyFrame& key : source.keys)
        if (key.number > bounds.first && key.dts * key.base.num * 1000 >= toMs * key.base.den) {
            bounds.last = key.decoded - 1;
            break;
        }
    return bounds;
}

void CheckPictures(const std::vector<int>& numbers, const Bounds& expected)
{
    ASSERT_FALSE(numbers.empty());
    bool consecutive = true;
    for (size_t i = 1; i < numbers.size(); ++i)
        consecutive = consecutive && numbers[i] == numbers[i - 1] + 1;
    EXPECT_TRUE(consecutive) << "pictures " << Runs(numbers);
    EXPECT_EQ(numbers.front(), expected.first) << "pictures " << Runs(numbers);
    EXPECT_EQ(numbers.back(), expected.last) << "pictures " << Runs(numbers);
}

// The output's sound beeps as the source's does against the pictures:
// each beep heard within a picture's time of where the source has it from
// the output's first picture (`first`).
void CheckSoundInStep(const std::string& path, int first, const Source& source)
{
    const SourceKind& kind = *source.kind;
    const double frameMs = 1000.0 * kind.rateDen / kind.rateNum;
    const double sourceFirstMs = static_cast<double>(source.firstMs - source.file.startMs) + first * frameMs;
    const double outputFirstMs = static_cast<double>(FirstPictureMs(path));
    const std::vector<Beep> heard = BeepsOf(path);
    EXPECT_FALSE(heard.empty()) << "no beep in the output's sound";
    for (const Beep& beep : heard) {
        const auto made = std::find_if(source.beeps.begin(), source.beeps.end(),
                                       [&](const Beep& b) { return b.pitch == beep.pitch; });
        if (made == source.beeps.end()) {
            ADD_FAILURE() << "a beep of pitch " << beep.pitch << " the source does not have, at " << beep.ms << " ms";
            continue;
        }
        EXPECT_NEAR(beep.ms - outputFirstMs, made->ms - sourceFirstMs, frameMs)
            << "beep " << beep.pitch << ", after picture " << first;
    }
}

// Opened by its name, the output shows its first picture at the time its
// name gives, and inside the window what the source shows at the same times.
void CheckPlaysAsSource(const std::string& path, int first, Source& source, int64_t fromMs, int64_t toMs)
{
    PlayedFile output{path, 0, nullptr};
    ASSERT_TRUE(Open(output)) << "the player does not open " << path;
    EXPECT_EQ(testsupport::ShownNumber(*output.player, output.startMs), first) << "at its name's time";
    for (const int64_t at : {fromMs + (toMs - fromMs) / 3, fromMs + 2 * (toMs - fromMs) / 3})
        EXPECT_EQ(testsupport::ShownNumber(*output.player, at), testsupport::ShownNumber(*source.file.player, at))
            << "at " << at - source.file.startMs << " ms of the source";
}

void CheckWindow(Source& source, const std::string& container, const Window& window, const std::string& folder)
{
    const ExportOutcome outcome = Export(source, container, window, folder);
    const int64_t fromMs = std::max(source.file.startMs + window.fromMs, source.firstMs);
    const int64_t toMs = std::min(source.file.startMs + window.toMs, source.endMs);
    if (fromMs >= toMs) {
        CheckNothingExported(outcome);
        return;
    }
    ASSERT_EQ(outcome.report.code, 0) << outcome.report.reason;
    ASSERT_EQ(outcome.files.size(), 1u) << gavex_test::Listed(outcome.files);
    const std::string& path = outcome.files.front();
    const std::string name = fsys::path(path).filename().string();
    EXPECT_EQ(name.rfind("Export ", 0), 0u) << name;
    EXPECT_EQ(fsys::path(path).extension().string(), "." + container) << name;
    const bool sound = !source.kind->extraInputs.empty();
    EXPECT_EQ(SoundStreams(path), sound ? 1 : 0);
    const std::vector<int> numbers = CheckDecodes(path, source.kind->allowedMessages);
    if (numbers.empty())
        return;
    CheckPictures(numbers, ExpectedPictures(source, fromMs - source.file.startMs, toMs - source.file.startMs));
    CheckPlaysAsSource(path, numbers.front(), source, fromMs, toMs);
    if (source.kind->beeps && sound)
        CheckSoundInStep(path, numbers.front(), source);
}

// The windows of a sweep row.
enum class Windows {
    Edges,     // EdgeWindows
    Group,     // every picture of a group as a start
    Pictures,  // PictureWindows
    Keys,      // KeyWindows
};

// One row of the sweep: a source, the container it is exported into, and
// the windows it is exported over.
struct SweepRow {
    const SourceFile* source;
    const char* output;
    Windows windows;
};

std::string RowName(const SweepRow& row)
{
    std::string container = row.source->container;
    std::string output = row.output;
    container[0] = static_cast<char>(std::toupper(container[0]));
    output[0] = static_cast<char>(std::toupper(output[0]));
    return std::string(row.source->kind.name) + container + "To" + output +
           (row.windows == Windows::Group ? "OverAGroup" : "");
}

void PrintTo(const SweepRow& row, std::ostream* out)
{
    *out << RowName(row);
}

std::vector<SweepRow> SweepRows()
{
    std::vector<SweepRow> rows;
    for (const SourceFile& source : kSources)
        for (const char* output : {"avi", "mkv"})
            rows.push_back({&source, output, Windows::Edges});
    for (const SourceFile* source : {&kH264OpenMkv, &kMpeg4Avi})
        for (const char* output : {"avi", "mkv"})
            rows.push_back({source, output, Windows::Group});
    for (const SourceFile& source : kIntraSources)
        for (const char* output : {"avi", "mkv"})
            rows.push_back({&source, output, Windows::Pictures});
    for (const SourceFile& source : kSoundSources)
        for (const char* output : {"avi", "mkv"})
            rows.push_back({&source, output, Windows::Keys});
    return rows;
}

class RemuxSweep : public ::testing::TestWithParam<SweepRow> {
protected:
    testsupport::UtcZone m_zone;
    gavex_test::TempDir m_dir{"remux-sweep-out"};
};

TEST_P(RemuxSweep, EachWindowExportsWhatIsRecordedInIt)
{
    const SweepRow& row = GetParam();
    if (avcodec_find_encoder_by_name(row.source->kind.encoder) == nullptr)
        GTEST_SKIP() << "ffmpeg has no " << row.source->kind.encoder;
    Source* source = MadeSource(*row.source);
    ASSERT_NE(source, nullptr) << "the source cannot be made";
    const SourceKind& kind = row.source->kind;
    const std::vector<Window> windows = row.windows == Windows::Group      ? GroupWindows(kind)
                                        : row.windows == Windows::Pictures ? PictureWindows(kind)
                                        : row.windows == Windows::Keys     ? KeyWindows(kind)
                                                                           : EdgeWindows(kind);
    int exports = 0;
    for (const Window& window : windows) {
        SCOPED_TRACE(window);
        CheckWindow(*source, row.output, window, m_dir / ("out-" + std::to_string(++exports)));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RemuxSweep, ::testing::ValuesIn(SweepRows()),
                         [](const ::testing::TestParamInfo<SweepRow>& info) { return RowName(info.param); });

// The remuxer given a window that starts before an AVI file (the engine
// cuts windows to the recording first): the seek fails, and the copy reads
// the file from its first picture.
TEST(RemuxSweepRemuxer, AWindowFromBeforeAnAviFileCopiesItFromItsFirstPicture)
{
    testsupport::UtcZone zone;
    gavex_test::TempDir dir("remux-sweep-before");
    int exports = 0;
    for (const SourceKind* kind : {&kH264Closed, &kH264Open, &kMpeg4, &kMjpeg, &kH264LongGroup}) {
        SCOPED_TRACE(kind->name);
        if (avcodec_find_encoder_by_name(kind->encoder) == nullptr)
            continue;
        const Source* source = MadeSource(SourceFile{*kind, "avi"});
        ASSERT_NE(source, nullptr) << "the source cannot be made";
        for (const int64_t startMs : {int64_t{-40}, int64_t{-1000}}) {
            SCOPED_TRACE("from " + std::to_string(startMs) + " ms");
            Storage::ExportWindow window;
            window.startMs = startMs;
            window.endMs = 1000;
            window.streamIndexes = {0};
            const std::string output = dir / ("out-" + std::to_string(++exports) + ".mkv");
            Storage::FFmpegRemuxer remuxer;
            ASSERT_TRUE(remuxer.OpenInput(source->file.path));
            remuxer.Remux(Storage::ExportTask{}, window, output);
            remuxer.CloseInput();
            CheckPictures(CheckDecodes(output, kind->allowedMessages), ExpectedPictures(*source, 0, window.endMs));
        }
    }
}

// A file cut short (a recording ended by a power cut, a copy broken off)
// may still declare its whole length: a window past its last picture has
// nothing to export, one before it exports as from the whole file.
TEST(RemuxSweepCutShort, AWindowPastTheLastPictureLeftExportsNothing)
{
    testsupport::UtcZone zone;
    gavex_test::TempDir dir("remux-sweep-cut");
    for (const SourceFile& whole : {SourceFile{kH264Closed, "mkv"}, SourceFile{kMpeg4, "avi"}}) {
        SCOPED_TRACE(std::string(whole.kind.name) + " " + whole.container);
        if (avcodec_find_encoder_by_name(whole.kind.encoder) == nullptr)
            continue;
        const Source* made = MadeSource(whole);
        ASSERT_NE(made, nullptr);
        Source cut;
        cut.kind = &whole.kind;
        cut.file.path = dir / (std::string(whole.container) + "/Cam 2019-03-04 03-06-00_000." + whole.container);
        fsys::create_directories(fsys::path(cut.file.path).parent_path());
        fsys::copy_file(made->file.path, cut.file.path);
        fsys::resize_file(cut.file.path, fsys::file_size(cut.file.path) / 2);
        ASSERT_TRUE(Open(cut.file));
        cut.firstMs = made->firstMs;
        cut.keys = made->keys;
        // The pictures left, as FFmpeg reads them.
        const std::vector<testsupport::NumberedPicture> left = testsupport::DecodeNumberedPictures(cut.file.path);
        ASSERT_GT(left.size(), 40u);
        ASSERT_LT(left.size(), 100u);
        const int64_t cutMs = PictureMs(whole.kind, static_cast<int>(left.size()));
        cut.endMs = cut.firstMs + PictureMs(whole.kind, static_cast<int>(left.size()));
        // MKV keeps its length in its header, so the record still shows all
        // 5 s; a cut AVI loses its index, and shows what is left.
        if (std::string(whole.container) == "mkv") {
            ASSERT_GE(cut.file.player->GetRecords().front().length, 4900);
        }

        // A folder for each source: an export never replaces the file of another.
        const std::string folder = dir / whole.container;
        CheckNothingExported(Export(cut, "mkv", Window{"AfterTheCut", cutMs + 200, cutMs + 1000}, folder + "/after"));
        CheckWindow(cut, "mkv", Window{"BeforeTheCut", 500, 1500}, folder + "/before");
    }
}

// The program's windowless export of a window past the end of its media
// file.
TEST(RemuxSweepProgram, WindowPastTheEndEndsWith36AndWritesNothing)
{
    if (avcodec_find_encoder_by_name(kH264Closed.encoder) == nullptr)
        GTEST_SKIP() << "ffmpeg has no " << kH264Closed.encoder;
    const SourceFile file{kH264Closed, "mkv"};
    testsupport::UtcZone zone;
    const Source* source = MadeSource(file);
    ASSERT_NE(source, nullptr);
    gavex_test::TempDir dir("remux-sweep-program");
    const std::string destination = dir / "media";
    const std::string log = dir / "log.txt";
    const std::string command = "TZ=UTC QT_QPA_PLATFORM=offscreen '" + std::string(GAVEX_PLAYER_PROGRAM) +
                                "' --source '" + source->file.path + "' --channels Cam --destination '" + destination +
                                "' --from '2019-03-04 03:06:05.500' --to '2019-03-04 03:06:06.500' > '" + log +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << gavex_test::ReadFileString(log);
    const int exitStatus = WEXITSTATUS(status);
    EXPECT_EQ(exitStatus, kNothingToExportStatus) << gavex_test::ReadFileString(log);
    EXPECT_TRUE(gavex_test::FilesBelow(destination).empty()) << gavex_test::Listed(gavex_test::FilesBelow(destination));
}

}  // namespace
