// Classification of a source string and the three archive front ends.

#include "FSImplementation/VindaraFileSystemFactory.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "FSImplementation/FSInfo.h"
#include "FSImplementation/OrlekVideoFile.h"
#include "archive/fs/FileSystem.h"
#include "archive/fs/SettingsLoader.h"
#include "base/Log.h"
#include "base/StringConv.h"
#include "platform/Dir.h"

namespace Storage {

namespace pt = boost::posix_time;
namespace fs = std::filesystem;

namespace {

// The folder holds an entry of that name (without regard to case). Errors
// reading the folder other than its absence throw std::filesystem_error.
bool HasChild(const std::string& folder, const char* name)
{
    if (folder.empty())
        return false;  // not the working folder
    std::error_code ec;
    // The exact-case name is tried first; the error code absorbs status failures, so they fall
    // through to the case-insensitive scan instead of throwing.
    if (fs::exists(fs::path(folder) / name, ec))
        return true;
    // A path that is not a folder, or whose status cannot be read, has no children.
    if (!fs::is_directory(folder, ec))
        return false;
    // Unlike the lookups above, this iterator has no error code, so an unreadable folder throws
    // here. The first entry whose file name matches without regard to case wins.
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        if (platform::EqualsNoCase(it->path().filename().string(), name))
            return true;
    }
    return false;
}

// Entries of a folder in the order a Windows folder listing gives them, so
// that scans are the same on every machine. Throws std::filesystem_error.
std::vector<fs::directory_entry> SortedEntries(const std::string& folder)
{
    std::vector<fs::directory_entry> entries;
    // A directory iterator gives no defined order, so the entries are gathered first and then
    // sorted by name.
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return platform::CompareNamesWindowsOrder(a.path().filename().string(), b.path().filename().string()) < 0;
    });
    return entries;
}

// Used by ScanFolder to turn a file's begin and end stamps into instants.
pt::ptime InstantOrSpecial(const TSS& time)
{
    return TssToInstant(time);
}

}  // namespace

// --- classification and factory ---------------------------------------------

std::string WithTrailingSeparator(const std::string& path)
{
    // An empty path stays empty so that it does not become the root "/". Only '/' counts as a
    // separator: "a/b" becomes "a/b/", and "a/b/" stays as it is.
    if (path.empty() || path.back() == '/')
        return path;
    return path + '/';
}

// A folder counts as an archive root when it holds an INDEX entry or a settings.xml.
bool HasIndexOrSettings(const std::string& path)
{
    return HasChild(path, "INDEX") || HasChild(path, "settings.xml");
}

// Checks run in a fixed order: an existing path that is not a folder is a File; a folder with a
// VIDEO or .volumes child, or one that passes HasIndexOrSettings, is Drives; anything else is
// Folder, including a path that does not exist. Any exception thrown while looking is logged and
// gives Unknown.
FileSystemType GetFileSystemType(const std::string& path)
{
    try {
        const fs::path p(path);
        if (fs::exists(p) && !fs::is_directory(p))
            return File;
        if (HasChild(path, "VIDEO") || HasChild(path, ".volumes"))
            return Drives;
        if (HasIndexOrSettings(path))
            return Drives;
        return Folder;
    } catch (const std::exception& e) {
        QOR_LOG_ERROR(getDefaultDebugInstance(),
                      boost::format("Failed get the type of fileSystem. Path = %1%, message = %2%") % path % e.what());
        return Unknown;
    }
}

boost::shared_ptr<IVindaraFileSystem> CreateVindaraFileSystem(const std::string& source)
{
    std::vector<std::string> items = FSInfo::splitPaths(source);
    // Two or more paths in the source are taken as drive volumes as they stand, each given a
    // trailing separator. None of them is classified, and the root flag is false.
    if (items.size() >= 2) {
        for (std::string& item : items)
            item = WithTrailingSeparator(item);
        return boost::shared_ptr<IVindaraFileSystem>(new VindaraDrivesFS(FSInfo::joinPaths(items), false));
    }

    switch (GetFileSystemType(source)) {
    case Folder:
        return boost::shared_ptr<IVindaraFileSystem>(new VindaraFolderFS(WithTrailingSeparator(source)));
    case File:
        return boost::shared_ptr<IVindaraFileSystem>(new VindaraFileFS(source));
    case Drives: {
        std::vector<std::string> volumes;
        bool root = false;
        try {
            // The source itself is a volume when it is a root, or when it has VIDEO but no
            // .volumes. When .volumes is present, each subfolder of the source is appended in
            // sorted order. A root that also has .volumes therefore lists itself first, then its
            // subfolders.
            root = HasIndexOrSettings(source);
            const bool hasVolumes = HasChild(source, ".volumes");
            if (root || (HasChild(source, "VIDEO") && !hasVolumes))
                volumes.push_back(WithTrailingSeparator(source));
            if (hasVolumes) {
                for (const fs::directory_entry& entry : SortedEntries(source)) {
                    std::error_code ec;
                    // A subfolder whose status cannot be read is skipped instead of aborting the
                    // scan.
                    if (entry.is_directory(ec))
                        volumes.push_back(WithTrailingSeparator(entry.path().string()));
                }
            }
        } catch (const std::exception& e) {
            QOR_LOG_ERROR(getDefaultDebugInstance(),
                          boost::format("Failed get the type of fileSystem. Path = %1%, message = %2%") % source %
                              e.what());
            // A scan error yields no front end at all, not a partial volume list.
            return {};
        }
        return boost::shared_ptr<IVindaraFileSystem>(new VindaraDrivesFS(FSInfo::joinPaths(volumes), root));
    }
    case Unknown:
    default:
        QOR_LOG_ERROR(getDefaultDebugInstance(), "Invalid enum(FileSystemType) value");
        return {};
    }
}

// --- shared open sequence ----------------------------------------------------

void VindaraFSInitializer::Initialize(bool async)
{
    bool opened = false;
    std::string message;
    // Exceptions that are not std::exception are swallowed too; they leave the message empty.
    try {
        Open(async);
        opened = true;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    // Taken before any handler runs and changes it.
    const int lastError = errno;

    if (!opened) {
        // A failed open still reports full progress before the failure.
        ProgressSignal(*this, 100);
        errno = lastError;
        ReportComplete(false, message);
        return;
    }
    // When the front end opens asynchronously and async was requested, completion is reported
    // later by the open's own callback; in every other case it is reported here.
    if (!IsAsyncOpen() || !async) {
        ProgressSignal(*this, 100);
        ReportComplete(true, std::string());
    }
}

void VindaraFSInitializer::ReportComplete(bool success, const std::string& message)
{
    int code = 0;
    // A failure takes its code from errno. A fixed nonzero value stands in when errno is zero, so
    // a failure never reports code 0, which OnComplete reads as success.
    if (!success) {
        code = errno;
        if (code == 0)
            code = 13;
    }
    boost::system::system_error error(boost::system::error_code(code, boost::system::system_category()), message);
    CompleteSignal(*this, error);
}

// --- one exported file -------------------------------------------------------

VindaraFileFS::VindaraFileFS(const std::string& path) : m_path(path) {}

void VindaraFileFS::Open(bool)
{
    OrlekVideoFile file;
    // The file is opened only to check it and to read its camera id, which becomes the single
    // channel id.
    if (!file.Open(m_path))
        throw std::runtime_error("Failed to open file");
    m_channelId = std::to_string(file.GetCameraId());
    m_settingsLoader.reset(new VindaraSettingsLoader(m_path));
    // Each channel reader opens the file itself.
}

void VindaraFileFS::GetChannels(std::vector<std::string>& ids)
{
    // Before a successful Open there is no id, so no channel is listed.
    if (!m_channelId.empty())
        ids.push_back(m_channelId);
}

boost::shared_ptr<IChannelReader> VindaraFileFS::CreateChannelReader(const std::string& id)
{
    // Only the id that Open found gives a reader.
    if (m_channelId.empty() || id != m_channelId)
        return {};
    boost::shared_ptr<VindaraFileChannelReader> reader(
        new VindaraFileChannelReader(m_path, m_channelId, m_settingsLoader));
    // Init runs before the reader is handed out and may throw InvalidArchiveException.
    reader->Init();
    return reader;
}

// --- a folder of exported files ------------------------------------------------

VindaraFolderFS::VindaraFolderFS(const std::string& path) : m_path(WithTrailingSeparator(path)) {}

void VindaraFolderFS::Open(bool)
{
    // Each Open rescans from scratch, so files removed since the last scan drop out.
    m_channels.clear();
    ScanFolder(m_path);
    m_settingsLoader.reset(new VindaraSettingsLoader(m_path));
}

void VindaraFolderFS::ScanFolder(const std::string& folder)
{
    for (const fs::directory_entry& entry : SortedEntries(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file()) {
            const int32_t id = GetArchiveFileCameraId(path);
            // Files that yield no camera id (-1) are not archive files and are skipped.
            if (id == -1)
                continue;
            RecordInterval times = GetFileTimes(path);
            if (!TSS::IsEarlier(times.begin, times.end)) {
                // Copied files carry no usable times: ask the file's frames.
                OrlekVideoFile file;
                // The interval is reset first, so a file that fails to open keeps the empty
                // interval.
                times = RecordInterval{};
                if (file.Open(path))
                    times = file.GetReader().GetRecordInterval(TSS{}, false);
            }
            const pt::ptime begin = InstantOrSpecial(times.begin);
            const pt::ptime end = InstantOrSpecial(times.end);
            // Files whose period is empty or reversed are left out of the channel.
            if (!(begin < end))
                continue;
            // An overlapping period is an equal key: the first file met stays.
            m_channels[std::to_string(id)].emplace(pt::time_period(begin, end), path);
        } else if (entry.is_directory()) {
            // Subfolders are scanned depth-first, each in sorted order, so which of two
            // overlapping files stays does not depend on the machine.
            ScanFolder(path);
        }
    }
}

void VindaraFolderFS::GetChannels(std::vector<std::string>& ids)
{
    for (const auto& [id, files] : m_channels)
        ids.push_back(id);
}

boost::shared_ptr<IChannelReader> VindaraFolderFS::CreateChannelReader(const std::string& id)
{
    auto it = m_channels.find(id);
    if (it == m_channels.end())
        return {};
    // Ids come from std::to_string in ScanFolder, so the cast back to int succeeds for every id
    // that find accepts.
    const int channel = boost::lexical_cast<int>(id);
    // Without a settings loader the channel gets a default record for its number.
    const ChannelInfo info = m_settingsLoader ? m_settingsLoader->GetChannel(channel) : ChannelInfo(channel);
    boost::shared_ptr<VindaraFolderChannelReader> reader(
        new VindaraFolderChannelReader(it->second, channel, StringToWString(id), info));
    reader->Init();
    return reader;
}

// --- the recorder's archive on drives --------------------------------------------

VindaraDrivesFS::VindaraDrivesFS(const std::string& drives, bool videoFolderRoot)
    : m_drives(drives),
      m_fileSystem(new FileSystem()),
      m_videoFolderRoot(videoFolderRoot),
      m_period(pt::ptime(pt::neg_infin), pt::ptime(pt::pos_infin))
{
    // Completion from both the synchronous path in Initialize and the asynchronous engine callback
    // reaches OnComplete, which sets m_opened.
    CompleteSignal.connect([this](IVindaraFileSystem& fs, boost::system::system_error& error) {
        OnComplete(fs, error);
    });
}

// An asynchronous initialisation still running finishes while the engine is
// destroyed (it waits for it); no reader can hold the engine before the
// front end is open, so its completion reaches only this object's lock and
// flag, which outlive the engine member.
VindaraDrivesFS::~VindaraDrivesFS()
{
    // Slots are dropped before the members are destroyed, so a late signal calls no handler
    // connected to this object.
    CompleteSignal.disconnect_all_slots();
    ProgressSignal.disconnect_all_slots();
}

void VindaraDrivesFS::Open(bool async)
{
    // The mutex is recursive so that OnComplete, reached through CompleteSignal, can lock again if
    // the engine calls the completion on this thread while Open still holds the lock.
    boost::recursive_mutex::scoped_lock lock(m_lock);
    // The channel calls refuse work until a completion with code 0 sets m_opened again.
    m_opened = false;

    std::string list = m_drives;
    // Volumes joined with '|' are turned into a comma list before parsing.
    for (char& c : list) {
        if (c == '|')
            c = ',';
    }
    const std::set<std::string> volumes = ParseDriveList(list);
    m_fileSystem->SetHourWindow({m_period.begin(), m_period.last()});

    FileSystem::ProgressCallback progress;
    FileSystem::CompletionCallback completion;
    // Callbacks are set only for an asynchronous open. A synchronous open leaves them empty, and
    // Initialize reports completion itself.
    if (async) {
        progress = [this](int percent) { ProgressSignal(*this, percent); };
        completion = [this](int state, const std::set<std::string>&) {
            // Clearing errno makes ReportComplete fall back to its fixed failure code, instead of
            // a stale errno.
            if (state == FileSystem::InitRefused)
                errno = 0;
            ReportComplete(state != FileSystem::InitRefused, std::string());
        };
    }
    const bool loaded = m_fileSystem->Init(volumes, progress, completion, m_videoFolderRoot ? 1 : 0);
    // An asynchronous failure is not thrown here; the completion callback reports it instead.
    if (!async && !loaded)
        throw std::runtime_error("No archive volume could be loaded from '" + m_drives + "'");
}

void VindaraDrivesFS::OnComplete(IVindaraFileSystem&, boost::system::system_error& error)
{
    boost::recursive_mutex::scoped_lock lock(m_lock);
    m_opened = error.code().value() == 0;
}

void VindaraDrivesFS::GetChannels(std::vector<std::string>& ids)
{
    boost::recursive_mutex::scoped_lock lock(m_lock);
    if (!m_opened)
        return;
    std::vector<int> cameras;
    m_fileSystem->GetCameraIds(cameras);
    // Unlike the other front ends, this one replaces the caller's list instead of appending to it.
    ids.clear();
    for (int camera : cameras)
        ids.push_back(std::to_string(camera));
}

boost::shared_ptr<IChannelReader> VindaraDrivesFS::CreateChannelReader(const std::string& id)
{
    boost::recursive_mutex::scoped_lock lock(m_lock);
    if (!m_opened)
        return {};
    boost::shared_ptr<VindaraDrivesChannelReader> reader(
        new VindaraDrivesChannelReader(m_fileSystem, boost::lexical_cast<int>(id)));
    reader->Init();
    // The shift is kept per channel so that GetIndexEntries can query the index in its own time.
    m_shifts[reader->GetChannel()] = reader->GetShift();
    return reader;
}

void VindaraDrivesFS::GetIndexEntries(const std::vector<std::string>& ids, const pt::time_period& period,
                                      IndexEntryMap& entries)
{
    boost::recursive_mutex::scoped_lock lock(m_lock);
    const pt::ptime begin = period.begin();
    const pt::ptime last = period.last();
    // The end is exclusive: a period from 10:00 to 11:00 has its last instant at 10:59:59.999999,
    // giving an end of 11:00. An infinite last instant is kept as it is, and InstantToUnixMs maps
    // it.
    const pt::ptime end = last.is_special() ? last : last + pt::microseconds(1);
    for (const std::string& id : ids) {
        const auto known = m_shifts.find(boost::lexical_cast<int>(id));
        // Channels with no reader created yet use a zero shift. Adding the shift turns frame time
        // into index time, as GetExportFiles does.
        const pt::time_duration shift = known != m_shifts.end() ? known->second : pt::time_duration(0, 0, 0);
        m_fileSystem->CollectIndexEntriesBetween({id}, InstantToUnixMs(begin + shift), InstantToUnixMs(end + shift),
                                                 entries);
    }
}

void VindaraDrivesFS::WriteIndexFile(const std::string& path, const std::vector<IndexEntry>& entries)
{
    int error = 0;
    // The engine's error code goes into the thrown error.
    if (!m_fileSystem->SaveIndexFile(path, entries, &error))
        throw std::system_error(error, std::system_category(), "Saving index file " + path + " failed");
}

}  // namespace Storage
