/*
 * Turns the configured source paths and mode into playable video sources: Setup decides whether
 * the paths open as an archive file system or are played as plain media files, and GetVideoSources
 * then either makes one archive source per chosen channel or, with no file system, runs
 * findVideoChannels, which collects media files (AddMediaFile), reads their records, groups them
 * by channel and opens one filters::VideoSource per channel (BuildVideoSources). Each media file
 * gets a signature check by an external checker program, and each record gets the subtitle files
 * found beside it (FindExternalSubtitles). The built sources are cached until the next Setup. When
 * nothing plays, DescribeNoVideo and DescribeEmptySource explain why from what the file system
 * reports.
 */
#include "media/SourceConfiguration.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <boost/algorithm/string/split.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include "FSImplementation/VindaraFileSystemFactory.h"
#include "base/Log.h"
#include "base/ModuleDir.h"
#include "media/DecompressedVideoSource.h"
#include "config/QApplicationSettings.h"
#include "media/MediaFileVideoSource.h"
#include "media/Subtitles.h"
#include "platform/TextCodec.h"

// Passed to posix_spawn so the checker inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;

QorLog::CDebug* Log()
{
    return getDefaultDebugInstance();
}

// The checker's shared secret.
const char kCheckerSecret[] = "QUILTFERNMOSSGLADEBRIDGE";

// Runs the checker with its output discarded; true when it exits with 0
// within the limit. One still running then is killed.
bool RunChecker(const std::vector<std::string>& args, int timeoutMs)
{
    // The argv pointers borrow the strings in args, which outlive the call; the list ends with a
    // null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin, stdout and stderr go to /dev/null, so its output is dropped and it cannot
    // block waiting for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a path to the executable; a nonzero
    // return means the child never started.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // Polls without blocking so the deadline can be checked; with timeoutMs 2000 and a 5 ms
        // sleep that is at most about 400 polls.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // An interrupted wait just polls again; any other wait error counts as failure.
        if (done < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            // After the kill, a blocking wait (retried on EINTR) reaps the child so no zombie
            // process is left.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Everything before the last '.' of the file name (all of it without one).
std::string CompleteBaseName(const fs::path& path)
{
    // For example "clip.part1.mp4" gives "clip.part1"; a leading dot, as in ".srt", gives an empty
    // name.
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Records with no archive periods count as starting at 0, so they sort first.
int64_t FirstStart(const MediaFileRecord& record)
{
    const auto& periods = record.converter.GetArchivePeriods();
    return periods.empty() ? 0 : periods.front().start;
}

// Used with stable_sort, so records with equal starts keep the order they were read in.
bool CompareRecordsByStart(const MediaFileRecord& a, const MediaFileRecord& b)
{
    return FirstStart(a) < FirstStart(b);
}

}  // namespace

int ClassifySourceFile(const QFileInfo& file)
{
    return ClassifySourcePath(QFile::encodeName(file.filePath()).toStdString());
}

int ClassifySourcePath(const std::string& path)
{
    std::error_code error;
    // The error_code form keeps is_regular_file from throwing; missing paths, folders and anything
    // unreadable all classify as OTHER.
    if (path.empty() || !fs::is_regular_file(path, error))
        return CLASSIFY_OTHER;
    std::string suffix;
    const std::string name = fs::path(path).filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        suffix = name.substr(dot + 1);
    // The suffix is uppercased, so "Clip.Mp4" matches MP4; a name without a dot has an empty
    // suffix and ends as OTHER.
    for (char& c : suffix)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* media : {"AVI", "MKV", "MP4", "ASF", "FLV", "MOV"})
        if (suffix == media)
            return CLASSIFY_MEDIA;
    return suffix == "SRT" ? CLASSIFY_SUBTITLES : CLASSIFY_OTHER;
}

bool CheckSigned(const QFileInfo& file, const SignatureCheck& check)
{
    return CheckSignedPath(QFile::encodeName(file.absoluteFilePath()).toStdString(), check);
}

bool CheckSignedPath(const std::string& path, const SignatureCheck& check)
{
    // The checker is looked for in the program folder, then in Modules beside it; the first
    // regular file wins and is made absolute, since posix_spawn needs a real path.
    const std::string folder = check.programFolder.empty() ? misc_GetModuleDir() : check.programFolder;
    std::string checker;
    for (const std::string& candidate : {folder + "/watermark", folder + "/../Modules/watermark"}) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            checker = fs::absolute(candidate, error).lexically_normal().string();
            break;
        }
    }
    // Without a checker, every file counts as unsigned.
    if (checker.empty())
        return false;

    // This quoted command line only feeds the log line; the checker itself gets an argument
    // vector, so a path containing spaces or quotes stays one argument.
    const std::string command = "\"" + checker + "\" -S " + kCheckerSecret + " -V -v \"" + path + "\"";
    const bool result = RunChecker({checker, "-S", kCheckerSecret, "-V", "-v", path}, check.timeoutMs);
    qDebug().noquote() << QString::fromStdString(
        (boost::format("CheckSigned command = '%1%'. Result = %2%.") % command % (result ? "true" : "false")).str());
    return result;
}

namespace {

// Why one path gave nothing, as far as the file system tells.
std::string EmptyPathReason(const std::string& path, ISourceConfiguration::ESourceMode mode)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        // A missing path gets its own wording; any other status error passes on the system
        // message.
        if (error == std::errc::no_such_file_or_directory)
            return "the path does not exist";
        return "the path cannot be read (" + error.message() + ")";
    }
    // In DRIVES and FOLDER modes only archives are looked for, so media files in a folder are not
    // mentioned there.
    const bool archiveOnly = mode == ISourceConfiguration::DRIVES || mode == ISourceConfiguration::FOLDER;
    if (fs::is_directory(status)) {
        // Opened only to prove that the folder can be listed.
        fs::directory_iterator probe(path, error);
        if (error)
            return "the folder cannot be read (" + error.message() + ")";
        if (!archiveOnly) {
            // Walks the subfolders, skipping those it may not enter; a single file with a media
            // suffix means media was present but could not be opened.
            for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                std::error_code kind;
                if (it->is_regular_file(kind) && ClassifySourcePath(it->path().string()) == CLASSIFY_MEDIA)
                    return "no media file in the folder can be opened";
            }
        }
        return archiveOnly ? "no archive was found in the folder" : "no archive or media file was found in the folder";
    }
    // Checks readability for the current user; strerror(errno) names the cause.
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("the file cannot be read (") + std::strerror(errno) + ")";
    if (ClassifySourcePath(path) == CLASSIFY_MEDIA)
        return "the media file cannot be opened";
    return "the file is neither an archive file nor a media file";
}

}  // namespace

// Paths are '|'-separated and only the first non-empty one is described: "|/v/a.mp4|/v/b" reports
// /v/a.mp4. All-empty input gives an empty string.
std::string DescribeEmptySource(const std::string& paths, ISourceConfiguration::ESourceMode mode)
{
    std::vector<std::string> items;
    boost::split(items, paths, [](char c) { return c == '|'; });
    for (const std::string& path : items)
        if (!path.empty())
            return "No video from \"" + path + "\": " + EmptyPathReason(path, mode) + ".";
    return {};
}

std::string SourceConfiguration::DescribeNoVideo()
{
    // When the archive does list channels, the missing video is put down to the channel choice
    // rather than the path.
    if (m_fileSystem) {
        std::vector<std::string> ids;
        m_fileSystem->GetChannels(ids);
        if (!ids.empty())
            return "No video from \"" + m_paths + "\": none of the chosen channels is recorded there.";
    }
    return DescribeEmptySource(m_paths, GetSourceMode());
}

SourceConfiguration::SourceConfiguration() = default;

SourceConfiguration::SourceConfiguration(const StartOptions& options)
{
    // At start-up, archive channels are filtered by the remembered channel list (see
    // GetVideoSources).
    m_applyChannelFilter = true;
    QApplicationSettings& settings = QApplicationSettings::Instance();
    std::string paths;
    // A portable start ignores remembered paths; otherwise they are reused when live values are
    // not saved or the user asked to remember the source.
    if (!options.portable && (!settings.SaveLiveValues || settings.RememberVideoSource))
        paths = settings.GetSourcePaths();
    Setup(paths, static_cast<ESourceMode>(settings.Live.SourceMode.load()), options);
    // Setup only creates the file system; it is initialized here.
    if (m_fileSystem)
        m_fileSystem->Initialize(false);
}

SourceConfiguration::~SourceConfiguration() = default;

void SourceConfiguration::SetupWithDefaults(const std::string& paths, ESourceMode mode)
{
    Setup(paths, mode, StartOptions{});
}

void SourceConfiguration::Setup(const std::string& paths, ESourceMode mode, const StartOptions& options)
{
    // Earlier sources and file system are dropped so that a repeated Setup starts fresh.
    m_videoSources.clear();
    m_fileSystem.reset();
    m_paths = paths;
    qDebug().noquote() << QString::fromStdString(
        (boost::format("SourceConfiguration::Setup m_pathes = '%1%', mode = %2%.") % m_paths % static_cast<int>(mode))
            .str());
    m_exportAllowed = true;
    // A single media file is played without a file system; its suffix decides whether export is
    // allowed.
    if (mode == SINGLE_FILE && ClassifySourcePath(m_paths) == CLASSIFY_MEDIA) {
        const QString suffix = QFileInfo(QString::fromStdString(m_paths)).suffix().toUpper();
        m_exportAllowed = suffix == "AVI" || suffix == "MKV" || suffix == "EXE";
        return;
    }
    // Plain media files: no file system, and export is off.
    if (mode == AVI_FILES) {
        m_exportAllowed = false;
        return;
    }
    // Every other mode opens the paths as an archive file system; if that fails, m_fileSystem
    // stays null and GetVideoSources scans the paths as media files.
    m_fileSystem = Storage::CreateVindaraFileSystem(m_paths);
    if (!m_fileSystem) {
        QOR_LOG_ERROR(Log(), "Failed to create filesystem (mode != AVI_FILES)");
        return;
    }
    Log()->Message("Create filesystem (mode != AVI_FILES).");
    // A period is set only for an export start (destination given); a from/to range wins, and a
    // single time gives a zero-length period at that moment.
    if (options.destination.empty())
        return;
    if (!options.from.is_special() && !options.to.is_special())
        m_fileSystem->SetPeriod(pt::time_period(options.from, options.to));
    else if (!options.time.is_special())
        m_fileSystem->SetPeriod(pt::time_period(options.time, options.time));
}

void SourceConfiguration::StoreSourceKind() const
{
    // With no paths nothing is stored, so the settings keep the previous source kind.
    if (m_paths.empty())
        return;
    SettingsProfile& live = QApplicationSettings::Instance().Live;
    live.SourceNativeVideo = static_cast<bool>(m_fileSystem);
    live.ExportVideo = m_exportAllowed;
}

ISourceConfiguration::ESourceMode SourceConfiguration::GetSourceMode()
{
    return static_cast<ESourceMode>(QApplicationSettings::Instance().Live.SourceMode.load());
}

std::vector<boost::shared_ptr<filters::IVideoSource>> SourceConfiguration::GetVideoSources()
{
    // Sources are built once and cached; only Setup clears them.
    if (!m_videoSources.empty())
        return m_videoSources;
    if (!m_fileSystem) {
        findVideoChannels();
        return m_videoSources;
    }
    std::vector<std::string> ids;
    m_fileSystem->GetChannels(ids);
    // Sorting the ids fixes the channel order of the sources.
    std::sort(ids.begin(), ids.end());
    QApplicationSettings& settings = QApplicationSettings::Instance();
    const std::vector<std::wstring>& channels = settings.Live.Channels;
    const bool noRememberedSource = settings.GetSourcePaths().empty();
    for (const std::string& id : ids) {
        const std::wstring wide = platform::Utf8ToWide(id);
        // Example: with the filter on and a remembered source but an empty channel list, every
        // channel is kept; with no remembered source, only listed channels are kept, so an empty
        // list keeps none.
        if (m_applyChannelFilter && (noRememberedSource || !channels.empty()) &&
            std::find(channels.begin(), channels.end(), wide) == channels.end())
            continue;
        try {
            if (auto source = filters::CreateArchiveChannelSource(m_fileSystem, wide))
                m_videoSources.push_back(source);
        } catch (const std::exception& e) {
            // One channel that cannot be read leaves the others playable.
            QOR_LOG_ERROR(Log(), "Can't create source of channel %s: %s", id.c_str(), e.what());
        }
    }
    return m_videoSources;
}

bool SourceConfiguration::HasVideo()
{
    // For an archive this counts channels after a fresh Initialize, without building sources; for
    // media it builds them.
    if (m_fileSystem) {
        m_fileSystem->Initialize(false);
        std::vector<std::string> ids;
        m_fileSystem->GetChannels(ids);
        return !ids.empty();
    }
    return !GetVideoSources().empty();
}

void SourceConfiguration::findVideoChannels()
{
    std::vector<MediaFileRecord> files;
    int64_t offset = 0;
    EmbeddedVideoKey digest{};
    QApplicationSettings& settings = QApplicationSettings::Instance();
    // A configured embedded video replaces the user's paths and is added without the suffix check.
    if (settings.GetEmbeddedVideo(offset, digest, {})) {
        AddMediaFile(settings.GetEmbeddedVideoPath(), true, files);
    } else {
        std::vector<std::string> paths;
        boost::split(paths, m_paths, [](char c) { return c == '|'; });
        qDebug().noquote() << QString::fromStdString(
            (boost::format("SourceConfiguration::findVideoChannels: m_pathes = '%1%', folders = %2%.") % m_paths %
             paths.size())
                .str());
        for (const std::string& path : paths) {
            std::error_code error;
            // Folders are walked recursively, skipping denied subfolders, and the walk stops at
            // the first error; any other non-empty path is taken as a file.
            if (!path.empty() && fs::is_directory(path, error)) {
                for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied,
                                                                error);
                     !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                    if (it->is_regular_file(error))
                        AddMediaFile(it->path().string(), false, files);
                }
            } else if (!path.empty()) {
                AddMediaFile(path, false, files);
            }
        }
    }
    BuildVideoSources(files);
}

void SourceConfiguration::AddMediaFile(const std::string& path, bool forced, std::vector<MediaFileRecord>& files)
{
    // forced skips the suffix check, so a file with any suffix can be added.
    if (!forced && ClassifySourcePath(path) != CLASSIFY_MEDIA)
        return;
    MediaFileRecord file;
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // Falls back to the path as given when it cannot be made absolute.
    file.path = error ? path : absolute.string();
    file.name = NarrowMediaTextToWide(CompleteBaseName(fs::path(path)));
    // Runs the external checker once per file, each run taking up to timeoutMs.
    file.isSigned = CheckSignedPath(file.path, m_signatureCheck);
    files.push_back(std::move(file));
}

void SourceConfiguration::BuildVideoSources(const std::vector<MediaFileRecord>& files)
{
    // The subtitle caches are cleared on each build, so folders are listed again.
    m_subtitleCache.clear();
    m_folderSubtitles.clear();
    std::map<std::wstring, std::vector<MediaFileRecord>> groups;
    {
        // One reader lists the records of every file; its scope ends before the channels open,
        // which closes the file it last read.
        filters::VideoSource reader;
        for (const MediaFileRecord& file : files) {
            std::vector<MediaFileRecord> records;
            reader.ReadMediaFile(file, records);
            if (records.empty())
                Log()->Message("Can't read media file '%s'", file.path.c_str());
            for (MediaFileRecord& record : records) {
                FindExternalSubtitles(record);
                // Records from all files are grouped by channel id; the map orders the channels by
                // id.
                groups[record.id].push_back(std::move(record));
            }
        }
    }
    // Each channel opens its first file and decodes its first picture; the
    // channels do it at the same time, and keep their order.
    std::vector<std::future<boost::shared_ptr<filters::VideoSource>>> opened;
    for (auto& group : groups) {
        std::vector<MediaFileRecord>& records = group.second;
        std::stable_sort(records.begin(), records.end(), CompareRecordsByStart);
        // Each task reads its group's records by reference; groups outlives the tasks because
        // every future is waited on below before it goes out of scope.
        opened.push_back(std::async(std::launch::async, [&records] {
            auto source = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
            source->SetRecords(records);
            return source;
        }));
    }
    std::exception_ptr failure;
    // Results are taken in channel order; a channel with no frame info is logged and dropped, and
    // the first exception is kept and rethrown after all channels are waited on, with the sources
    // built so far already added.
    for (auto& channel : opened) {
        try {
            const boost::shared_ptr<filters::VideoSource> source = channel.get();
            if (source->GetFrameInfo() != nullptr)
                m_videoSources.push_back(source);
            else
                Log()->Message("ChannelId[%s] has not frames", platform::WideToUtf8(source->GetId()).c_str());
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void SourceConfiguration::FindExternalSubtitles(MediaFileRecord& record)
{
    // Example: for /v/clip.mp4 the base is "clip"; /v is listed once for all its media files, and
    // "clip.en.srt" (base "clip.en") matches because the match is a substring test.
    const fs::path media(record.path);
    const std::string base = CompleteBaseName(media);
    // Keyed by folder and base name: files of the same name in other
    // folders have subtitles of their own.
    const std::wstring key = NarrowMediaTextToWide((media.parent_path() / base).string());
    auto cached = m_subtitleCache.find(key);
    if (cached == m_subtitleCache.end()) {
        const std::string folder = media.parent_path().string();
        auto listed = m_folderSubtitles.find(folder);
        if (listed == m_folderSubtitles.end()) {
            std::vector<std::string> subtitles;
            std::error_code error;
            for (auto it = fs::directory_iterator(media.parent_path(), error);
                 !error && it != fs::directory_iterator(); it.increment(error)) {
                if (ClassifySourcePath(it->path().string()) == CLASSIFY_SUBTITLES)
                    subtitles.push_back(it->path().string());
            }
            listed = m_folderSubtitles.emplace(folder, std::move(subtitles)).first;
        }
        std::vector<boost::shared_ptr<ExternalSubtitleFile>> found;
        for (const std::string& path : listed->second) {
            const std::string subtitleBase = CompleteBaseName(path);
            if (subtitleBase.find(base) == std::string::npos)
                continue;
            auto file = boost::shared_ptr<ExternalSubtitleFile>(new ExternalSubtitleFile);
            const size_t dot = subtitleBase.rfind('.');
            // A base ending in a dot and one digit names the video stream: "clip.2" gives index 2,
            // while "clip.12" gives none.
            if (dot != std::string::npos && dot + 2 == subtitleBase.size() && subtitleBase[dot + 1] >= '0' &&
                subtitleBase[dot + 1] <= '9')
                file->videoStreamIndex = subtitleBase[dot + 1] - '0';
            file->path = path;
            file->fileName = fs::path(path).filename().string();
            found.push_back(file);
        }
        cached = m_subtitleCache.emplace(key, std::move(found)).first;
    }
    // Records with the same folder and base name share one list of subtitle file pointers.
    record.externalSubtitles = cached->second;
}
