#pragma once
// Media-file export: one new media file per task holding the chosen
// channels' streams for the task's window, copied packet by packet without
// decoding. FFmpegExport is the engine; FFmpegRemuxer does the FFmpeg work.
// Like a stream copy by FFmpeg, a window's streams start at their last key
// frame shown at or before its start, and end at the first key frame decoded
// at or after its end. The packets from that key frame to the start are held
// in memory up to a limit per stream; a longer lead-in (a stream with rare
// key frames) is read from the file again when the window begins. A
// placeholder chunk of packed MPEG-4 B-frames neither starts a lead-in nor
// keeps a key flag in the output.
//
// Each task opens an input of its own on the file that holds its window, so
// the export never touches the format context that playback reads on its
// pin thread. The output is written under a temporary name and renamed in
// when the task succeeds; a failed or cancelled task leaves no file.

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "export/BasePlayerExport.h"

struct AVDictionary;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace filters {
class IVideoSource;
class VideoSource;
}  // namespace filters

namespace Storage {

struct ExportWindow {
    int64_t startMs = 0;  // media positions in ms
    int64_t endMs = 0;
    std::deque<int> streamIndexes;         // video and subtitle streams to copy
    std::deque<std::string> streamTitles;  // audio streams with these titles are copied
};

struct StreamWindow {
    int64_t start = 0;  // in the input stream's time base
    int64_t end = 0;
    int32_t state = 0;  // 0 before the window, 1 inside, 2 finished
    // The last decoding time written, in the output stream's time base; the
    // least value (FFmpeg's "no time") before the first.
    int64_t lastDts = std::numeric_limits<int64_t>::min();
};

class FFmpegRemuxer : public boost::signals2::signal<void(double, const Storage::ExportTask&)> {
public:
    FFmpegRemuxer() = default;
    ~FFmpegRemuxer();
    FFmpegRemuxer(const FFmpegRemuxer&) = delete;
    FFmpegRemuxer& operator=(const FFmpegRemuxer&) = delete;

    // Opens the input of the next task (closing the previous one); false
    // when the file does not open.
    bool OpenInput(const std::string& path);
    void CloseInput();
    AVFormatContext* Input() const { return input; }

    // The stream copy of one task; throws utils::FFmpegException (stage 1
    // to 4) or boost::thread_interrupted, after removing the partial output.
    void Remux(const Storage::ExportTask& task, const ExportWindow& window, const std::string& path);

    // Packet bytes a stream may hold while it waits for its window to begin
    // (from the key frame its first pictures decode from); a longer lead-in
    // is read from the file a second time.
    static constexpr size_t kHeldBytesLimit = size_t{4} << 20;
    // The most packet bytes the last Remux held in memory at once while it
    // waited for a window to begin.
    size_t PeakHeldBytes() const { return peakHeldBytes; }

    static std::string GetMetadata(AVDictionary* dictionary, const std::string& key);
    static void SetMetadata(AVDictionary** dictionary, const std::string& key, const std::string& value);

private:
    void CreateOutput(const std::string& path);
    void CreateStreams(const ExportWindow& window);
    // Seeks `context` to the key frame at or before `target` of the seek
    // stream, moving the target back past key flags nothing decodes from;
    // false when the demuxer finds nothing.
    bool SeekToKeyFrame(AVFormatContext* context, int64_t& target);
    void OpenOutput();
    void CopyPackets();
    void WritePacket(AVPacket* packet);
    // Reads the input file again from this task's seek and writes packets
    // first to last (exclusive) of input stream `stream`, counted from the
    // seek as the copy counts them.
    void RereadLeadIn(int stream, int64_t first, int64_t last);
    void StoreError(int error);
    // Logs the message (stage 0) or throws it with the stage.
    void ReportFFmpeg(const std::string& message, int stage);
    void FreeOutput();

    std::string outputPath;
    std::string tempPath;
    std::string inputPath;
    AVFormatContext* input = nullptr;
    // The task's seek of the input: the stream and position, and whether it
    // succeeded (a failed one leaves the input where it was opened).
    int seekStream = -1;
    int64_t seekTarget = 0;
    bool seekDone = false;
    AVFormatContext* output = nullptr;
    std::deque<int> streamMap;
    std::map<int, StreamWindow> windows;
    std::string lastErrorText;
    int32_t lastError = 0;
    size_t peakHeldBytes = 0;
};

class FFmpegExport : public BasePlayerExport {
public:
    // Keeps the media-file sources (others are ignored); all play one file.
    explicit FFmpegExport(const std::vector<boost::shared_ptr<filters::IVideoSource>>& sources);
    ~FFmpegExport() override;

    // The output name of a task: prefix, blank, start time
    // "%Y-%m-%d %H-%M-%S_%f", point, container.
    static std::string OutputFileName(const Storage::ExportTask& task, const boost::filesystem::path& destination);

protected:
    void ExportTask(const Storage::ExportTask& task, const boost::filesystem::path& destination) override;
    // The message itself is the reason.
    void ReportError(int kind, int code, playback::ResultCodeKind codeKind, const char* message) override;

private:
    void SelectStreams(const Storage::ExportTask& task, const std::string& inputPath, ExportWindow& window);

    boost::shared_ptr<FFmpegRemuxer> m_remuxer;
    std::vector<boost::shared_ptr<filters::VideoSource>> m_sources;
};

}  // namespace Storage
