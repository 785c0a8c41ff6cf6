// The archive engine as a whole: construction, initialisation over a drive
// set, reset and shutdown, channels and volumes.

#include "archive/fs/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/archive/archive_exception.hpp>
#include <boost/format.hpp>

#include "archive/files/VolumeFreeSizeChecker.h"
#include "archive/fs/PollThread.h"
#include "base/Log.h"
#include "base/PerfCounters.h"
#include "base/Registry.h"
#include "base/StringConv.h"
#include "base/Tss.h"
#include "base/Utilities.h"
#include "platform/Dir.h"

namespace {

// Opened read-only in the 32-bit registry view by the constructor for AdaptivePlayer,
// WriteBufferSize and FastIndex, and opened again with all access to write FastIndex back.
constexpr const char* kVideoKey = "SOFTWARE\\QOR\\Vindara\\Video";
// Holds getFreeDriveTestTime alone; a missing value reads as 0.
constexpr const char* kVideoTestKey = "SOFTWARE\\QOR\\Vindara\\Video\\Test";

QorLog::CDebug* Log() { return getDefaultDebugInstance(); }

// Local hour number (day number x 24 + hour) of a UTC instant.
int LocalHourNumber(const boost::posix_time::ptime& utc) {
    // The Unix epoch as a ptime, so that subtracting it gives the time since 1970.
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    // Microseconds divided by 1000 truncate toward zero: an instant 1999 us after the epoch gives
    // 1 ms.
    const int64_t unixMs = (utc - epoch).total_microseconds() / 1000;
    // Instants before 1970 all map to hour number 0.
    if (unixMs < 0) return 0;
    TSS local;
    // FromUtcMilliseconds takes the archive's time scale, so the Unix value is shifted by
    // kArchiveUnixOffsetMs, the inverse of the subtraction in UnixMsOfArgument.
    local.FromUtcMilliseconds(static_cast<uint64_t>(unixMs) + kArchiveUnixOffsetMs);
    // Day number times 24 plus the local hour: day 20000 at local 13:xx gives 480013.
    const int64_t hour = int64_t(local.DayNumber()) * 24 + local.wHour;
    // Computed in 64 bits and clamped, so a far date gives INT_MAX instead of wrapping negative.
    return hour > INT_MAX ? INT_MAX : static_cast<int>(hour);
}

}  // namespace

// Trace of "C:\,,D:\": item "C:\" up to the comma at 3; the comma at 4 yields nothing because
// comma == start; then "D:\" runs to the end. An empty text gives an empty set, and the set drops
// duplicates.
std::set<std::string> ParseDriveList(const std::string& text) {
    std::set<std::string> drives;
    size_t start = 0;
    // The test is <= so that the item after the last comma is still read; start moves past the
    // size only after the final item.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) drives.insert(text.substr(start, comma - start));
        start = comma + 1;
    }
    return drives;
}

// A std::set iterates in sorted order, so equal sets always join to the same text.
std::string JoinDriveList(const std::set<std::string>& drives) { return boost::algorithm::join(drives, ","); }

// The loader link is created first and points back at the engine; the directories' hour loaders
// reach the engine only through it until the destructor clears it.
FileSystem::FileSystem() : m_loaderLink(std::make_shared<LoaderLink>()) {
    m_loaderLink->engine = this;
    {
        RegistryKey key(kVideoKey, false, RegistryKey::kRead | RegistryKey::kWow64_32Key);
        // Missing values default to 1 for AdaptivePlayer, WriteBufferSize and FastIndex.
        m_adaptivePlayer = key.ReadInt("AdaptivePlayer", 1) > 0;
        m_pFrameMode = false;
        // Camera ids at or above this value are left out by GetCameraIds.
        m_firstFaceCaptureId = 50000;
        m_writeBufferSize = key.ReadInt("WriteBufferSize", 1);
        m_useFastIndex = key.ReadInt("FastIndex", 1) > 0;
    }

    const QorLog::DebugSettings settings{87600, 100, 2, 1, 3, 8192, 4096};
    m_logger = std::make_unique<QorLog::CDebug>("", QorLog::kProductRootKey, ".", &settings);
    m_logger->WriteHeader();

    Log()->Message("[FS][%s] [WriteBufferSize] m_writeBufferSize = %d.", "", m_writeBufferSize);
    {
        // On a read-only store the write-back fails; the value read stays in
        // force and nothing else depends on the write.
        RegistryKey key(kVideoKey, true, RegistryKey::kAllAccess | RegistryKey::kWow64_32Key);
        if (!key.IsOpen() || !key.WriteInt("FastIndex", m_useFastIndex ? 1 : 0))
            Log()->Warning("[FS] Failed to store FastIndex in the registry.");
    }
    Log()->Message("[FS][%s] [FastIndex] m_useFastIndex = %s.", "", m_useFastIndex ? "true" : "false");

    m_taskGroup = std::make_unique<TaskThreadGroup>();
    m_framesIn = GetFramesCounter(str(boost::format("[%s][IN]") % m_name));
    m_framesOut = GetFramesCounter(str(boost::format("[%s][OUT]") % m_name));

    {
        RegistryKey key(kVideoTestKey, false, RegistryKey::kRead | RegistryKey::kWow64_32Key);
        // Read in seconds, default 0; only logged and returned by GetFreeDriveTestTime here.
        m_getFreeDriveTestTime = key.ReadInt("getFreeDriveTestTime", 0);
    }
    Log()->Message("[FS][INIT] %s [TEST] m_getFreeDriveTestTime = %d seconds", m_name.c_str(), m_getFreeDriveTestTime);

    m_freeSizeChecker = VolumeFreeSizeChecker::GetInstance();
    // Mount changes arrive through OnMountStateChanged, and the destructor unsubscribes before the
    // engine's members go.
    m_freeSizeChecker->Subscribe(this, [this](const std::string& path, bool mounted) {
        OnMountStateChanged(path, mounted);
    });

    m_pollThread = std::make_unique<ThreadRoutines::PollTimeoutThread>(5000000);
    // A period of 1000000 gives the once-a-second OnPollTimer the header describes.
    m_pollThread->SetPeriod(1000000);
    // Started last, so OnPollTimer never runs before every member it may use is set up.
    m_pollThread->Start([this] { OnPollTimer(); });
}

FileSystem::~FileSystem() {
    // The poll thread is stopped first, so that no OnPollTimer runs while the rest of the engine
    // is torn down.
    m_pollThread.reset();
    if (m_freeSizeChecker) m_freeSizeChecker->Unsubscribe(this);
    // Waits for an asynchronous initialisation, so that RunAsyncInit never runs on a destroyed
    // engine.
    if (IsInitializing() || m_initThread.joinable()) m_initThread.join();
    g_debugLevel = 0;
    m_logger->Shutdown();
    ClearAll();
    {
        // The exclusive lock waits until every hour load that holds the link shared has ended;
        // later loads then find no engine.
        std::unique_lock<std::shared_mutex> lock(m_loaderLink->mutex);
        m_loaderLink->engine = nullptr;
    }
    // The directories are emptied only after the link is cleared, so a directory held elsewhere
    // loads nothing more.
    ClearCameraDirs();
    Log()->Message("[FILESYSTEM][%s][EXIT]", m_name.c_str());
}

bool FileSystem::IsInitializing() const {
    std::lock_guard<std::mutex> lock(m_initializingLock);
    return m_initializing;
}

void FileSystem::SetInitializing(bool value) {
    std::lock_guard<std::mutex> lock(m_initializingLock);
    m_initializing = value;
}

std::set<std::string> FileSystem::GetDrives() const {
    std::lock_guard<std::mutex> lock(m_drivesLock);
    return m_drives;
}

bool FileSystem::Init(const std::set<std::string>& drives, ProgressCallback progress, CompletionCallback completion,
                      int folderMode) {
    // An empty set never matches, so Init({}) always runs and ends with no volume.
    if (!drives.empty() && GetDrives() == drives) return true;
    {
        // The flag is tested and set under one lock, so that of two concurrent callers only one
        // starts an initialisation.
        std::lock_guard<std::mutex> lock(m_initializingLock);
        if (m_initializing) {
            if (completion) completion(InitRefused, {});
            return false;
        }
        m_initializing = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_drivesLock);
        // Set before the work, so that GetDrives in RunAsyncInit and DoInit sees the new set.
        m_drives = drives;
    }
    // Held until Init returns; the worker started below takes the same lock, so it begins only
    // after this call has ended.
    SyncLock initLock(m_initLock);
    // The previous asynchronous run has released the lock, so its thread is
    // ending or gone.
    if (m_initThread.joinable()) m_initThread.join();
    m_progressCallback = std::move(progress);
    m_completionCallback = std::move(completion);
    // Reset on every Init, which undoes any earlier SetMinIndexVersion.
    m_minIndexVersion = INDEX_VERSION_2;
    m_folderMode = folderMode;
    m_forceIndexRebuild = 0;
    if (m_completionCallback) {
        // The asynchronous path always returns false; the outcome goes to the completion callback.
        m_initThread = boost::thread([this] { RunAsyncInit(); });
        return false;
    }
    Log()->Message("[FILESYSTEM][%s][INIT] Performing sync init of file system. Drives: '%s'.", m_name.c_str(),
                   JoinDriveList(drives).c_str());
    return DoInit();
}

void FileSystem::RunAsyncInit() {
    Log()->Message("[FILESYSTEM][%s][INIT] Performing async init of file system. Drives: '%s'.", m_name.c_str(),
                   JoinDriveList(GetDrives()).c_str());
    // Blocks until the Init call that started this thread releases the lock.
    SyncLock initLock(m_initLock);
    DoInit();
}

bool FileSystem::DoInit() {
    const std::set<std::string> roots = InitDrives(GetDrives());
    // With no volume the drive set is emptied, so a later Init with the same drives is not
    // short-circuited by the equality check in Init.
    if (roots.empty()) {
        std::lock_guard<std::mutex> lock(m_drivesLock);
        m_drives.clear();
    }
    // The callback runs while the initialising flag is still set, so an Init called from inside it
    // gets InitRefused.
    if (m_completionCallback) m_completionCallback(roots.empty() ? InitNoVolume : InitDone, roots);
    SetInitializing(false);
    return !roots.empty();
}

std::set<std::string> FileSystem::InitDrives(const std::set<std::string>& drives) {
    // Drops readers, recorders, tasks, volumes and titles before the new volume set is built.
    ClearAll();
    m_progress = 0;
    m_progressStep = 0;

    // Ordered by write time and then by path, so the reverse walk below visits the settings files
    // from newest to oldest.
    std::set<std::pair<std::filesystem::file_time_type, std::string>> settingsFiles;
    {
        SyncLock volumesLock(m_volumesLock);
        for (const std::string& drive : drives) {
            // Paths keep their case: the file system is case-sensitive.
            Volume volume(m_name == "ARCH", drive, m_folderMode != 0);
            // Cleared so that the code read on failure comes from CreateDirectories and not from
            // an earlier call.
            errno = 0;
            if (volume.CreateDirectories()) {
                // Only volumes whose directories could be created are added; a volume's position
                // in this list is its volume index.
                m_volumes.push_back(volume);
                const std::string path = ArchiveSettingsPath(volume.GetPath());
                try {
                    // exists and last_write_time may throw; the catch is per volume, so one bad
                    // path does not stop the others.
                    if (std::filesystem::exists(path))
                        settingsFiles.emplace(std::filesystem::last_write_time(path), path);
                } catch (const std::filesystem::filesystem_error& ex) {
                    const std::string text =
                        str(boost::format("Filesystem exception in FileRecorder::Close: %s; path = %s") % ex.what() %
                            path);
                    ReportError(__LINE__, -1, text, text, static_cast<unsigned long>(-1));
                }
            } else {
                // errno is read before the logging calls, which could change it.
                const unsigned long code = static_cast<unsigned long>(errno);
                Log()->Message("Can't create directory %s", drive.c_str());
                ErrorReported(-1, str(boost::format("Can't create directory: %s") % drive).c_str(), code);
            }
        }
        for (auto it = settingsFiles.rbegin(); it != settingsFiles.rend(); ++it) {
            const std::string& path = it->second;
            try {
                m_settings.Load(path);
                Log()->Message("[FS] File system settings loaded from: %s.", path.c_str());
            } catch (const boost::archive::archive_exception& ex) {
                const std::string text = str(boost::format("Failed to load filesystem settings: %s") % ex.what());
                ReportError(__LINE__, -1, text, text, static_cast<unsigned long>(-1));
            } catch (const std::exception& ex) {
                const std::string text = str(boost::format("Exception while loading filesystem settings: %s") % ex.what());
                ReportError(__LINE__, -1, text, text, static_cast<unsigned long>(-1));
            }
        }
        // Volume set-up counts as the first 10 percent.
        SetProgress(m_progress + 10);
    }

    InitIndexes();

    // The newest record is found before m_volumesLock is taken: the walk
    // takes m_dirsLock, which always comes first.
    const VindaraFileSystem::DirEntry newest = GetNewestEntry();
    m_titles = std::make_shared<VindaraFileSystem::TitlesManager>(this);

    std::set<std::string> roots;
    {
        SyncLock volumesLock(m_volumesLock);
        m_recordVolume = newest.volumeIndex;
        // A newest entry with an unknown volume index skips the record-drive message.
        if (m_recordVolume < static_cast<int>(m_volumes.size())) {
            Volume& volume = m_volumes[m_recordVolume];
            const double freeGb = volume.UpdateFreeSpace(false) / 1024.0;
            RecordDriveChanged(str(boost::format("%s (%.2fGB free)") % volume.GetRootPath() % freeGb));
        }
        SetProgress(m_progress + 10);
        // Roots are collected in a set, so volumes sharing a root yield a single root.
        for (const auto& volume : m_volumes) roots.insert(volume.GetRootPath());
    }
    return roots;
}

VindaraFileSystem::DirEntry FileSystem::GetNewestEntry() {
    VindaraFileSystem::DirEntry result = VindaraFileSystem::DirEntry::Empty();
    SyncLock lock(m_dirsLock);
    for (auto& item : m_dirs) {
        auto& dir = item.second;
        // Cameras with neither entries nor hours are skipped without walking.
        if (dir->EntryCount() == 0 && dir->HourCount() == 0) continue;
        VindaraFileSystem::DirEntry last = VindaraFileSystem::DirEntry::Empty();
        // The callback returns false after the first entry it is given, so each camera gives at
        // most its latest entry.
        dir->ForEachEntryBackward([&last](const VindaraFileSystem::DirEntry& e) {
            last = e;
            return false;
        });
        // Only a strictly later begin replaces the result; on a tie the camera met first in
        // m_dirs, with the lower id, keeps it.
        if (last.IsSet() && (!result.IsSet() || last.begin > result.begin)) result = last;
    }
    return result;
}

void FileSystem::ClearAll() {
    ClearReaders();
    ClearRecorders();
    // Readers, recorders and tasks are stopped before the volume list is emptied.
    m_taskGroup->Stop();
    {
        SyncLock lock(m_volumesLock);
        m_volumes.clear();
    }
    m_titles.reset();
}

void FileSystem::ClearCameraDirs() {
    {
        SyncLock lock(m_dirsLock);
        m_dirs.clear();
    }
    // m_dirsLock is released before this lock is taken, so the two are never held together.
    std::lock_guard<std::mutex> lock(m_hourIndexCacheLock);
    m_hourIndexCache.clear();
    m_markedHours.clear();
}

void FileSystem::SetProgress(double percent) {
    // Rounds half up and clamps negatives to 0: 9.4 gives 9 and 9.6 gives 10.
    auto rounded = [](double v) { return v < 0 ? 0 : static_cast<int>(std::floor(v + 0.5)); };
    const int before = rounded(m_progress);
    m_progress = percent;
    const int after = rounded(percent);
    // The callback fires only when the whole percentage changes: moving from 9.4 to 9.6 reports
    // 10, while moving from 9.6 to 9.8 reports nothing.
    if (m_progressCallback && after != before) m_progressCallback(after);
}

void FileSystem::ReportError(int line, int channel, const std::string& logText, const std::string& signalText,
                             unsigned long code) {
    // The log text goes to the log with this file and the caller's line; the signal text goes to
    // ErrorReported.
    Log()->ErrorText(__FILE__, line, __TIMESTAMP__, logText);
    ErrorReported(channel, signalText.c_str(), code);
}

void FileSystem::SaveSettings() {
    SyncLock lock(m_volumesLock);
    // The same settings are written to every volume; a failure on one volume is reported and the
    // loop goes on to the next.
    for (const auto& volume : m_volumes) {
        const std::string path = ArchiveSettingsPath(volume.GetPath());
        try {
            m_settings.Save(path);
        } catch (const boost::archive::archive_exception& ex) {
            ReportError(__LINE__, -1, str(boost::format("Failed to save filesystem settings: %s.") % ex.what()),
                        str(boost::format("Failed to save filesystem settings: %s") % ex.what()),
                        static_cast<unsigned long>(-1));
        } catch (const std::exception& ex) {
            ReportError(__LINE__, -1, str(boost::format("Exception while saving filesystem settings: %s.") % ex.what()),
                        str(boost::format("Failed to save filesystem settings: %s") % ex.what()),
                        static_cast<unsigned long>(-1));
        }
    }
}

void FileSystem::OnMountStateChanged(const std::string& path, bool mounted) {
    // Only the engine named "FS" passes mount changes on.
    if (m_name == "FS") MountStateChanged(path, mounted);
}

void FileSystem::GetCameraIds(std::vector<int>& ids) const {
    SyncLock lock(m_dirsLock);
    // m_dirs is ordered by id, so the ids are appended in ascending order.
    for (const auto& item : m_dirs)
        if (item.first < m_firstFaceCaptureId) ids.push_back(item.first);
}

ChannelInfo FileSystem::GetChannelInfo(int camera) const {
    // m_settings is read under m_volumesLock, the lock under which InitDrives loads it.
    SyncLock lock(m_volumesLock);
    return m_settings.GetChannelInfo(camera);
}

std::string FileSystem::GetChannelName(int camera) const { return WStringToString(GetChannelInfo(camera).name); }

size_t FileSystem::GetVolumeCount() const {
    SyncLock lock(m_volumesLock);
    return m_volumes.size();
}

std::string FileSystem::GetVolumePath(int volumeIndex) const {
    SyncLock lock(m_volumesLock);
    if (volumeIndex < 0 || volumeIndex >= static_cast<int>(m_volumes.size()))
        throw std::out_of_range("volume index out of range");
    return m_volumes[volumeIndex].GetPath();
}

VolumePathMap FileSystem::GetVolumePaths() const {
    VolumePathMap paths;
    SyncLock lock(m_volumesLock);
    // Keys are uint8_t, so the bound stops volume 256 from wrapping to key 0 and overwriting it.
    for (size_t i = 0; i < m_volumes.size() && i < 256; ++i) paths[static_cast<uint8_t>(i)] = m_volumes[i].GetPath();
    return paths;
}

void FileSystem::SetHourWindow(const std::pair<boost::posix_time::ptime, boost::posix_time::ptime>& period) {
    // A special value (not-a-date-time or an infinity) leaves the first end open at hour 0.
    m_firstHour = period.first.is_special() ? 0 : LocalHourNumber(period.first);
    // Milliseconds since 1970 UTC; a special value or an instant before 1970 gives 0, an open
    // start.
    m_windowFirstMs = period.first.is_special() || period.first < boost::posix_time::from_time_t(0)
                          ? 0
                          : static_cast<uint64_t>(
                                (period.first - boost::posix_time::from_time_t(0)).total_milliseconds());
    // One microsecond is added before the hour is taken: an end at local 10:59:59.999999 gives the
    // hour of 11:00 as the last hour.
    m_lastHour = period.second.is_special() ? INT_MAX
                                            : LocalHourNumber(period.second + boost::posix_time::microseconds(1));
}

std::string FileSystem::GetEntryFilePath(int camera, const VindaraFileSystem::DirEntry& entry, char letter) {
    SyncLock lock(m_volumesLock);
    // An entry whose volume index is past the list gets an empty path.
    if (entry.volumeIndex >= m_volumes.size()) return std::string();
    const Volume& volume = m_volumes[entry.volumeIndex];
    if (entry.isProtected) {
        TSS hour;
        // entry.date is on the Unix scale, so it is shifted by kArchiveUnixOffsetMs into the TSS
        // that names the protected hour.
        hour.FromUtcMilliseconds(entry.date + kArchiveUnixOffsetMs);
        return volume.GetProtectedFilePath(camera, entry.fileId, hour, letter);
    }
    return volume.GetFilePath(camera, entry.fileId, FormatEntryDate(entry.date), letter);
}
