#include "export/FFmpegExport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include "base/Log.h"
#include "base/StringConv.h"
#include "export/ExportErrors.h"
#include "export/FFmpegException.h"
#include "media/MediaFileVideoSource.h"
#include "media/TimeConversion.h"

namespace Storage {

namespace bfs = boost::filesystem;
namespace pt = boost::posix_time;

namespace {

const pt::ptime kUnixEpoch(boost::gregorian::date(1970, 1, 1));

int64_t UnixMs(const pt::ptime& time)
{
    return time.is_special() ? 0 : (time - kUnixEpoch).total_microseconds() / 1000;
}

// The parts of an archive window [fromMs, toMs) that a channel recorded, each
// with the one record that plays it, in the channel's record order. A seek
// opens the last record starting by its time, so a record plays from its
// start until its span ends or a later record starts: files of a channel
// that overlap are cut where the later one begins, and every instant of the
// window belongs to one record at most.
struct RecordedPart {
    std::string channel;
    const MediaFileRecord* record = nullptr;
    int64_t fromMs = 0;
    int64_t toMs = 0;
};

std::vector<RecordedPart> FindRecordedParts(const filters::VideoSource& source, const std::string& channel,
                                            int64_t fromMs, int64_t toMs)
{
    std::vector<RecordedPart> parts;
    const auto& records = source.GetRecords();
    for (size_t i = 0; i < records.size(); ++i) {
        const MediaFileRecord& record = records[i];
        int64_t end = record.start + record.length;
        bool replaced = false;  // a later record starts at the same time
        for (size_t j = 0; j < records.size(); ++j) {
            if (records[j].start > record.start)
                end = std::min(end, records[j].start);
            else if (j > i && records[j].start == record.start)
                replaced = true;
        }
        const int64_t begin = std::max(fromMs, record.start);
        end = std::min(toMs, end);
        if (!replaced && begin < end)
            parts.push_back({channel, &record, begin, end});
    }
    return parts;
}

// What one output of a task copies: the window's parts that lie in one input
// file, as a window of that file, and the record of each channel there.
struct FileWindow {
    std::string path;
    const utils::TimeConverter* converter = nullptr;  // the file's, shared by its records
    int64_t fromMs = 0;  // archive ms
    int64_t toMs = 0;
    int64_t startMs = 0;  // positions in the file
    int64_t endMs = 0;
    std::map<std::string, const MediaFileRecord*> records;  // by channel id
};

// The file windows of the parts, in the order their files are first met
// going through the window's time.
std::vector<FileWindow> GroupByFile(std::vector<RecordedPart> parts)
{
    std::stable_sort(parts.begin(), parts.end(),
                     [](const RecordedPart& a, const RecordedPart& b) { return a.fromMs < b.fromMs; });
    std::vector<FileWindow> files;
    for (const RecordedPart& part : parts) {
        auto file = std::find_if(files.begin(), files.end(),
                                 [&](const FileWindow& f) { return f.path == part.record->path; });
        if (file == files.end()) {
            files.push_back({part.record->path, &part.record->converter, part.fromMs, part.toMs, 0, 0, {}});
            file = files.end() - 1;
        }
        file->fromMs = std::min(file->fromMs, part.fromMs);
        file->records.emplace(part.channel, part.record);
        if (part.toMs >= file->toMs) {
            file->toMs = part.toMs;
            // A window running to the end of its record ends where the
            // record's material does (the position of its last millisecond
            // is one short).
            const auto& archive = part.record->converter.GetArchivePeriods();
            const auto& continuous = part.record->converter.GetContinuousPeriods();
            const int64_t recordEnd = part.record->start + part.record->length;
            file->endMs = part.toMs < recordEnd ? utils::MapTimeBetweenIntervals(part.toMs, archive, continuous, 1)
                                                : utils::MapTimeBetweenIntervals(recordEnd, archive, continuous, 0);
        }
    }
    for (FileWindow& file : files)
        file.startMs = utils::MapTimeBetweenIntervals(file.fromMs, file.converter->GetArchivePeriods(),
                                                      file.converter->GetContinuousPeriods(), 1);
    return files;
}

// Whether a container (by its name, as the output's extension) holds a
// sound of `codec` well enough to copy it unasked. AVI holds only the codecs
// it has a tag for, and Vorbis badly: FFmpeg's muxer writes it one chunk per
// sample, many times the sound's size, and players of AVI rarely take it.
// A container FFmpeg cannot tell about is trusted, as the copy itself then
// decides.
bool HoldsSoundWell(const std::string& container, AVCodecID codec)
{
    const AVOutputFormat* format = av_guess_format(nullptr, ("output." + container).c_str(), nullptr);
    if (format == nullptr)
        return true;
    if (std::strcmp(format->name, "avi") == 0) {
        unsigned tag = 0;
        return codec != AV_CODEC_ID_VORBIS && format->codec_tag != nullptr &&
               av_codec_get_tag2(format->codec_tag, codec, &tag) != 0;
    }
    return avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 0;
}

}  // namespace

FFmpegExport::FFmpegExport(const std::vector<boost::shared_ptr<filters::IVideoSource>>& sources)
{
    for (const auto& source : sources)
        if (auto media = boost::dynamic_pointer_cast<filters::VideoSource>(source))
            m_sources.push_back(media);
}

FFmpegExport::~FFmpegExport() = default;

std::string FFmpegExport::OutputFileName(const Storage::ExportTask& task, const bfs::path& destination)
{
    if (!bfs::exists(destination)) {
        getDefaultDebugInstance()->Message("Create output directory for AVI_EXPORT: %s", destination.c_str());
        bfs::create_directories(destination);
    }
    // A player reads the time in a media file's name as the local time of
    // this computer (and places the file by it), so the name gives the
    // task's start, a UTC time, in the local time of that instant.
    const pt::ptime local = utils::ShiftPtime(task.FromTime, 0);
    std::string time;
    if (local.is_special()) {
        std::ostringstream text;
        text << local;
        time = text.str();
    } else {
        // "%Y-%m-%d %H-%M-%S_%f" as boost's time facet writes it (the
        // fraction in all its digits), without building a locale for it.
        const pt::time_duration day = local.time_of_day();
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d_%0*lld", static_cast<int>(local.date().year()),
                      static_cast<int>(local.date().month()), static_cast<int>(local.date().day()),
                      static_cast<int>(day.hours()), static_cast<int>(day.minutes()), static_cast<int>(day.seconds()),
                      static_cast<int>(pt::time_duration::num_fractional_digits()),
                      static_cast<long long>(day.fractional_seconds()));
        time = text;
    }
    return (destination / (task.PrefixFileName + " " + time + "." + task.OutputContainer)).string();
}

void FFmpegExport::SelectStreams(const Storage::ExportTask& task,
                                 const std::map<std::string, const MediaFileRecord*>& records, ExportWindow& window)
{
    AVFormatContext* input = m_remuxer->Input();
    for (const std::string& id : task.ChannelIds) {
        const auto found = records.find(id);
        if (found == records.end())
            continue;
        const MediaFileRecord* record = found->second;
        // The channel's streams in this task's own input, chosen as the
        // source chooses them.
        int video = -1;
        if (record->videoStreamTitle.empty()) {
            video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        } else {
            for (unsigned i = 0; i < input->nb_streams && video < 0; ++i)
                if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                    FFmpegRemuxer::GetMetadata(input->streams[i]->metadata, "title") == record->videoStreamTitle)
                    video = static_cast<int>(i);
        }
        if (video >= 0)
            window.streamIndexes.push_back(video);
        if (task.OutputContainer != "avi") {
            for (const std::string& title : record->textStreams) {
                for (unsigned i = 0; i < input->nb_streams; ++i) {
                    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
                        FFmpegRemuxer::GetMetadata(input->streams[i]->metadata, "title") == title) {
                        window.streamIndexes.push_back(static_cast<int>(i));
                        break;
                    }
                }
            }
        }
        if (!record->audioStreamTitle.empty()) {
            window.streamTitles.push_back(record->audioStreamTitle);
        } else if (record->hasAudio) {
            // A record that names no sound stream plays the file's best one,
            // as the audio player opens it. Nobody chose it: the video goes
            // without it where the output cannot hold it well.
            const AVCodec* decoder = nullptr;
            const int sound = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
            if (sound >= 0) {
                const AVCodecID codec = input->streams[sound]->codecpar->codec_id;
                if (HoldsSoundWell(task.OutputContainer, codec)) {
                    window.streamIndexes.push_back(sound);
                } else {
                    getDefaultDebugInstance()->Message(
                        "Sound stream[%d] (%s) is left out: the %s container cannot hold it well", sound,
                        avcodec_get_name(codec), task.OutputContainer.c_str());
                }
            }
        }
    }
}

void FFmpegExport::ExportTask(const Storage::ExportTask& task, const bfs::path& destination)
{
    ResetProgress();
    if (!m_remuxer) {
        m_remuxer.reset(new FFmpegRemuxer);
        m_remuxer->SetInputBytes(m_inputBytes);
        m_remuxer->connect(
            [this](double step, const Storage::ExportTask& t) { AddProgressStep(step * m_stepShare, t); });
    }
    // Only what was recorded in the window is exported, each channel's part
    // from the record that plays it: a window before, between or after a
    // channel's records has nothing of it to export.
    std::vector<RecordedPart> parts;
    bool played = false;
    for (const std::string& id : task.ChannelIds) {
        const std::wstring wide = StringToWString(id);
        const auto source = std::find_if(m_sources.begin(), m_sources.end(),
                                         [&](const auto& s) { return s->GetId() == wide; });
        if (source == m_sources.end())
            continue;
        played = true;
        std::vector<RecordedPart> found =
            FindRecordedParts(**source, id, UnixMs(task.FromTime), UnixMs(task.ToTime));
        parts.insert(parts.end(), found.begin(), found.end());
    }
    // A task none of whose channels is played gets an output without
    // streams over the first source's window, which the muxer refuses.
    if (!played && !m_sources.empty()) {
        parts = FindRecordedParts(*m_sources.front(), std::string(), UnixMs(task.FromTime), UnixMs(task.ToTime));
        if (parts.size() > 1)
            parts.resize(1);
    }
    // One input is copied into one output: a window that lies in several
    // files gives one output for each, in time order.
    std::vector<FileWindow> files = GroupByFile(std::move(parts));
    if (!played)
        for (FileWindow& file : files)
            file.records.clear();
    if (files.empty()) {
        SetLastExportError(kExportCodeNoFiles);
        throw std::runtime_error("No video recorded in the export window");
    }
    // The outputs share the task's progress after its first 6 percent; a
    // task that fails leaves none of them.
    m_stepShare = 1.0 / static_cast<double>(files.size());
    std::vector<std::string> written;
    struct InputCloser {
        FFmpegRemuxer& remuxer;
        ~InputCloser() { remuxer.CloseInput(); }
    } closeInput{*m_remuxer};
    try {
        for (size_t n = 0; n < files.size(); ++n) {
            const FileWindow& file = files[n];
            if (!m_remuxer->OpenInput(file.path))
                throw utils::FFmpegException("FFMPEG.Could not open input file: " + file.path, AVERROR(ENOENT), 1);
            ExportWindow window;
            window.startMs = file.startMs;
            window.endMs = file.endMs;
            SelectStreams(task, file.records, window);
            if (n == 0)
                SetProgress(6, task);
            // Each output is named by the recorded time of its first picture
            // (the window's start, or the key frame before it that the
            // window's first pictures decode from): a player places the file
            // by its name, and so shows each picture at the time it was
            // recorded. An output whose name is taken (by an earlier one of
            // the task whose first picture has the same time, or a file
            // already there) takes a number after it, as snapshots do.
            try {
                written.push_back(m_remuxer->Remux(task, window, [&](int64_t originMs) {
                    const int64_t archiveMs = utils::MapTimeBetweenIntervals(
                        originMs, file.converter->GetContinuousPeriods(), file.converter->GetArchivePeriods(), 0);
                    Storage::ExportTask named = task;
                    named.FromTime = kUnixEpoch + pt::milliseconds(archiveMs);
                    return OutputFileName(named, destination);
                }));
            } catch (const NothingRecorded&) {
                // The file's part of the window holds no picture (its video
                // starts later, or it was cut short): the other files' parts
                // still make the task; with none it has nothing to export.
                if (n + 1 == files.size() && written.empty())
                    throw;
                SetLastExportError(0);
                getDefaultDebugInstance()->Message("Nothing recorded in the export window in file %s",
                                                   file.path.c_str());
            }
        }
        // The steps of a file passed over are not all made.
        SetProgress(100, task);
    } catch (...) {
        boost::system::error_code ec;
        for (const std::string& path : written)
            bfs::remove(path, ec);
        throw;
    }
}

void FFmpegExport::ReportError(int kind, int code, playback::ResultCodeKind codeKind, const char* message)
{
    ExportError error;
    error.kind = kind;
    error.code = code;
    error.codeKind = codeKind;
    error.reason = message != nullptr ? message : "";
    Completed(*this, error);
}

}  // namespace Storage
