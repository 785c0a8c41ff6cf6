#pragma once
// The stream copy of a media-file export: FFmpegRemuxer copies the chosen
// streams of one input file for a window into a new media file, packet by
// packet without decoding.
// Like a stream copy by FFmpeg, a window's streams start at their last key
// frame shown at or before its start, and end at the first key frame decoded
// at or after its end. The packets from that key frame to the start are held
// in memory up to a limit per stream; a longer lead-in (a stream with rare
// key frames) is read from the file again when the window begins.
//
// The output's time 0 is its first picture (the earliest shown of the video
// stream the copy starts from), and the output is named by that picture's
// time, so that a player placing the file by its name shows each picture at
// the time it was recorded; sound and subtitles start with it (AVI starts
// every stream at 0). Times are carried across containers: from AVI,
// which keeps decoding times only, presentation times are restored from the
// pictures' order; into AVI, a video stream gets the time base of its frame
// rate and each chunk the time of the picture shown in its place. Packets
// change form where the output container needs it (H.264 and HEVC in Annex B
// form for AVI; packed MPEG-4 B-frames unpacked for any other container),
// and a placeholder chunk of packed B-frames keeps no key flag.
//
// Each task opens an input of its own on the file that holds its window, so
// the export never touches the format context that playback reads on its
// pin thread. The output is written under a temporary of the task's own
// (ExportTemporaries, created exclusively), flushed to the disk and renamed in
// when the task succeeds; a failed or cancelled task leaves no file.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "export/ExportFiles.h"
#include "export/ExportTask.h"
#include "export/FFmpegPacket.h"

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace Storage {

struct ExportWindow {
    int64_t startMs = 0;  // media positions in ms
    int64_t endMs = 0;
    std::deque<int> streamIndexes;         // video, subtitle and sound streams to copy
    std::deque<std::string> streamTitles;  // audio streams with these titles are copied
};

struct StreamWindow {
    int64_t start = 0;  // in the input stream's time base
    int64_t end = 0;
    int32_t state = 0;  // 0 before the window, 1 inside, 2 finished
    bool entered = false;  // a packet of the window was read
    // A packet shown in the window was written: one shown before its end
    // (the picture on screen at its start among them). A stream whose
    // first packets show only after the window has entered it without
    // having recorded anything in it.
    bool recorded = false;
    // The last decoding time written, in the output stream's time base; the
    // least value (FFmpeg's "no time") before the first.
    int64_t lastDts = std::numeric_limits<int64_t>::min();
};

// Thrown by Remux for a window its input recorded nothing in (no picture
// shown before its end): the export's "No video" (the last export error is
// set to kExportCodeNoFiles), which a task over several files passes over
// for one of them.
class NothingRecorded : public std::runtime_error {
public:
    NothingRecorded();
};

// Where an input's bytes come from when FFmpeg does not read the file itself
// (tests give inputs whose reads fail part way). It owns its I/O context,
// which must outlive the input it is given to; the remuxer releases it after
// that input.
class InputBytes {
public:
    virtual ~InputBytes() = default;
    virtual AVIOContext* Io() = 0;
};
// Made for each input the remuxer opens on `path`: a task's, and a second
// reading of its lead-in.
using InputBytesMaker = std::function<std::unique_ptr<InputBytes>(const std::string& path)>;

class FFmpegRemuxer : public boost::signals2::signal<void(double, const Storage::ExportTask&)> {
public:
    FFmpegRemuxer();
    ~FFmpegRemuxer();
    FFmpegRemuxer(const FFmpegRemuxer&) = delete;
    FFmpegRemuxer& operator=(const FFmpegRemuxer&) = delete;

    // Opens the input of the next task (closing the previous one); false
    // when the file does not open. A copy that reaches the input's end
    // after the file became shorter than it was here (a recorder freeing
    // space cut it) fails; a file still growing is copied as far as read.
    bool OpenInput(const std::string& path);
    void CloseInput();
    // The inputs opened from now on read their bytes through `maker`; an
    // empty one lets FFmpeg read the file.
    void SetInputBytes(InputBytesMaker maker) { inputBytesMaker = std::move(maker); }
    AVFormatContext* Input() const { return input; }

    // The name of the output given the media position (ms) of its time 0.
    using OutputNamer = std::function<std::string(int64_t originMs)>;

    // The stream copy of one task; throws utils::FFmpegException (stage 1
    // to 4, or 0 for a failing read of the input: a system error, as EIO of
    // a failing disk), NothingRecorded, std::runtime_error with the last
    // export error 112 when the output's disk is full, boost::filesystem::filesystem_error,
    // or boost::thread_interrupted, after removing the partial output.
    // The output is written under a temporary name beside the one the
    // window's start gives, and named once its time 0 is known: by that
    // name, or when something is there already by the first free one with
    // " 1", " 2", ... before its extension; nothing is ever replaced.
    // Returns the name given.
    std::string Remux(const Storage::ExportTask& task, const ExportWindow& window, const OutputNamer& name);
    std::string Remux(const Storage::ExportTask& task, const ExportWindow& window, const std::string& path);
    // The media position (ms) of the last output's time 0: its first
    // picture, or the window's start when it has no video.
    int64_t OriginMs() const { return originMs; }

    // Bytes of packets a stream may hold while it waits for its window to
    // begin (from the key frame its first pictures decode from), each packet
    // counted with its payload and what the packet itself takes; a longer
    // lead-in is read from the file a second time.
    static constexpr size_t kHeldBytesLimit = size_t{4} << 20;
    // The most bytes of packets (counted as above) the last Remux held in
    // memory at once while it waited for a window to begin.
    size_t PeakHeldBytes() const { return peakHeldBytes; }

    static std::string GetMetadata(AVDictionary* dictionary, const std::string& key);
    static void SetMetadata(AVDictionary** dictionary, const std::string& key, const std::string& value);

private:
    struct StreamCopy;

    void CreateOutput(const std::string& path);
    void CreateStreams(const ExportWindow& window);
    // Seeks `context` to the key frame at or before `target` of the seek
    // stream, moving the target back past key frames the window cannot
    // start from; the result of the last seek (negative: FFmpeg's error).
    int SeekToKeyFrame(AVFormatContext* context, int64_t& target);
    // Opens the input file again, standing at its start.
    void ReadFromStart();
    void OpenOutput();
    void CopyPackets();
    // Takes a packet of output stream `o` (still in its input stream's
    // times) for the output: through the stream's bitstream filter, then
    // queued until its output times and the output's time 0 are known.
    void WritePacket(int o, PacketPtr packet);
    void Enqueue(int o, PacketPtr packet);
    // Whether a video packet is a picture that shows before the first key
    // frame of its stream, decodes after it and is left out.
    bool IsLeadingPicture(int o, const AVPacket& packet);
    // Gives the next queued picture of a video stream its decoding time.
    void Place(int o);
    void SetOrigin(int64_t origin);
    // Whether a sound or subtitle packet is written: one that begins before
    // the output's time 0 is cut to it or left out.
    bool StartsAtOrigin(const StreamCopy& stream, AVPacket& packet) const;
    // Writes every queued packet whose times are known, once the output's
    // time 0 is.
    void Emit();
    void Write(int o, AVPacket& packet);
    void FinishStreams();
    // An empty packet, one given back when there is one: a copy passes
    // thousands of packets, and allocating each anew costs the allocator
    // more than the copy's own work on it.
    PacketPtr TakePacket();
    void GiveBack(PacketPtr packet);
    // Reads the input file again from this task's seek and writes packets
    // first to last (exclusive) of output stream `o`, counted from the seek
    // as the copy counts them.
    void RereadLeadIn(int o, int64_t first, int64_t last);
    void StoreError(int error);
    // Logs the message (stage 0) or throws it with the stage; a full disk
    // of the output throws as the export's "No space".
    void ReportFFmpeg(const std::string& message, int stage);
    // Throws the message with `error`, a failure of the input's reading.
    [[noreturn]] void FailInput(const std::string& message, int error);
    // Creates this task's own temporary for the output (stage 2 when it
    // cannot be made).
    void ClaimTemporary();
    // Closes the finished output and flushes it to the disk; throws as a
    // write of it does (a full disk as "No space") when it is not whole.
    void CloseOutput();
    // Frees the output without looking at its file (after a failure).
    void FreeOutput();

    std::string outputPath;
    std::string tempPath;
    ExportTemporaries temporaries;  // of the current task
    std::string inputPath;
    // The input file's size when it was opened; -1 when its I/O cannot tell.
    int64_t inputSize = -1;
    InputBytesMaker inputBytesMaker;
    std::unique_ptr<InputBytes> inputBytes;  // of `input`, when made
    AVFormatContext* input = nullptr;
    // The task's seek of the input: the stream and position, and whether it
    // succeeded (a failed one leaves the input where it was opened).
    int seekStream = -1;
    int64_t seekTarget = 0;
    bool seekDone = false;
    AVFormatContext* output = nullptr;
    std::deque<int> streamMap;
    std::map<int, StreamWindow> windows;
    std::map<int, std::unique_ptr<StreamCopy>> copies;  // by output stream
    // The output stream whose first picture is the output's time 0 (the
    // seek stream when it is video), -1 for none; whether that time is
    // known, and its media position.
    int primary = -1;
    bool originKnown = false;
    int64_t originMs = 0;
    std::string lastErrorText;
    int32_t lastError = 0;
    size_t peakHeldBytes = 0;
    std::vector<PacketPtr> sparePackets;
};

}  // namespace Storage
