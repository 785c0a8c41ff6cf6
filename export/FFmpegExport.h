#pragma once
// Media-file export: one new media file per task holding the chosen
// channels' streams for the task's window, copied packet by packet without
// decoding. FFmpegExport is the engine; FFmpegRemuxer does the FFmpeg work.
// See FFmpegRemuxer.h for how the copy treats times and packets.
//
// Each task opens an input of its own on the file that holds its window, so
// the export never touches the format context that playback reads on its
// pin thread. The output is written under a temporary name and renamed in
// when the task succeeds; a failed or cancelled task leaves no file.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "export/BasePlayerExport.h"
#include "export/FFmpegRemuxer.h"

struct AVFormatContext;

struct MediaFileRecord;

namespace filters {
class IVideoSource;
class VideoSource;
}  // namespace filters

namespace Storage {

class FFmpegExport : public BasePlayerExport {
public:
    // Keeps the media-file sources (others are ignored). A channel's records
    // may lie in several files, and channels in different files: a task
    // writes one output for each file its window meets.
    explicit FFmpegExport(const std::vector<boost::shared_ptr<filters::IVideoSource>>& sources);
    ~FFmpegExport() override;

    // The output name of a task: prefix, blank, the start time (UTC, as
    // tasks carry it) in this computer's local time as
    // "%Y-%m-%d %H-%M-%S_%f", point, container.
    static std::string OutputFileName(const Storage::ExportTask& task, const boost::filesystem::path& destination);

    // For the remuxer's inputs (see FFmpegRemuxer::SetInputBytes); before Start.
    void SetInputBytes(InputBytesMaker maker) { m_inputBytes = std::move(maker); }

protected:
    void ExportTask(const Storage::ExportTask& task, const boost::filesystem::path& destination) override;
    // The message itself is the reason.
    void ReportError(int kind, int code, playback::ResultCodeKind codeKind, const char* message) override;

private:
    // The streams of the task's channels in the remuxer's input, each
    // channel's as its record in that file (`records`, by channel id) has
    // them; channels without a record there have none.
    void SelectStreams(const Storage::ExportTask& task, const std::map<std::string, const MediaFileRecord*>& records,
                       ExportWindow& window);

    boost::shared_ptr<FFmpegRemuxer> m_remuxer;
    InputBytesMaker m_inputBytes;
    std::vector<boost::shared_ptr<filters::VideoSource>> m_sources;
    // The share of the task's progress steps that the current output makes.
    double m_stepShare = 1;
};

}  // namespace Storage
