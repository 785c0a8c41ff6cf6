#include "export/FFmpegRemuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <queue>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include "base/Log.h"
#include "base/StringConv.h"
#include "export/ExportErrors.h"
#include "export/ExportFiles.h"
#include "export/FFmpegException.h"
#include "export/Mpeg4Headers.h"
#include "export/PresentationTimes.h"
#include "media/MediaFileVideoSource.h"
#include "media/TimeConversion.h"

namespace Storage {

namespace bfs = boost::filesystem;

namespace {

// The demuxer guesses the decoding times of the first packets after a seek,
// and with B-frames those guesses can lie after the presentation time or go
// back. As a stream copy by FFmpeg does, a decoding time after the
// presentation time becomes the median of the two and the least allowed
// time, and one that goes back is moved up to the least allowed time (one
// past the last unless the muxer takes equal times), the presentation time
// with it when it was not already before.
void KeepDecodingOrder(AVPacket& packet, int64_t& lastDts, bool strict)
{
    const bool known = lastDts != AV_NOPTS_VALUE;
    const int64_t least = known ? lastDts + (strict ? 1 : 0) : AV_NOPTS_VALUE;
    if (packet.dts != AV_NOPTS_VALUE && packet.pts != AV_NOPTS_VALUE && packet.dts > packet.pts) {
        if (known) {
            const int64_t a = packet.pts, b = packet.dts, c = least;
            packet.pts = packet.dts = std::max(std::min(a, b), std::min(std::max(a, b), c));
        } else {
            packet.dts = packet.pts;
        }
    }
    if (packet.dts != AV_NOPTS_VALUE && known && packet.dts < least) {
        if (packet.pts != AV_NOPTS_VALUE && packet.pts >= packet.dts)
            packet.pts = std::max(packet.pts, least);
        packet.dts = least;
    }
    if (packet.dts != AV_NOPTS_VALUE)
        lastDts = packet.dts;
}

// The memory a packet held takes, counted against the limits on what is
// held: its payload and, beside it, the packet itself, the padding after the
// payload and the allocator's share (a stream of tiny chunks would otherwise
// hold millions of packets within the limit).
size_t HeldSize(const AVPacket& packet)
{
    constexpr size_t kPacketCost = sizeof(AVPacket) + AV_INPUT_BUFFER_PADDING_SIZE + 128;
    return static_cast<size_t>(std::max(packet.size, 0)) + kPacketCost;
}

// Pictures a video stream holds for its decoding times beyond the
// reordering its first pictures show: room for a deeper reordering later.
constexpr size_t kExtraHeldPictures = 3;

// Packets between these many reads check for a cancel.
constexpr int kPacketsPerInterruptionCheck = 64;

constexpr auto kNearest = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);

// The file opened and probed for a stream copy, its bytes read by FFmpeg or
// through `bytes` when given; null when it does not open, FFmpeg's error
// then in `error`.
AVFormatContext* OpenProbedInput(const std::string& path, InputBytes* bytes, int& error)
{
    AVFormatContext* input = nullptr;
    if (bytes != nullptr) {
        input = avformat_alloc_context();
        if (input == nullptr) {
            error = AVERROR(ENOMEM);
            return nullptr;
        }
        input->pb = bytes->Io();
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // A context it cannot open is freed here, and I/O of the caller's kept.
    error = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
    if (error < 0)
        return nullptr;
    // The probe decodes a picture or two of each video stream only for what
    // their headers give (format, field order, aspect, colours, reordering);
    // the pictures are thrown away, so they are not deblocked.
    std::vector<AVDictionary*> options(input->nb_streams, nullptr);
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set(&options[i], "skip_loop_filter", "all", 0);
    const int probed = avformat_find_stream_info(input, options.empty() ? nullptr : options.data());
    for (AVDictionary*& left : options)
        av_dict_free(&left);
    if (probed < 0) {
        error = probed;
        avformat_close_input(&input);
    }
    return input;
}

// Whether an FFmpeg error number is a failure of the system under a read:
// the disk or the drive failing or gone (EIO of a bad sector, ENODEV and
// ENXIO of a stick pulled out, ESTALE and ETIMEDOUT of a share lost). A
// demuxer answers bytes it cannot take with other numbers, ENOMEM among
// them (AVI and fragmented MP4 give it for a damaged size): those are about
// the data, never the input's reading.
bool IsReadFailure(int error)
{
    for (const int failure : {EIO, ENODEV, ENXIO, ESTALE, ETIMEDOUT})
        if (error == AVERROR(failure))
            return true;
    return false;
}

// The failure of an input's own reading behind a read or seek that ended
// (`read`, negative), 0 when it ended at the end of the file or at data its
// demuxer could not take (a recording cut short, a damaged index entry or
// packet): an error of its I/O context, which a demuxer may hide behind an
// end of file or a complaint about the data, or a system error of the read
// itself.
int InputFailure(const AVFormatContext* input, int read)
{
    if (input != nullptr && input->pb != nullptr && input->pb->error < 0 && input->pb->error != AVERROR_EOF)
        return input->pb->error;
    return IsReadFailure(read) ? read : 0;
}

// The same for an input that did not open (`opened`, negative): a system
// error reading it, or the file gone or refused (ENOENT, EACCES).
int OpenFailure(int opened)
{
    return IsReadFailure(opened) || opened == AVERROR(ENOENT) || opened == AVERROR(EACCES) ? opened : 0;
}

// The bytes of a file read through an I/O context of the remuxer's own, so
// that the file's open is told apart from the demuxer's answer to its bytes.
class FileBytes : public InputBytes {
public:
    explicit FileBytes(AVIOContext* io) : m_io(io) {}
    ~FileBytes() override { avio_closep(&m_io); }
    AVIOContext* Io() override { return m_io; }

private:
    AVIOContext* m_io;
};

// The input file opened a second time (to read it from its start, or a
// window's lead-in again), set up as OpenProbedInput sets it up, its bytes
// from `maker` or else read through an I/O context of its own. Null when it
// does not open, FFmpeg's error then in `error` and in `failure` the
// system's failure behind it: the file's open, whatever its error (it opened
// a moment ago: EMFILE, ENFILE, ENOMEM, EACCES, a share gone, ...), or a read
// of its bytes; `failure` is 0 when the demuxer refused the bytes
// themselves.
AVFormatContext* OpenInputAgain(const std::string& path, const InputBytesMaker& maker,
                                std::unique_ptr<InputBytes>& bytes, int& error, int& failure)
{
    failure = 0;
    if (maker) {
        bytes = maker(path);
    } else {
        AVIOContext* io = nullptr;
        error = avio_open2(&io, path.c_str(), AVIO_FLAG_READ, nullptr, nullptr);
        if (error < 0) {
            failure = error;
            return nullptr;
        }
        bytes = std::make_unique<FileBytes>(io);
    }
    AVFormatContext* input = OpenProbedInput(path, bytes.get(), error);
    if (input == nullptr) {
        const AVIOContext* io = bytes ? bytes->Io() : nullptr;
        failure = io != nullptr && io->error < 0 && io->error != AVERROR_EOF ? io->error : OpenFailure(error);
    }
    return input;
}

// AVI keeps one time per chunk, in decoding order: presentation times of
// its video streams are restored from the pictures' order.
bool KeepsDecodingTimesOnly(const AVFormatContext& input)
{
    return std::strcmp(input.iformat->name, "avi") == 0;
}

bool IsAvi(const AVFormatContext& output)
{
    return std::strcmp(output.oformat->name, "avi") == 0;
}

// The frame rate a stream declares; 0/1 when it declares none.
AVRational FrameRate(const AVStream& stream)
{
    for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate})
        if (rate.num > 0 && rate.den > 0)
            return rate;
    return AVRational{0, 1};
}

// The bitstream filter a stream needs in the output container, null for
// none: AVI takes H.264 and HEVC only in Annex B form (the filters pass a
// stream already in that form through), and packed MPEG-4 B-frames, a
// stand-in of AVI's own, are unpacked for any other container (unpacked
// streams pass through).
const char* BitstreamFilterFor(AVCodecID codec, bool aviOutput)
{
    if (aviOutput && codec == AV_CODEC_ID_H264)
        return "h264_mp4toannexb";
    if (aviOutput && codec == AV_CODEC_ID_HEVC)
        return "hevc_mp4toannexb";
    if (!aviOutput && codec == AV_CODEC_ID_MPEG4)
        return "mpeg4_unpack_bframes";
    return nullptr;
}

// The tag that AVI gives a stream's codec (0 for raw pictures); false when
// AVI holds no such codec. FFmpeg's AVI muxer knows no tag for HEVC and
// writes it untagged, which every reader takes for raw pictures; readers
// (FFmpeg's among them) take "HEVC".
bool AviTag(const AVOutputFormat& avi, AVCodecID codec, unsigned& tag)
{
    tag = 0;
    if (codec == AV_CODEC_ID_HEVC) {
        tag = MKTAG('H', 'E', 'V', 'C');
        return true;
    }
    return avi.codec_tag != nullptr && av_codec_get_tag2(avi.codec_tag, codec, &tag) != 0;
}

// Seeks the input to the key frame of `stream` at or before `target` (which
// may lie before 0).
int SeekAtOrBefore(AVFormatContext* context, int stream, int64_t target)
{
    return avformat_seek_file(context, stream, std::numeric_limits<int64_t>::min(), target, target, 0);
}

PacketPtr NewPacket()
{
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    return packet;
}

// The packets of one input stream as the copy takes them, in decoding
// order: an MPEG-4 Part 2 packet keeps its key flag only when a decoder can
// start from it (not the placeholder of packed B-frames that follows a key
// frame, flagged as one too), and from a container that keeps decoding
// times only, each video packet gets its presentation time.
class StreamReader {
public:
    StreamReader(const AVStream& stream, bool restoreTimes)
        : m_mpeg4(stream.codecpar->codec_id == AV_CODEC_ID_MPEG4)
    {
        if (m_mpeg4)
            m_headers.ReadHeaders(stream.codecpar->extradata,
                                  static_cast<size_t>(std::max(stream.codecpar->extradata_size, 0)));
        if (restoreTimes && stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            m_times = std::make_unique<PresentationTimes>(*stream.codecpar);
    }

    void Push(PacketPtr packet)
    {
        if (m_mpeg4 && !Mpeg4Headers::StartsDecoding(
                           m_headers.ReadPacket(packet->data, static_cast<size_t>(std::max(packet->size, 0)))))
            packet->flags &= ~AV_PKT_FLAG_KEY;
        if (m_times)
            m_times->Push(std::move(packet));
        else
            m_ready.push_back(std::move(packet));
    }

    // The stream has no more packets.
    void Finish()
    {
        if (m_times)
            m_times->Finish();
    }

    // The next packet, null while there is none (or its time waits for
    // later packets).
    PacketPtr Pop()
    {
        if (m_times)
            return m_times->Pop();
        if (m_ready.empty())
            return nullptr;
        PacketPtr packet = std::move(m_ready.front());
        m_ready.pop_front();
        return packet;
    }

private:
    bool m_mpeg4;
    Mpeg4Headers m_headers;
    std::unique_ptr<PresentationTimes> m_times;
    std::deque<PacketPtr> m_ready;
};

}  // namespace

// One copied stream on its way into the output.
struct FFmpegRemuxer::StreamCopy {
    int input = -1;
    AVRational inBase{1, 1};
    bool video = false;
    bool subtitle = false;
    AVBSFContext* filter = nullptr;  // null when the stream needs none
    // Packets (in the input stream's times) waiting for their output times
    // (a video stream's first `ready` have them) or for the output's time 0.
    std::deque<PacketPtr> queue;
    size_t ready = 0;
    size_t queuedBytes = 0;
    // Video: the presentation times of queued pictures not placed yet; and
    // of those placed, in order, the last `delay` + 1. The n-th picture
    // placed is the n-th queued, and its decoding time is the presentation
    // time placed `delay` pictures before (in AVI, where a chunk is shown in
    // the n-th place, the n-th presentation time itself).
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> unplaced;
    std::deque<int64_t> placed;
    int64_t placedCount = 0;
    int delay = -1;  // -1 until the first picture is placed
    // Pictures queued beyond those placed before the next is placed: the
    // whole lookahead until the first is placed, which measures the
    // stream's reordering.
    size_t hold = PresentationTimes::kLookahead;
    bool chunkTimes = false;
    int64_t frameDuration = 1;  // in inBase
    int64_t lastPts = AV_NOPTS_VALUE;
    int64_t shift = 0;  // the output's time 0 in inBase
    // The presentation time of the first key frame queued; AV_NOPTS_VALUE
    // before it.
    int64_t firstKeyPts = AV_NOPTS_VALUE;
    Mpeg4Headers mpeg4;  // of the packets as written (MPEG-4 Part 2)

    ~StreamCopy() { av_bsf_free(&filter); }
};

NothingRecorded::NothingRecorded() : std::runtime_error("No video recorded in the export window")
{
    SetLastExportError(kExportCodeNoFiles);
}

FFmpegRemuxer::FFmpegRemuxer() = default;

FFmpegRemuxer::~FFmpegRemuxer()
{
    FreeOutput();
    CloseInput();
}

bool FFmpegRemuxer::OpenInput(const std::string& path)
{
    CloseInput();
    if (inputBytesMaker)
        inputBytes = inputBytesMaker(path);
    int error = 0;
    input = OpenProbedInput(path, inputBytes.get(), error);
    if (input == nullptr) {
        inputBytes.reset();
        return false;
    }
    inputPath = path;
    inputSize = input->pb != nullptr ? avio_size(input->pb) : -1;
    return true;
}

void FFmpegRemuxer::CloseInput()
{
    if (input != nullptr)
        avformat_close_input(&input);
    inputBytes.reset();
    inputPath.clear();
    inputSize = -1;
}

std::string FFmpegRemuxer::GetMetadata(AVDictionary* dictionary, const std::string& key)
{
    if (dictionary == nullptr)
        return {};
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key.c_str(), nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? entry->value : std::string();
}

void FFmpegRemuxer::SetMetadata(AVDictionary** dictionary, const std::string& key, const std::string& value)
{
    av_dict_set(dictionary, key.c_str(), value.c_str(), 0);
}

void FFmpegRemuxer::StoreError(int error)
{
    char text[1024] = {};
    av_strerror(error, text, sizeof text);
    lastErrorText = text;
    lastError = error;
}

void FFmpegRemuxer::ReportFFmpeg(const std::string& message, int stage)
{
    const std::string text = str(boost::format("%1%.%2%:%3%") % "FFMPEG" % message % lastErrorText);
    if (stage != 0 && IsDiskFullErrno(AVUNERROR(lastError)))
        ThrowDiskFull(text);
    if (stage != 0)
        throw utils::FFmpegException(text, lastError, stage);
    getDefaultDebugInstance()->Message("%s", text.c_str());
    lastErrorText.clear();
    lastError = 0;
}

void FFmpegRemuxer::FailInput(const std::string& message, int error)
{
    StoreError(error);
    throw utils::FFmpegException(str(boost::format("%1%.%2%:%3%") % "FFMPEG" % message % lastErrorText), error, 0);
}

void FFmpegRemuxer::FreeOutput()
{
    if (output != nullptr) {
        if (!(output->oformat->flags & AVFMT_NOFILE))
            avio_closep(&output->pb);
        avformat_free_context(output);
        output = nullptr;
    }
    streamMap.clear();
    windows.clear();
    copies.clear();
    primary = -1;
    originKnown = false;
}

std::string FFmpegRemuxer::Remux(const Storage::ExportTask& task, const ExportWindow& window,
                                 const std::string& path)
{
    return Remux(task, window, [&path](int64_t) { return path; });
}

std::string FFmpegRemuxer::Remux(const Storage::ExportTask& task, const ExportWindow& window,
                                 const OutputNamer& name)
{
    originMs = window.startMs;
    std::string written;
    try {
        CreateOutput(name(window.startMs));
        CreateStreams(window);
        (*this)(10, task);
        OpenOutput();
        (*this)(24, task);
        CopyPackets();
        // A window the file holds nothing of (its records promised more than
        // its packets hold: a file cut short; its pictures start only after
        // the window) leaves no file.
        const bool recorded = primary >= 0 ? windows[primary].recorded
                                           : std::any_of(windows.begin(), windows.end(),
                                                         [](const auto& w) { return w.second.recorded; });
        if (!recorded)
            throw NothingRecorded();
        CloseOutput();
        outputPath = name(originMs);
        written = MoveToFreeName(tempPath, outputPath);
        tempPath.clear();
        // "Export completed" is told of a file whose name stays on the disk.
        FlushFolders({written});
        // The last step comes with the output in place: the task counts as
        // done at 100.
        (*this)(60, task);
    } catch (...) {
        FreeOutput();
        boost::system::error_code ec;
        if (!tempPath.empty())
            bfs::remove(tempPath, ec);
        // Moved, then cancelled at the step of an output that is not the
        // task's last.
        if (!written.empty())
            bfs::remove(written, ec);
        outputPath.clear();
        tempPath.clear();
        temporaries.Release();
        throw;
    }
    outputPath.clear();
    tempPath.clear();
    temporaries.Release();
    return written;
}

void FFmpegRemuxer::CloseOutput()
{
    if (output != nullptr && !(output->oformat->flags & AVFMT_NOFILE) && output->pb != nullptr) {
        // A write the buffer held until now, or the close itself, may fail
        // (a network share reports its write-back there): the output is then
        // not whole.
        avio_flush(output->pb);
        const int unwritten = output->pb->error;
        const int closed = avio_closep(&output->pb);
        const int error = unwritten < 0 ? unwritten : closed;
        if (error < 0) {
            StoreError(error);
            ReportFFmpeg(str(boost::format("Error writing output file[avio_closep] '%s") % outputPath), 4);
        }
    }
    FreeOutput();
    FlushFile(tempPath);
}

void FFmpegRemuxer::ClaimTemporary()
{
    int error = 0;
    const int fd = temporaries.Open(outputPath, 0666, tempPath, error);
    if (fd < 0) {
        tempPath.clear();
        StoreError(AVERROR(error));
        ReportFFmpeg(str(boost::format("Could not open output file[avio_open] '%s") % outputPath), 2);
    }
    // avio_open opens it again by its name: the file is this task's own.
    ::close(fd);
}

void FFmpegRemuxer::CreateOutput(const std::string& path)
{
    outputPath = path;
    tempPath.clear();
    // The format follows the final name's extension.
    if (avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str()) < 0 || output == nullptr) {
        output = nullptr;
        ReportFFmpeg("Not create output Context: filePath = " + path, 1);
    }
}

void FFmpegRemuxer::CreateStreams(const ExportWindow& window)
{
    streamMap.assign(input->nb_streams, -1);
    int count = 0;
    seekStream = -1;
    seekDone = false;
    const bool aviOutput = IsAvi(*output);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* in = input->streams[i];
        bool copy = false;
        switch (in->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
        case AVMEDIA_TYPE_SUBTITLE:
            copy = std::find(window.streamIndexes.begin(), window.streamIndexes.end(), static_cast<int>(i)) !=
                   window.streamIndexes.end();
            break;
        case AVMEDIA_TYPE_AUDIO: {
            const std::string title = GetMetadata(in->metadata, "title");
            copy = (!title.empty() && std::find(window.streamTitles.begin(), window.streamTitles.end(), title) !=
                                          window.streamTitles.end()) ||
                   std::find(window.streamIndexes.begin(), window.streamIndexes.end(), static_cast<int>(i)) !=
                       window.streamIndexes.end();
            break;
        }
        default: break;
        }
        if (!copy) {
            ReportFFmpeg(str(boost::format("Skip stream: index[%1%]") % i), 0);
            // The demuxer then skips its packets instead of reading each
            // into a packet of its own for the copy to drop (the input is
            // this task's own and already probed).
            in->discard = AVDISCARD_ALL;
            continue;
        }
        unsigned tag = 0;
        if (aviOutput && !AviTag(*output->oformat, in->codecpar->codec_id, tag)) {
            // Written untagged, it would read as raw pictures or nothing:
            // refused before anything is written.
            const AVCodecDescriptor* codec = avcodec_descriptor_get(in->codecpar->codec_id);
            throw utils::FFmpegException(
                str(boost::format("FFMPEG.The AVI container cannot hold %1% %2%") %
                    (codec != nullptr ? codec->long_name : "this") %
                    (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "sound")),
                AVERROR(EINVAL), 0);
        }
        AVStream* out = avformat_new_stream(output, nullptr);
        if (out == nullptr) {
            ReportFFmpeg(str(boost::format("Failed allocating output stream[%1%], inputStream[%2%]") % count % i), 0);
            continue;
        }
        auto stream = std::make_unique<StreamCopy>();
        stream->input = static_cast<int>(i);
        stream->inBase = in->time_base;
        stream->video = in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        stream->subtitle = in->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        const AVCodecParameters* parameters = in->codecpar;
        if (const char* name = BitstreamFilterFor(in->codecpar->codec_id, aviOutput)) {
            const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
            int made = filter != nullptr ? av_bsf_alloc(filter, &stream->filter) : AVERROR_BSF_NOT_FOUND;
            if (made >= 0)
                made = avcodec_parameters_copy(stream->filter->par_in, in->codecpar);
            if (made >= 0) {
                stream->filter->time_base_in = in->time_base;
                made = av_bsf_init(stream->filter);
            }
            if (made < 0) {
                av_bsf_free(&stream->filter);
                StoreError(made);
                ReportFFmpeg(str(boost::format("Failed to set up filter %1% for stream[%2%]") % name % i), 0);
            } else {
                parameters = stream->filter->par_out;
            }
        }
        const int copied = avcodec_parameters_copy(out->codecpar, parameters);
        if (copied < 0) {
            StoreError(copied);
            ReportFFmpeg(str(boost::format("Failed to copy codec parameters for stream[%i]") % i), 0);
            continue;
        }
        // The input container's tag may mean nothing in the output's; AVI
        // takes the one found above.
        out->codecpar->codec_tag = tag;
        // Muxers that derive their clock from the stream's rate (AVI) need
        // the input's time base and rate as hints, as a stream copy keeps them.
        out->time_base = in->time_base;
        out->avg_frame_rate = in->avg_frame_rate;
        out->r_frame_rate = in->r_frame_rate;
        const AVRational rate = FrameRate(*in);
        if (rate.num > 0)
            stream->frameDuration = std::max<int64_t>(av_rescale_q(1, av_inv_q(rate), in->time_base), 1);
        if (stream->video && aviOutput) {
            // AVI counts a video stream's time in chunks: one a picture.
            stream->chunkTimes = true;
            if (rate.num > 0)
                out->time_base = av_inv_q(rate);
        }
        // The window in the stream's ticks, widened to whole ticks: its start
        // at or before the picture shown then, its end at or after the
        // window's (a key frame decoded there ends the copy). With coarse
        // ticks (AVI counts pictures) rounding either to the nearest could
        // lose the picture shown across the window's start or end.
        StreamWindow w;
        w.start = av_rescale_rnd(window.startMs, in->time_base.den, int64_t{in->time_base.num} * 1000, AV_ROUND_DOWN);
        w.end = av_rescale_rnd(window.endMs, in->time_base.den, int64_t{in->time_base.num} * 1000, AV_ROUND_UP);
        windows[count] = w;
        copies[count] = std::move(stream);
        streamMap[i] = count;
        ++count;
        if (seekStream < 0 || (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                               input->streams[seekStream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO))
            seekStream = static_cast<int>(i);
        SetMetadata(&out->metadata, "title", GetMetadata(in->metadata, "title"));
        ReportFFmpeg(str(boost::format("Create success new output stream[%1%], inputStream[%2%]") % (count - 1) % i),
                     0);
    }
    // The output's time 0 is the first picture of the seek stream when that
    // is video; otherwise each stream starts at the window's start.
    if (seekStream >= 0 && copies[streamMap[seekStream]]->video) {
        primary = streamMap[seekStream];
    } else {
        originKnown = true;
        originMs = window.startMs;
        for (auto& [o, stream] : copies)
            stream->shift = windows[o].start;
    }
    // One seek, on the first copied video stream (else the first copied
    // stream): a seek on a subtitle or sound stream may land anywhere in the
    // file, the end included, and each seek moves the whole input.
    if (seekStream >= 0) {
        seekTarget = windows[streamMap[seekStream]].start;
        const int sought = SeekToKeyFrame(input, seekTarget);
        seekDone = sought >= 0;
        if (sought < 0) {
            StoreError(sought);
            ReportFFmpeg(str(boost::format("Can't seek to position in input file: stream[%1%] position[%2%]") %
                             seekStream % seekTarget),
                         0);
            ReadFromStart();
        }
    }
}

void FFmpegRemuxer::ReadFromStart()
{
    // A failed seek leaves the input wherever the demuxer's attempt left it,
    // with the packets its probe had read dropped (an AVI asked for a time
    // before its first chunk stands past them). The copy then reads the file
    // from its start, on the file opened again, with the same streams left
    // out. An input that fails to open again (a failing disk, a drive
    // gone) fails the task, as the copy would lose its first pictures.
    std::unique_ptr<InputBytes> bytes;
    int opened = 0;
    int failure = 0;
    AVFormatContext* again = OpenInputAgain(inputPath, inputBytesMaker, bytes, opened, failure);
    if (again == nullptr && failure != 0)
        FailInput("Can't open the input file again to read it from its start", failure);
    if (again == nullptr || again->nb_streams != input->nb_streams) {
        if (again != nullptr)
            avformat_close_input(&again);
        ReportFFmpeg("Can't open the input file again to read it from its start", 0);
        return;
    }
    for (unsigned k = 0; k < input->nb_streams; ++k)
        again->streams[k]->discard = input->streams[k]->discard;
    avformat_close_input(&input);
    input = again;
    inputBytes = std::move(bytes);
}

int FFmpegRemuxer::SeekToKeyFrame(AVFormatContext* context, int64_t& target)
{
    // The demuxer seeks by its index, and AVI indexes decoding times: the
    // key frame found may show after the window's start (its B-frames first),
    // and a key flag may stand on the placeholder after a key frame (packed
    // B-frames, re-muxed by FFmpeg). From such a packet the seek goes back
    // before it. A window from before the file's first key frame (a video
    // stream that starts after time 0, as beside sound) starts from that key
    // frame: where a seek before it fails, or lands on it again.
    constexpr int kAttempts = 8;
    const int64_t start = target;
    const AVStream& stream = *context->streams[seekStream];
    PacketPtr packet = NewPacket();
    int64_t landed = AV_NOPTS_VALUE;  // the last target a seek succeeded for
    int64_t landedAt = AV_NOPTS_VALUE;  // and the first packet found there
    for (int attempt = 0;; ++attempt) {
        const int sought = SeekAtOrBefore(context, seekStream, target);
        if (sought < 0) {
            // No seek succeeded: the caller reads the file from its start.
            if (landed == AV_NOPTS_VALUE)
                return sought;
            target = landed;
            return SeekAtOrBefore(context, seekStream, target);
        }
        if (attempt == kAttempts)
            return sought;
        StreamReader reader(stream, KeepsDecodingTimesOnly(*context));
        PacketPtr first;
        int64_t at = AV_NOPTS_VALUE;
        bool ended = false;
        while (!first && !ended) {
            if (av_read_frame(context, packet.get()) < 0) {
                reader.Finish();
                ended = true;
            } else if (packet->stream_index == seekStream) {
                if (at == AV_NOPTS_VALUE)
                    at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                PacketPtr taken = NewPacket();
                av_packet_move_ref(taken.get(), packet.get());
                reader.Push(std::move(taken));
            }
            av_packet_unref(packet.get());
            first = reader.Pop();
        }
        const bool found = !first || ((first->flags & AV_PKT_FLAG_KEY) != 0 &&
                                      (first->pts == AV_NOPTS_VALUE || first->pts <= start));
        if (found || at == AV_NOPTS_VALUE || (landedAt != AV_NOPTS_VALUE && at >= landedAt)) {
            if (!found && landedAt != AV_NOPTS_VALUE)
                target = landed;
            return SeekAtOrBefore(context, seekStream, target);
        }
        landed = target;
        landedAt = at;
        target = std::min(target, at) - 1;
    }
}

void FFmpegRemuxer::OpenOutput()
{
    // The dump is log output at FFmpeg's info level and nothing else: built
    // only when that level is shown (it formats every stream's codec text
    // and writes each piece on its own).
    if (av_log_get_level() >= AV_LOG_INFO)
        av_dump_format(output, 0, outputPath.c_str(), 1);
    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        ClaimTemporary();
        const int opened = avio_open(&output->pb, tempPath.c_str(), AVIO_FLAG_READ_WRITE);
        if (opened < 0) {
            StoreError(opened);
            ReportFFmpeg(str(boost::format("Could not open output file[avio_open] '%s") % outputPath), 2);
        }
    }
    const int written = avformat_write_header(output, nullptr);
    if (written < 0) {
        StoreError(written);
        ReportFFmpeg("Error occurred when opening output file[avformat_write_header]", 3);
    }
    ReportFFmpeg(str(boost::format("Success create and write header in output file %1%") % outputPath), 0);
}

void FFmpegRemuxer::CopyPackets()
{
    // Per output stream: the last key frame presented at or before the
    // window's start and the packets decoded after it, written when the
    // window begins. The window's first pictures decode from that key frame;
    // its decoding time may lie before the start (B-frames) even when it is
    // shown exactly at the start. Up to kHeldBytesLimit of them are held;
    // past that they are dropped and read from the file again, found by
    // their number among the stream's packets since the seek.
    // Sound and subtitles follow the first picture: their lead-in runs from
    // the packet at or before the video's key frame, so that they start with
    // the output's first picture (AVI keeps no start time for a stream:
    // there every stream starts at 0).
    struct LeadIn {
        std::vector<PacketPtr> held;
        size_t bytes = 0;
        int64_t first = -1;  // the key frame's number; -1 while there is none
        // When the last packet of the lead-in presented by the window's start
        // stops showing.
        int64_t shownUntil = AV_NOPTS_VALUE;
        bool reread = false;
        int64_t packetsRead = 0;  // of the stream since the seek
    };
    std::map<int, LeadIn> leadIns;
    std::map<int, StreamReader> readers;
    const bool restoreTimes = KeepsDecodingTimesOnly(*input);
    for (const auto& [o, stream] : copies)
        readers.emplace(std::piecewise_construct, std::forward_as_tuple(o),
                        std::forward_as_tuple(*input->streams[stream->input], restoreTimes));
    size_t heldBytes = 0;  // held by all streams
    peakHeldBytes = 0;
    const auto release = [&heldBytes](LeadIn& leadIn) {
        heldBytes -= leadIn.bytes;
        leadIn.held.clear();
        leadIn.bytes = 0;
    };
    // Writes a stream's lead-in, packets first to `number` (exclusive).
    const auto flushLeadIn = [&](int o, LeadIn& leadIn, int64_t number) {
        if (leadIn.first >= 0) {
            if (leadIn.reread)
                RereadLeadIn(o, leadIn.first, number);
            else
                for (auto& held : leadIn.held)
                    WritePacket(o, std::move(held));
            // It starts with the packet on screen at the window's start.
            windows[o].entered = true;
            windows[o].recorded = true;
        }
        release(leadIn);
        leadIn.first = -1;
        leadIn.reread = false;
    };
    // The presentation time of the key frame the output's pictures start
    // from, as far as read: what the sound and subtitles start with.
    int64_t firstPictureKey = AV_NOPTS_VALUE;
    // Whether a packet of output stream `o` starts by `time` of the pictures.
    const auto startsBy = [&](int o, const AVPacket& p, int64_t time) {
        const int64_t start = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
        return start != AV_NOPTS_VALUE &&
               av_rescale_q_rnd(start, copies[o]->inBase, copies[primary]->inBase, AV_ROUND_UP) <= time;
    };
    size_t finished = 0;
    const auto route = [&](int o, PacketPtr next) {
        StreamWindow& w = windows[o];
        LeadIn& leadIn = leadIns[o];
        const int64_t number = leadIn.packetsRead++;
        // A packet without a decoding time (the demuxer knows none for the
        // first packets after a seek in some containers) is placed by its
        // presentation time, which is never before it; one with neither
        // keeps the stream's state. Once inside the window a stream stays
        // there: a later packet whose decoding time lies before the start
        // (a guessed time went ahead of it) is still one the window's
        // pictures decode from. Only a known decoding time ends the window.
        const int64_t dts = next->dts != AV_NOPTS_VALUE ? next->dts : next->pts;
        const int64_t pts = next->pts != AV_NOPTS_VALUE ? next->pts : next->dts;
        const bool key = (next->flags & AV_PKT_FLAG_KEY) != 0;
        if (w.state != 2 && dts != AV_NOPTS_VALUE) {
            if (next->dts != AV_NOPTS_VALUE && dts >= w.end && key) {
                w.state = 2;
                ++finished;
            } else if (dts >= w.start) {
                w.state = 1;
                w.entered = true;
            }
        }
        if (w.state == 0) {
            StreamCopy& stream = *copies[o];
            const bool follows = !stream.video && primary >= 0 && o != primary;
            bool restart = key && pts != AV_NOPTS_VALUE && pts <= w.start;
            // Until the pictures' key frame is read (the demuxer may hand on
            // the sound first), sound and subtitles hold all they read.
            if (restart && follows && leadIn.first >= 0)
                restart = firstPictureKey != AV_NOPTS_VALUE && startsBy(o, *next, firstPictureKey);
            if (restart) {
                release(leadIn);
                leadIn.first = number;
                leadIn.shownUntil = AV_NOPTS_VALUE;
                leadIn.reread = false;
                if (o == primary) {
                    firstPictureKey = pts;
                    // What the others hold from before it is not needed.
                    for (auto& [k, other] : leadIns) {
                        size_t drop = 0;
                        while (k != primary && !copies[k]->video && drop + 1 < other.held.size() &&
                               startsBy(k, *other.held[drop + 1], pts))
                            ++drop;
                        for (size_t d = 0; d < drop; ++d) {
                            const size_t size = HeldSize(*other.held[d]);
                            other.bytes -= size;
                            heldBytes -= size;
                        }
                        other.held.erase(other.held.begin(), other.held.begin() + static_cast<std::ptrdiff_t>(drop));
                        other.first += static_cast<int64_t>(drop);
                    }
                }
            }
            if (leadIn.first >= 0 && pts != AV_NOPTS_VALUE && pts <= w.start)
                leadIn.shownUntil = std::max(leadIn.shownUntil,
                                             pts + (next->duration > 0 ? next->duration : stream.frameDuration));
            if (leadIn.first >= 0 && !leadIn.reread) {
                const size_t size = HeldSize(*next);
                if (leadIn.bytes + size <= kHeldBytesLimit) {
                    leadIn.held.push_back(std::move(next));
                    leadIn.bytes += size;
                    heldBytes += size;
                    peakHeldBytes = std::max(peakHeldBytes, heldBytes);
                } else {
                    // Over the limit: read again later.
                    release(leadIn);
                    leadIn.reread = true;
                }
            }
            return;
        }
        // A window that ends before a packet decoded inside it (one shorter
        // than a picture's time on screen) holds the pictures of its lead-in:
        // the one shown across its start among them.
        flushLeadIn(o, leadIn, number);
        if (w.state == 1) {
            if (pts != AV_NOPTS_VALUE && pts < w.end)
                w.recorded = true;
            WritePacket(o, std::move(next));
        }
    };
    int read = 0;
    int sinceCheck = 0;
    for (;;) {
        PacketPtr taken = TakePacket();
        if ((read = av_read_frame(input, taken.get())) < 0) {
            GiveBack(std::move(taken));
            break;
        }
        if (++sinceCheck == kPacketsPerInterruptionCheck) {
            sinceCheck = 0;
            boost::this_thread::interruption_point();
        }
        const int i = taken->stream_index;
        if (i < 0 || static_cast<size_t>(i) >= streamMap.size() || streamMap[i] < 0) {
            GiveBack(std::move(taken));
            continue;
        }
        const int o = streamMap[i];
        StreamReader& reader = readers.at(o);
        reader.Push(std::move(taken));
        while (PacketPtr next = reader.Pop())
            route(o, std::move(next));
        if (finished == windows.size())
            break;
    }
    if (read < 0) {
        if (const int failure = InputFailure(input, read))
            FailInput(str(boost::format("Failed read frame[av_read_frame] of input file '%1%'") % inputPath), failure);
        // The end of a file cut while it was read is no end of the recording:
        // the copy would lack what was cut and end as a success.
        const int64_t size = input->pb != nullptr ? avio_size(input->pb) : -1;
        if (inputSize >= 0 && size >= 0 && size < inputSize) {
            StoreError(AVERROR(ENODATA));
            throw utils::FFmpegException(
                str(boost::format("FFMPEG.The input file '%1%' was cut from %2% to %3% bytes while it was copied") %
                    inputPath % inputSize % size),
                lastError, 0);
        }
        StoreError(read);
        ReportFFmpeg("Failed read frame[av_read_frame]", 0);
        for (auto& [o, reader] : readers) {
            reader.Finish();
            while (PacketPtr next = reader.Pop())
                route(o, std::move(next));
        }
    }
    // The file ended before a window that no packet reached: its last
    // pictures are its pictures while still on screen at its start, and the
    // sound and subtitles go with them.
    for (const bool video : {true, false})
        for (auto& [o, leadIn] : leadIns) {
            const StreamWindow& w = windows[o];
            if (copies[o]->video != video || w.state != 0 || leadIn.first < 0)
                continue;
            const bool shown = !video && primary >= 0 ? windows[primary].entered
                                                      : leadIn.shownUntil != AV_NOPTS_VALUE && leadIn.shownUntil > w.start;
            if (shown)
                flushLeadIn(o, leadIn, leadIn.packetsRead);
        }
    FinishStreams();
    const int trailer = av_write_trailer(output);
    if (trailer < 0) {
        StoreError(trailer);
        ReportFFmpeg("Error writing trailer[av_write_trailer]", 4);
    }
    if (output->pb != nullptr && output->pb->error < 0) {
        StoreError(output->pb->error);
        ReportFFmpeg("Error writing output file", 4);
    }
}

void FFmpegRemuxer::RereadLeadIn(int o, int64_t first, int64_t last)
{
    // A second input on the file, set up and sought as this task's own was,
    // gives the same packets in the same order. Without them the output
    // would lack the window's first pictures: an input that fails to give
    // them (a failing disk, a drive gone) fails the task.
    const std::string failed =
        str(boost::format("Can't read the window's lead-in again from input file '%1%': stream[%2%]") % inputPath %
            copies[o]->input);
    struct InputClose {
        std::unique_ptr<InputBytes> bytes;
        AVFormatContext* context = nullptr;
        ~InputClose()
        {
            if (context != nullptr)
                avformat_close_input(&context);
        }
    } again;
    int opened = 0;
    int failure = 0;
    again.context = OpenInputAgain(inputPath, inputBytesMaker, again.bytes, opened, failure);
    if (again.context == nullptr && failure != 0)
        FailInput(failed, failure);
    const int stream = copies[o]->input;
    bool positioned = again.context != nullptr && again.context->nb_streams == input->nb_streams;
    if (positioned) {
        for (unsigned k = 0; k < input->nb_streams; ++k)
            again.context->streams[k]->discard = input->streams[k]->discard;
        if (seekDone) {
            const int sought = SeekAtOrBefore(again.context, seekStream, seekTarget);
            if (const int failure = InputFailure(again.context, sought < 0 ? sought : 0))
                FailInput(failed, failure);
            positioned = sought >= 0;
        }
    }
    std::unique_ptr<StreamReader> reader;
    if (positioned)
        reader = std::make_unique<StreamReader>(*again.context->streams[stream], KeepsDecodingTimesOnly(*input));
    int64_t number = 0;
    const auto take = [&] {
        while (number < last) {
            PacketPtr next = reader->Pop();
            if (!next)
                break;
            if (number >= first)
                WritePacket(o, std::move(next));
            ++number;
        }
    };
    PacketPtr packet = NewPacket();
    int read = 0;
    int sinceCheck = 0;
    while (positioned && number < last && (read = av_read_frame(again.context, packet.get())) >= 0) {
        if (++sinceCheck == kPacketsPerInterruptionCheck) {
            sinceCheck = 0;
            boost::this_thread::interruption_point();
        }
        if (packet->stream_index == stream) {
            PacketPtr taken = NewPacket();
            av_packet_move_ref(taken.get(), packet.get());
            reader->Push(std::move(taken));
            take();
        }
        av_packet_unref(packet.get());
    }
    if (positioned && number < last && read < 0) {
        if (const int failure = InputFailure(again.context, read))
            FailInput(failed, failure);
        reader->Finish();
        take();
    }
    if (number < last) {
        if (read < 0)
            StoreError(read);
        // The window then starts where the first read stands.
        ReportFFmpeg(str(boost::format("Can't read the window's lead-in again: stream[%1%] packets[%2%]") % stream %
                         (last - number)),
                     0);
    }
}

void FFmpegRemuxer::WritePacket(int o, PacketPtr packet)
{
    StreamCopy& stream = *copies[o];
    if (stream.filter == nullptr) {
        Enqueue(o, std::move(packet));
        return;
    }
    const int sent = av_bsf_send_packet(stream.filter, packet ? packet.get() : nullptr);
    if (sent < 0) {
        StoreError(sent);
        ReportFFmpeg(str(boost::format("Error filtering packet[av_bsf_send_packet], streamIndex[%1%]") % o), 4);
    }
    if (packet)
        GiveBack(std::move(packet));
    for (;;) {
        PacketPtr filtered = TakePacket();
        const int received = av_bsf_receive_packet(stream.filter, filtered.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            GiveBack(std::move(filtered));
            break;
        }
        if (received < 0) {
            StoreError(received);
            ReportFFmpeg(str(boost::format("Error filtering packet[av_bsf_receive_packet], streamIndex[%1%]") % o),
                         4);
        }
        Enqueue(o, std::move(filtered));
    }
}

bool FFmpegRemuxer::IsLeadingPicture(int o, const AVPacket& packet)
{
    StreamCopy& stream = *copies[o];
    const AVCodecParameters& parameters = *output->streams[o]->codecpar;
    const auto size = static_cast<size_t>(std::max(packet.size, 0));
    if (stream.firstKeyPts == AV_NOPTS_VALUE) {
        if ((packet.flags & AV_PKT_FLAG_KEY) != 0)
            stream.firstKeyPts = packet.pts;
        if (parameters.codec_id == AV_CODEC_ID_MPEG4)
            stream.mpeg4.ReadHeaders(packet.data, size);
        return false;
    }
    if (packet.pts >= stream.firstKeyPts)
        return false;
    // Shown before the key frame the output starts from, decoded after it:
    // a leading picture of an open group (H.264, HEVC, MPEG-2). It may need
    // the pictures before that key frame, which the output does not hold,
    // and it shows before the window's start, so it is left out.
    if (parameters.codec_id != AV_CODEC_ID_MPEG4)
        return true;
    // MPEG-4 Part 2: a B-picture. A placeholder of packed B-frames stays:
    // the decoder shows the B-picture packed before it in its place, and
    // would take the next chunk's place without it.
    const Mpeg4Headers::Picture picture = stream.mpeg4.ReadPacket(packet.data, size);
    return picture.count == 1 && picture.coded && picture.type == Mpeg4Headers::PictureType::B;
}

void FFmpegRemuxer::Enqueue(int o, PacketPtr packet)
{
    StreamCopy& stream = *copies[o];
    if (stream.video) {
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = packet->dts;
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = stream.lastPts == AV_NOPTS_VALUE ? 0 : stream.lastPts + stream.frameDuration;
        stream.lastPts = packet->pts;
        if (IsLeadingPicture(o, *packet))
            return;
        stream.unplaced.push(packet->pts);
    }
    stream.queuedBytes += HeldSize(*packet);
    stream.queue.push_back(std::move(packet));
    if (stream.video) {
        while (stream.unplaced.size() > stream.hold)
            Place(o);
    } else {
        stream.ready = stream.queue.size();
    }
    // Other streams wait for the first picture; should one of them run far
    // ahead of it (a video stream with hardly any pictures), the pictures
    // queued by then decide.
    if (!originKnown && o != primary && stream.queuedBytes > kHeldBytesLimit) {
        if (!copies[primary]->unplaced.empty())
            Place(primary);
        else
            SetOrigin(windows[primary].start);
    }
    Emit();
}

void FFmpegRemuxer::Place(int o)
{
    StreamCopy& stream = *copies[o];
    if (stream.delay < 0) {
        // The decoding times lag the presentation times by as many pictures
        // as any picture waits for those shown before it: as the decoder
        // reckons, and as the first pictures show.
        int delay = std::max(output->streams[o]->codecpar->video_delay, 0);
        std::vector<std::pair<int64_t, size_t>> order;
        for (size_t k = 0; k < stream.queue.size(); ++k)
            order.emplace_back(stream.queue[k]->pts, k);
        std::sort(order.begin(), order.end());
        for (size_t rank = 0; rank < order.size(); ++rank)
            delay = std::max(delay, static_cast<int>(order[rank].second) - static_cast<int>(rank));
        delay = std::min(delay, static_cast<int>(PresentationTimes::kLookahead));
        stream.delay = stream.chunkTimes ? 0 : delay;
        // From now on a picture waits only for as many as the stream was seen
        // to reorder, and a few more: the next one shown is then always among
        // those queued, and a picture's payload is still in the processor's
        // caches when the muxer copies it (held for the whole lookahead, the
        // pictures of a high-rate stream are not).
        stream.hold = std::min(static_cast<size_t>(delay) + kExtraHeldPictures, PresentationTimes::kLookahead);
    }
    const int64_t shown = stream.unplaced.top();
    stream.unplaced.pop();
    stream.placed.push_back(shown);
    const int64_t n = stream.placedCount++;
    AVPacket& packet = *stream.queue[stream.ready++];
    if (stream.chunkTimes) {
        // AVI keeps no presentation time: the chunk's time is the one of the
        // picture shown in its place.
        packet.dts = packet.pts = shown;
    } else if (n >= stream.delay) {
        packet.dts = stream.placed[stream.placed.size() - 1 - static_cast<size_t>(stream.delay)];
    } else {
        packet.dts = stream.placed.front() - (stream.delay - n) * stream.frameDuration;
    }
    while (stream.placed.size() > static_cast<size_t>(stream.delay) + 1)
        stream.placed.pop_front();
    if (o == primary && !originKnown)
        SetOrigin(shown);
}

void FFmpegRemuxer::SetOrigin(int64_t time)
{
    originKnown = true;
    const AVRational base = copies[primary]->inBase;
    originMs = av_rescale_q_rnd(time, base, AVRational{1, 1000}, kNearest);
    for (auto& [o, stream] : copies)
        stream->shift = av_rescale_q_rnd(time, base, stream->inBase, kNearest);
}

bool FFmpegRemuxer::StartsAtOrigin(const StreamCopy& stream, AVPacket& packet) const
{
    // Sound and subtitles begin no earlier than the first picture: a time
    // before it would move the output's time 0 (muxers make times
    // non-negative) or have no place at all (AVI starts every stream at 0).
    // A subtitle shown across that time is cut to it; what ends by then is
    // left out.
    const int64_t start = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (primary < 0 || start == AV_NOPTS_VALUE || start >= stream.shift)
        return true;
    const int64_t cut = stream.shift - start;
    if (stream.subtitle && packet.duration > cut) {
        packet.duration -= cut;
        packet.pts = packet.dts = stream.shift;
        return true;
    }
    return false;
}

void FFmpegRemuxer::Emit()
{
    if (!originKnown)
        return;
    for (auto& [o, stream] : copies) {
        while (stream->ready > 0) {
            PacketPtr packet = std::move(stream->queue.front());
            stream->queue.pop_front();
            --stream->ready;
            stream->queuedBytes -= HeldSize(*packet);
            if (stream->video || StartsAtOrigin(*stream, *packet))
                Write(o, *packet);
            GiveBack(std::move(packet));
        }
    }
}

PacketPtr FFmpegRemuxer::TakePacket()
{
    if (sparePackets.empty())
        return NewPacket();
    PacketPtr packet = std::move(sparePackets.back());
    sparePackets.pop_back();
    return packet;
}

void FFmpegRemuxer::GiveBack(PacketPtr packet)
{
    // As many as a copy has on its way at once (the pictures waiting for
    // their times, the sound beside them); the rest are freed.
    constexpr size_t kMostSpare = 64;
    if (sparePackets.size() >= kMostSpare)
        return;
    av_packet_unref(packet.get());
    sparePackets.push_back(std::move(packet));
}

void FFmpegRemuxer::FinishStreams()
{
    for (auto& [o, stream] : copies)
        if (stream->filter != nullptr)
            WritePacket(o, nullptr);
    for (auto& [o, stream] : copies)
        while (!stream->unplaced.empty())
            Place(o);
    if (!originKnown)
        SetOrigin(windows[primary].start);
    Emit();
}

void FFmpegRemuxer::Write(int o, AVPacket& packet)
{
    const StreamCopy& stream = *copies[o];
    const AVRational inBase = stream.inBase;
    const AVStream* s = output->streams[o];
    packet.stream_index = o;
    const int64_t d = stream.shift;
    if (packet.pts != AV_NOPTS_VALUE)
        packet.pts = av_rescale_q_rnd(packet.pts - d, inBase, s->time_base, kNearest);
    if (packet.dts != AV_NOPTS_VALUE)
        packet.dts = av_rescale_q_rnd(packet.dts - d, inBase, s->time_base, kNearest);
    packet.duration = av_rescale_q(packet.duration, inBase, s->time_base);
    packet.pos = -1;
    KeepDecodingOrder(packet, windows[o].lastDts, (output->oformat->flags & AVFMT_TS_NONSTRICT) == 0);
    const int written = av_interleaved_write_frame(output, &packet);
    if (written < 0) {
        StoreError(written);
        ReportFFmpeg(str(boost::format("Error muxing packet[av_interleaved_write_frame], streamIndex[%1%])") % o), 4);
    }
}

}  // namespace Storage
