#include "export/NativeExport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "FSImplementation/FSInfo.h"
#include "FSImplementation/OrlekVideoFile.h"
#include "FSImplementation/VindaraFileSystemFactory.h"
#include "archive/files/ArchiveSettings.h"
#include "archive/files/FastIndex.h"
#include "archive/fs/Reindex.h"
#include "base/Log.h"
#include "export/ExportErrors.h"
#include "export/ExportFiles.h"
#include "export/SourceSettings.h"

namespace Storage {

namespace bfs = boost::filesystem;
namespace pt = boost::posix_time;

namespace {

const pt::ptime kUnixEpoch(boost::gregorian::date(1970, 1, 1));

// A task time to whole milliseconds (toward zero), as the archive keeps its
// records. The instant itself chooses the files: a local stamp would name
// only the first occurrence of the hour repeated when the clocks go back.
pt::ptime TaskTimeInMilliseconds(const pt::ptime& time)
{
    if (time.is_special())
        return time;
    return kUnixEpoch + pt::milliseconds((time - kUnixEpoch).total_microseconds() / 1000);
}

bfs::path Normal(const std::string& text)
{
    std::string slashes = text;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    // absolute() asks for the working folder even when the path needs none.
    bfs::path p = bfs::path(slashes);
    if (!p.is_absolute())
        p = bfs::absolute(p);
    p = p.lexically_normal();
    // "a/b/" and "a/b/." name the folder a/b.
    while (!p.empty() && (p.filename() == "." || p.filename().empty()) && p.has_parent_path() &&
           p != p.root_path())
        p = p.parent_path();
    return p;
}

uint32_t U32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The entries of an index file at the destination, in any stored version;
// none when it cannot be read.
std::vector<IndexEntry> ReadExistingIndex(const std::string& path)
{
    std::vector<IndexEntry> entries;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return entries;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    if (bytes.size() < 4)
        return entries;
    const uint32_t version = U32(bytes, 0);
    if (version != INDEX_VERSION_1 && version != INDEX_VERSION_2 && version != INDEX_VERSION_3)
        return entries;
    const size_t body = IndexBodySize(version);
    const size_t size = body + IndexCameraIdSize(version);
    for (size_t at = 4; at + size <= bytes.size(); at += size) {
        IndexEntry e;
        uint64_t beginMs = 0, endMs = 0;
        if (version != INDEX_VERSION_1) {
            beginMs = U32(bytes, at + 13);
            endMs = U32(bytes, at + 17);
        }
        e.entry.begin = uint64_t(U32(bytes, at)) * 1000 + beginMs;
        e.entry.end = uint64_t(U32(bytes, at + 4)) * 1000 + endMs;
        e.entry.fileId = U32(bytes, at + 8);
        e.entry.volumeIndex = bytes[at + 12];
        e.cameraId = version == INDEX_VERSION_3
                         ? static_cast<int32_t>(U32(bytes, at + body))
                         : static_cast<int32_t>(bytes[at + body] | bytes[at + body + 1] << 8);
        entries.push_back(e);
    }
    return entries;
}

// The archive layer reports a file it cannot write by the system's error;
// the export reports a full disk as the copier's space check does, any
// other error as a file error of that file.
template <class Write>
void WriteAsFileError(const std::string& path, Write&& write)
{
    try {
        write();
    } catch (const std::system_error& e) {
        if (IsDiskFullErrno(e.code().value()))
            ThrowDiskFull("disk is full while writing " + path);
        throw bfs::filesystem_error(e.what(), path,
                                    boost::system::error_code(e.code().value(), boost::system::system_category()));
    }
}

// Each file is flushed before it is renamed in, and the folders after, so
// that a stick pulled after the export has completed holds whole files.
// The names placed go to `placed`.
void RenameAll(const std::vector<std::pair<std::string, std::string>>& written, ExportPlacements& made,
               std::set<std::string>& placed)
{
    std::vector<std::string> finals;
    for (const auto& [temp, final] : written) {
        FlushFile(temp);
        finals.push_back(final);
    }
    for (const auto& [temp, final] : written) {
        made.Place(temp, final);
        placed.insert(final);
    }
    FlushFolders(finals);
}

// The day index that names the archive file `file` of a destination volume
// (".../VIDEO/<day>/<file>": ".../VIDEO/INDEX/<day name>.idx").
std::string IndexOf(const std::string& file)
{
    const bfs::path day = bfs::path(file).parent_path();
    return (day.parent_path() / "INDEX" / (DayIndexName(day.filename().string()) + ".idx")).string();
}

// Removes the fast index of each volume that one of these day indexes
// (".../VIDEO/INDEX/<day>.idx") belongs to, where the archive looks for it,
// and flushes its folder. The fast index lists the hours the volume held
// when it was last opened and is trusted over the day indexes: one written
// before the export would hide what the export added. Without it the next
// opening reads the day indexes and writes it anew. Throws as
// ThrowWriteError.
void RemoveFastIndexes(const std::set<std::string>& indexes)
{
    std::set<std::string> fastIndexes;
    for (const std::string& index : indexes)
        if (bfs::path(index).extension() == ".idx")
            fastIndexes.insert(FastIndexPath(bfs::path(index).parent_path().parent_path().string()));
    std::vector<std::string> removed;
    for (const std::string& fast : fastIndexes) {
        if (::unlink(fast.c_str()) == 0)
            removed.push_back(fast);
        else if (errno != ENOENT)
            ThrowWriteError("Export: cannot remove the volume's fast index", fast, errno);
    }
    FlushFolders(removed);
}

void RemoveAll(const std::vector<std::pair<std::string, std::string>>& written)
{
    for (const auto& entry : written) {
        boost::system::error_code ec;
        bfs::remove(entry.first, ec);
    }
}

// Merges the settings an earlier export left at `target` into `settings`;
// false when there are none. An empty file is none: the claim of a name an
// export is placing, or one an export killed at that instant left. So is a
// file gone since it was seen (another export's clean-up took it). A file
// that cannot be read fails the export with the system's error; one that
// cannot be parsed fails it naming the file.
bool MergeEarlierSettings(const std::string& target, Settings& settings)
{
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 && errno == ENOENT)
        return false;
    std::string bytes;
    try {
        bytes = ReadSettingsFile(target);
    } catch (const bfs::filesystem_error& e) {
        if (e.code().value() == ENOENT)
            return false;
        throw;
    }
    if (bytes.empty())
        return false;
    try {
        settings.LoadBytes(bytes, target);
    } catch (const boost::archive::archive_exception&) {
        SetLastExportError(kExportCodeFailed);
        throw std::runtime_error("Export: the settings file of an earlier export at the destination is damaged: " +
                                 target);
    }
    return true;
}

}  // namespace

std::string DayIndexName(const std::string& dayFolder)
{
    std::string name = bfs::path(dayFolder).filename().string();
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '-' || c == ' '; }), name.end());
    return bfs::path(name).stem().string();
}

bool PathWithin(const std::string& inner, const std::string& outer)
{
    const bfs::path in = Normal(inner), out = Normal(outer);
    auto i = in.begin();
    for (auto o = out.begin(); o != out.end(); ++o, ++i) {
        if (i == in.end() || *i != *o)
            return false;
    }
    return true;
}

// --- common native engine -----------------------------------------------------

VindaraFileSystemNativeExport::VindaraFileSystemNativeExport(boost::shared_ptr<IVindaraFileSystem> fileSystem)
    : m_fileSystem(std::move(fileSystem))
{
    m_copier.connect([this](double step, const Storage::ExportTask& task) { AddProgressStep(step, task); });
}

void VindaraFileSystemNativeExport::ExportTask(const Storage::ExportTask& task, const bfs::path& destination)
{
    ResetProgress();
    std::vector<std::string> files;
    CollectChannelFiles(task, files);
    if (files.empty()) {
        SetLastExportError(kExportCodeNoFiles);
        throw std::runtime_error("No video files to export");
    }
    std::set<std::string> sourceFolders;
    AddFilesToCopy(files, sourceFolders, destination);
    AddStaleFiles(sourceFolders, destination);
    // The channels of a task whose copy failed were removed with it: the
    // settings written for the tasks before it name only what they copied.
    const std::set<int> copiedBefore = m_copier.channelSet;
    try {
        m_copier.Copy(task);
    } catch (...) {
        m_copier.channelSet = copiedBefore;
        throw;
    }
    SetProgress(100, task);
}

void VindaraFileSystemNativeExport::CollectChannelFiles(const Storage::ExportTask& task,
                                                        std::vector<std::string>& files)
{
    const pt::time_period period(TaskTimeInMilliseconds(task.FromTime), TaskTimeInMilliseconds(task.ToTime));
    if (task.ChannelIds.empty())
        return;
    const double step = 15.0 / static_cast<double>(task.ChannelIds.size());
    for (const std::string& id : task.ChannelIds) {
        boost::shared_ptr<IChannelReader> reader;
        try {
            reader = m_fileSystem->CreateChannelReader(id);
        } catch (const boost::bad_lexical_cast&) {
            throw std::runtime_error(str(boost::format("Channel %s is not a channel number") % id));
        }
        auto* exporter = dynamic_cast<IChannelExporter*>(reader.get());
        if (exporter == nullptr)
            throw std::runtime_error(str(boost::format("Failed to create channel reader for channel %s") % id));
        exporter->GetExportFiles(period, files);
        AddProgressStep(step, task);
    }
}

bool VindaraFileSystemNativeExport::CheckDestination(const std::string& destination,
                                                     const std::vector<Storage::ExportTask>&)
{
    bool refused = destination.empty();
    for (const std::string& root : SourceRoots()) {
        if (refused)
            break;
        if (!root.empty())
            refused = PathWithin(destination, root) || PathWithin(root, destination);
    }
    if (refused)
        ReportError(ExportErrorSameFolder, kExportCodeSameFolder, playback::ResultCodeKind::Named,
                    "Destination and source paths are the same");
    return !refused;
}

void VindaraFileSystemNativeExport::Finish(const bfs::path&)
{
    m_copier.EndBatch();
}

void VindaraFileSystemNativeExport::AddStaleFiles(const std::set<std::string>&, const bfs::path&) {}

std::vector<std::string> VindaraFileSystemNativeExport::SourceRoots()
{
    std::vector<std::string> roots;
    for (const std::string& item : FSInfo::splitPaths(m_fileSystem->GetPath()))
        roots.push_back(item);
    return roots;
}

// --- exported files and folders -------------------------------------------------

VindaraFilesNativeExport::VindaraFilesNativeExport(boost::shared_ptr<IVindaraFileSystem> fileSystem)
    : VindaraFileSystemNativeExport(std::move(fileSystem))
{
    if (!m_fileSystem)
        throw std::logic_error("Null filesystem");
    if (!m_fileSystem->IsOpened())
        m_fileSystem->Initialize(false);
}

void VindaraFilesNativeExport::AddFilesToCopy(const std::vector<std::string>& files,
                                              std::set<std::string>& sourceFolders, const bfs::path& destination)
{
    for (const std::string& file : files) {
        std::string target;
        DestinationPath(file, destination, target, sourceFolders);
        m_copier.AddFile(file, target);
    }
}

void VindaraFilesNativeExport::DestinationPath(const bfs::path& source, const bfs::path& destination,
                                               std::string& result, std::set<std::string>&)
{
    result = (destination / source.filename()).string();
}

// --- recorder archive on drives -------------------------------------------------

VindaraDrivesNativeExport::VindaraDrivesNativeExport(boost::shared_ptr<IVindaraFileSystem> fileSystem)
    : VindaraFilesNativeExport(std::move(fileSystem))
{
    m_roots = FSInfo::splitPaths(m_fileSystem->GetPath());
}

std::string VindaraDrivesNativeExport::DestinationVolume(const bfs::path& videoFolder,
                                                         const bfs::path& destination) const
{
    const bfs::path folder = Normal(videoFolder.string());
    // An archive folder that is a volume root itself (no VIDEO folder) names
    // the volume; otherwise the folder holding VIDEO does.
    bool isRoot = false;
    for (const std::string& root : m_roots)
        isRoot = isRoot || (!root.empty() && Normal(root) == folder);
    std::string name = (isRoot ? folder.filename() : folder.parent_path().filename()).string();
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ':' || c == '/'; }), name.end());
    if (name.empty() || name == ".")
        name = "volume";
    return (destination / name).string();
}

void VindaraDrivesNativeExport::DestinationPath(const bfs::path& source, const bfs::path& destination,
                                                std::string& result, std::set<std::string>& sourceFolders)
{
    const bfs::path day = source.parent_path();
    sourceFolders.insert(day.string());
    std::pair<std::string, std::string> key(day.parent_path().string(), destination.string());
    auto volume = m_volumes.find(key);
    if (volume == m_volumes.end())
        volume = m_volumes.emplace(std::move(key), DestinationVolume(day.parent_path(), destination)).first;
    result = (bfs::path(volume->second) / "VIDEO" / day.filename() / source.filename()).string();
}

void VindaraDrivesNativeExport::AddStaleFiles(const std::set<std::string>& sourceFolders,
                                              const bfs::path& destination)
{
    // A fast index left by an earlier export would hide the new files. The
    // settings file is not removed here: Finish replaces it, merged.
    for (const std::string& folder : sourceFolders) {
        const bfs::path day(folder);
        m_copier.filesToRemove.push_back((bfs::path(DestinationVolume(day.parent_path(), destination)) / "VIDEO" /
                                          "INDEX" / (DayIndexName(day.filename().string()) + ".ndx"))
                                             .string());
    }
}

void VindaraDrivesNativeExport::Prepare(const bfs::path& destination)
{
    m_copier.filesToCreate.push_back((destination / ".volumes").string());
}

void VindaraDrivesNativeExport::Finish(const bfs::path& destination)
{
    // Another export of this machine into the destination merges its day
    // indexes and settings before or after this one, never between this
    // one's reading the files there and placing what it merged.
    const ExportFolderLock merging(destination.string());
    // The archive engine reads a volume's day indexes and writes its fast
    // index, or rebuilds them, under the volume's lock: an opening of the
    // destination waits until this has placed its day indexes and removed
    // the fast index, or this waits until the opening has written what it
    // read, which the removal below then takes away.
    std::vector<std::string> archiveFolders;
    for (const auto& [key, volume] : m_volumes)
        if (key.second == destination.string())
            archiveFolders.push_back((bfs::path(volume) / "VIDEO").string());
    const auto openingsWait = platform::LockFolders(archiveFolders);
    std::vector<std::pair<std::string, std::string>> written;
    std::set<std::string> placed;
    ExportTemporaries names;
    ExportPlacements made;
    try {
        WriteIndexFiles(destination, names, made, written);
        WriteSettings(destination, names, written);
        // Gone before the first day index is placed, so that a kill between
        // the two leaves no fast index that hides what was placed.
        std::set<std::string> finals;
        for (const auto& entry : written)
            finals.insert(entry.second);
        RemoveFastIndexes(finals);
        RenameAll(written, made, placed);
        RemoveFastIndexes(placed);
    } catch (...) {
        // A batch that fails at its end takes away what it placed, but for
        // what an index in place names: a day index it placed over an
        // earlier one (which stays) names the batch's copies of that day,
        // and they stay with it, with the marker that makes the folder an
        // archive. A new day index goes with its copies. Nothing here
        // throws: the failure reported is the one that ended the batch.
        RemoveAll(written);
        names.Release();
        made.Remove();
        std::set<std::string> standing;
        for (const std::string& final : placed)
            if (bfs::path(final).extension() == ".idx" && MayStand(final))
                standing.insert(final);
        const std::vector<std::string> removed = m_copier.placed.Remove([&standing](const std::string& file) {
            return standing.count(IndexOf(file)) != 0 ||
                   (!standing.empty() && bfs::path(file).filename() == ".volumes");
        });
        // The copies that stay are named by a day index in place.
        try {
            RemoveFastIndexes(standing);
        } catch (const std::exception& e) {
            QOR_LOG_ERROR(getDefaultDebugInstance(), "Failed to remove files after export failure: %s", e.what());
        }
        // The tasks whose copies went reported 100, and are not done.
        TasksUndone(m_copier.RowsOf(removed));
        m_copier.EndBatch();
        throw;
    }
    m_copier.EndBatch();
}

void VindaraDrivesNativeExport::WriteIndexFiles(const bfs::path& destination, ExportTemporaries& names,
                                                ExportPlacements& made,
                                                std::vector<std::pair<std::string, std::string>>& written)
{
    IndexEntryMap sourceEntries;
    for (const Storage::ExportTask& task : Tasks())
        m_fileSystem->GetIndexEntries(task.ChannelIds,
                                      pt::time_period(TaskTimeInMilliseconds(task.FromTime),
                                                      TaskTimeInMilliseconds(task.ToTime)),
                                      sourceEntries);

    // A copy that found its name taken by another recording took another
    // number (ExportHelper::PlacedNames): its entry names that number.
    // (source hour folder, file id, camera) -> the id its copy took.
    std::map<std::tuple<std::string, uint32_t, int32_t>, uint32_t> renumbered;
    for (const auto& [source, placedName] : m_copier.PlacedNames()) {
        uint32_t from = 0, to = 0;
        std::string extension;
        if (RecordingNameParts(source, from, extension) && RecordingNameParts(placedName, to, extension) &&
            from != to)
            renumbered[{Normal(bfs::path(source).parent_path().string()).string(), from,
                        GetArchiveFileCameraId(source)}] = to;
    }

    // Destination index file -> its entries (several source keys may share
    // one), and the hour folder it lists.
    std::map<std::string, std::vector<IndexEntry>> byIndex;
    std::map<std::string, std::string> hourFolders;
    for (const auto& [key, list] : sourceEntries) {
        const bfs::path day = bfs::path(key).parent_path();
        const bfs::path video = bfs::path(DestinationVolume(day.parent_path(), destination)) / "VIDEO";
        const std::string index = (video / "INDEX" / (DayIndexName(day.filename().string()) + ".idx")).string();
        hourFolders[index] = (video / day.filename()).string();
        auto& entries = byIndex[index];
        const std::string sourceFolder = renumbered.empty() ? std::string() : Normal(day.string()).string();
        for (IndexEntry e : list) {
            const auto copy = renumbered.find({sourceFolder, e.entry.fileId, e.cameraId});
            if (copy != renumbered.end())
                e.entry.fileId = copy->second;
            entries.push_back(e);
        }
    }
    for (auto& [index, entries] : byIndex) {
        // An earlier export's entries of the day stay listed, but for those
        // of a file this export copied again (a file is its id and camera
        // within a day): the file there now is the one its new entries tell
        // of, and an entry made of a file that was empty then (a name an
        // export killed while placing it had claimed) is no recording.
        std::set<std::pair<uint32_t, int32_t>> copied;
        for (const IndexEntry& e : entries)
            copied.emplace(e.entry.fileId, e.cameraId);
        std::vector<IndexEntry> earlier = ReadExistingIndex(index);
        if (earlier.empty()) {
            // An hour whose index is missing, cannot be read or lists
            // nothing is known by its files alone (as the archive reads it):
            // the new index lists its whole files, not only the copies. A
            // file still being written there is left out, for its recorder
            // to append once it is whole.
            int error = 0;
            const std::string& folder = hourFolders[index];
            const auto ours = [&copied](int camera, uint32_t fileId) {
                return copied.count({fileId, camera}) != 0;
            };
            // A folder that is not there holds nothing to keep.
            if (!ReadHourFolderRecords(folder, bfs::path(folder).filename().string(), ours, earlier, error) &&
                error != ENOENT)
                throw bfs::filesystem_error("Export: cannot list the hour folder to index it", folder,
                                            boost::system::error_code(error, boost::system::system_category()));
        }
        for (const IndexEntry& e : earlier)
            if (copied.count({e.entry.fileId, e.cameraId}) == 0)
                entries.push_back(e);
        // Two recorders' files of one camera may share their times: each is
        // listed, under its own number, in the order of begins and cameras.
        // The player shows one file of a camera for each begin, the first its
        // index lists: of a camera's files that begin alike, the one found
        // whole and longest in the folder as it stands now comes first, so
        // that a short or damaged copy of another recorder's kept beside a
        // whole recording does not hide it (an entry kept from the folder's
        // index tells the file as it was then).
        const auto key = [](const IndexEntry& e) {
            return std::make_tuple(e.entry.begin, e.cameraId, e.entry.fileId,
                                   std::numeric_limits<decltype(e.entry.end)>::max() - e.entry.end);
        };
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const IndexEntry& a, const IndexEntry& b) { return key(a) < key(b); });
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [&](const IndexEntry& a, const IndexEntry& b) { return key(a) == key(b); }),
                      entries.end());
        ListWholeAndLongestFirst(entries, hourFolders[index]);
        made.CreateFolders(bfs::path(index).parent_path().string());
        const std::string temp = names.Name(index);
        written.emplace_back(temp, index);
        WriteAsFileError(index, [&] { m_fileSystem->WriteIndexFile(temp, entries); });
        boost::system::error_code ec;
        const uint64_t size = bfs::file_size(temp, ec);
        if (ec || size != 4 + 25 * entries.size())
            throw bfs::filesystem_error("Saving index file failed", temp,
                                        ec ? ec : boost::system::errc::make_error_code(boost::system::errc::io_error));
    }
}

void VindaraDrivesNativeExport::WriteSettings(const bfs::path& destination, ExportTemporaries& names,
                                              std::vector<std::pair<std::string, std::string>>& written)
{
    for (const std::string& root : m_roots) {
        if (root.empty())
            continue;
        const bfs::path sourceFolder =
            root.find("VIDEO") != std::string::npos ? bfs::path(root) : bfs::path(root) / "VIDEO";
        const std::string source = ArchiveSettingsPath(Normal(sourceFolder.string()).string());
        const bfs::path video = bfs::path(DestinationVolume(Normal(sourceFolder.string()), destination)) / "VIDEO";
        if (!bfs::exists(video))
            continue;
        Settings settings;
        std::optional<std::string> version;  // the source file's bytes
        if (bfs::exists(source))
            version = SourceSettings::Instance().LoadInto(source, settings);
        for (int32_t id : settings.GetChannelIds())
            if (m_copier.channelSet.count(id) == 0)
                settings.RemoveChannel(id);
        // The channels of an earlier export into this folder stay.
        const std::string target = ArchiveSettingsPath(video.string());
        if (MergeEarlierSettings(target, settings))
            version.reset();
        const std::string temp = names.Name(target);
        written.emplace_back(temp, target);
        WriteAsFileError(target, [&] {
            if (version)
                SourceSettings::Instance().Save(source, *version, settings, temp);
            else
                settings.Save(temp);
        });
    }
}

boost::shared_ptr<BasePlayerExport> CreateNativeExport(boost::shared_ptr<IVindaraFileSystem> fileSystem)
{
    if (boost::dynamic_pointer_cast<VindaraDrivesFS>(fileSystem))
        return boost::shared_ptr<BasePlayerExport>(new VindaraDrivesNativeExport(fileSystem));
    return boost::shared_ptr<BasePlayerExport>(new VindaraFilesNativeExport(fileSystem));
}

}  // namespace Storage
