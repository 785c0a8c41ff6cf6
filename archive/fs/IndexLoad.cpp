// Loading the record directories from the volumes' indexes: the fast index
// when it is usable, else every hour index file within the hour window. The
// hours of the window under a re-index marker are read from their video
// files either way; so are, on the parse path, the hours whose index is
// refused, reads as empty while their folder holds files, or could not be
// read.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "archive/files/FastIndex.h"
#include "archive/files/VolumePaths.h"
#include "archive/fs/IndexStartup.h"
#include "archive/fs/Reindex.h"
#include "base/Log.h"
#include "base/Tss.h"
#include "platform/Dir.h"
#include "platform/FolderLock.h"

namespace {

QorLog::CDebug* Log() { return getDefaultDebugInstance(); }

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The entries of a folder but "." and "..", in the order
// platform::ListDirectory gives; unlike it, no entry is looked at (start-up
// needs only the names of the index files and hour folders, and whether the
// listing calls a file regular). The folder stays open while the listing
// lives, so that its files can be opened relative to it. A listing cut
// short keeps the names it gave (platform::ReadFolderStream's rule).
class FolderListing {
public:
    struct Item {
        std::string name;
        bool regular = false;  // the listing says so; false when it does not know
    };
    explicit FolderListing(const std::string& folder) : m_dir(::opendir(folder.c_str())) {
        if (!m_dir) return;
        m_whole = platform::ReadFolderStream(
            m_dir, [this](const dirent& e) { m_items.push_back(Item{e.d_name, e.d_type == DT_REG}); });
        std::sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) {
            return platform::CompareNamesWindowsOrder(a.name, b.name) < 0;
        });
    }
    ~FolderListing() {
        if (m_dir) ::closedir(m_dir);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool Ok() const { return m_dir != nullptr; }
    // Opened, but a read of it failed after the names it gave.
    bool CutShort() const { return m_dir != nullptr && !m_whole; }
    // The open folder; -1 when it could not be opened (the listing is empty).
    int Fd() const { return m_dir ? ::dirfd(m_dir) : -1; }
    const std::vector<Item>& Items() const { return m_items; }

private:
    DIR* m_dir;
    bool m_whole = false;
    std::vector<Item> m_items;
};

// An index file's or marker's name of exactly 12 characters holding ".idx"
// or ".ndx", whose first 8 name a local hour: its folder, hour and hour
// number. false for any other name.
bool ParseHourIndexName(const std::string& name, HourIndexName& item) {
    if (name.size() != 12) return false;
    if (name.find(".idx") == std::string::npos && name.find(".ndx") == std::string::npos) return false;
    item.name = name;
    item.folder = IndexNameToHourFolder(name);
    if (!item.hourTime.Parse(item.folder.c_str())) return false;
    item.hourNumber = int64_t(item.hourTime.DayNumber()) * 24 + item.hourTime.wHour;
    return true;
}

// The re-index markers of an archive folder's INDEX folder, by name; none
// when it cannot be listed. The fast path pays for this on every opening:
// the folder is opened by its usual name first and read in large blocks, and
// only the names are looked at.
std::vector<HourIndexName> ListReindexMarkers(const std::string& archiveFolder) {
    std::vector<HourIndexName> markers;
    int fd = ::open(VolumePaths::Join(archiveFolder, "INDEX").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(VolumePaths::ChildNoCase(archiveFolder, "INDEX").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return markers;
    alignas(dirent64) char block[32768];
    HourIndexName item;
    ssize_t n = 0;
    while ((n = ::getdents64(fd, block, sizeof block)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(block + at);
            at += e->d_reclen;
            if (std::strlen(e->d_name) != 12 || !std::strstr(e->d_name, ".ndx")) continue;
            if (ParseHourIndexName(e->d_name, item)) markers.push_back(item);
        }
    }
    ::close(fd);
    return markers;
}

}  // namespace

std::map<uint8_t, bool> FileSystem::LoadIndexes() {
    ClearCameraDirs();
    const VolumePathMap volumes = GetVolumePaths();
    IndexLoadTask task;
    task.fileSystem = this;
    if (volumes.empty()) return task.loaded;

    for (const auto& v : volumes) task.loaded[v.first] = false;
    const auto started = Clock::now();
    const std::string joined = JoinPaths(volumes);
    const auto startText = boost::format("[FILESYSTEM][%1%][INDEX] Loading indexes from '%2%.'") % m_name % joined;
    Log()->Message(startText);
    if (m_logger) m_logger->Message(startText);

    // A fast index is one small file a volume, read faster than a thread
    // starts; the hour index files are many, read from every drive at once.
    bool everyFastIndex = m_useFastIndex;
    for (const auto& v : volumes)
        everyFastIndex = everyFastIndex && platform::PathExists(FastIndexPath(v.second));
    const auto load = [this, &task](const VolumePath& v) { LoadVolumeIndexes(task, v); };
    if (everyFastIndex)
        ForEachVolumeInTurn(volumes, load);
    else
        ForEachVolumeInParallel(volumes, load);
    LoadIndexesBeforeWindow(task);

    if (!m_useFastIndex) {
        std::vector<std::shared_ptr<VindaraFileSystem::Dir>> dirs;
        {
            SyncLock lock(m_dirsLock);
            for (const auto& item : m_dirs) dirs.push_back(item.second);
        }
        // Every entry is in memory: no hour is left for loading on demand.
        for (const auto& dir : dirs) dir->SetAllHoursLoaded();
    }

    const auto endText = boost::format("[FILESYSTEM][%1%][INDEX] Total index loading time: %2% ms. Total indexes %3% "
                                       "from volumes: '%4%'.") %
                         m_name % MsSince(started) % task.total % joined;
    Log()->Message(endText);
    if (m_logger) m_logger->Message(endText);

    std::vector<int> ids;
    GetCameraIds(ids);
    if (!ids.empty()) {
        SyncLock lock(m_volumesLock);
        RemoveChannelsWithoutRecords(ids);
    }
    return task.loaded;
}

void FileSystem::LoadVolumeIndexes(IndexLoadTask& task, const VolumePath& volume) {
    const uint8_t v = volume.first;
    const std::string& path = volume.second;
    auto started = Clock::now();

    if (m_useFastIndex) {
        uint64_t fileSize = 0;
        FastIndexMap hours;
        if (LoadFastIndex(path, fileSize, hours)) {
            const int64_t load = MsSince(started);
            started = Clock::now();
            uint64_t count = 0;
            for (const auto& [camera, cameraHours] : hours) {
                auto dir = GetCameraDir(camera, true);
                for (int32_t hour : cameraHours) dir->EnsureVolumeCount(hour, v);
                count += cameraHours.size();
            }
            const int64_t copy = MsSince(started);
            const double mb = static_cast<double>(fileSize) / 1048576.0;
            const double seconds = static_cast<double>(std::max<int64_t>(load + copy, 1)) / 1000.0;
            const auto text = boost::format("[FILESYSTEM][%1%][INDEX] fast index reading at '%2%' finished. Duration "
                                            "load: %3% ms, copy: %4% ms, total indexes: %5%, file size: %6$0.2f MB, "
                                            "speed: %7$0.2f MB/sec.") %
                              m_name % path % load % copy % count % mb % (mb / seconds);
            Log()->Message(text);
            if (m_logger) m_logger->Message(text);
            // The index of an hour under a re-index marker is not to be
            // trusted (the recorder stops appending to it): every marked
            // hour is read from its video files whenever it is loaded, those
            // of the window here, whether or not the fast index lists them,
            // the others on demand. The other hours stay with the fast
            // index. Nothing is written: the marker, its index and the fast
            // index stay.
            const std::vector<HourIndexName> markers = ListReindexMarkers(path);
            std::vector<std::string> markedFolders;
            for (const HourIndexName& marker : markers) markedFolders.push_back(marker.folder);
            RegisterReindexMarkers(v, markedFolders);
            std::vector<std::pair<int, int>> cameraHours;
            for (const HourIndexName& marker : markers) {
                if (marker.hourNumber < m_firstHour || marker.hourNumber > m_lastHour) continue;
                if (!platform::IsDirectory(platform::JoinPath(path, marker.folder))) continue;
                Log()->Message("[FILESYSTEM][%s][INDEX] re-index marker \"%s\" at '%s': the hour is read from its files.",
                               m_name.c_str(), marker.name.c_str(), path.c_str());
                ReindexLoadedHour(v, marker.folder, false, nullptr, cameraHours);
            }
            {
                std::lock_guard<std::mutex> lock(task.mutex);
                task.loaded[v] = true;
                task.total += count;
            }
            ReindexFolder(v, "PROTECTED", false, nullptr, false);
            return;
        }
    }

    // Parse path: the hour index files and re-index markers. An export into
    // this folder places its day indexes and removes the fast index under
    // the folder's exclusive lock: held shared from the listing to the fast
    // index written below, what this writes never omits what an export
    // placed meanwhile.
    const platform::FolderLock exportsWait(path, platform::FolderLock::Kind::shared);
    const std::string indexFolder = VolumePaths::ChildNoCase(path, "INDEX");
    const bool writable = IsFolderWritable(path) && IsFolderWritable(indexFolder);
    // The volume's or its INDEX folder's listing failed partway: what it
    // gave is read, and nothing is deleted or written (not the index of an
    // hour it did not list, nor a fast index that would lack such hours).
    bool listingCut = false;
    bool warned = false;
    VolumeParse parse;
    parse.volume = v;
    parse.path = path;
    parse.indexFolder = indexFolder;
    parse.skipWrite = [&](const char* what, const std::string& target) {
        if (writable && !listingCut) return false;
        if (!warned && !writable)
            Log()->Warning("[FILESYSTEM][%s][INDEX] volume %s is read-only: index files and folders stay as they are.",
                           m_name.c_str(), path.c_str());
        else if (!warned)
            Log()->Warning("[FILESYSTEM][%s][INDEX] volume %s could not be listed whole: index files and folders stay "
                           "as they are.",
                           m_name.c_str(), path.c_str());
        warned = true;
        if (!writable)
            Log()->Trace("[FILESYSTEM][INDEX] read-only volume: %s \"%s\" skipped.", what, target.c_str());
        else
            Log()->Trace("[FILESYSTEM][INDEX] volume listed in part: %s \"%s\" skipped.", what, target.c_str());
        return true;
    };

    bool outsideWindow = false;
    struct Reindexed {
        std::string folder;
        bool rebuild;
    };
    std::vector<Reindexed> reindex;
    std::vector<IndexLoadTask::EarlierIndex> earlier;
    std::vector<FastIndexHourEntry> fastList;
    std::set<std::pair<int, int>> fastSeen;
    auto addFast = [&](int camera, int hour) {
        if (fastSeen.emplace(camera, hour).second) fastList.push_back(FastIndexHourEntry{0, camera, hour});
    };

    // Whether an index file's hour folder exists is looked up in one listing
    // of the volume folder rather than asked of the file system per file; a
    // folder a listing cut short did not give is looked for by its path.
    std::set<std::string> hourFolders;
    bool volumeListed = false;
    {
        const FolderListing volumeListing(path);
        volumeListed = volumeListing.Ok() && !volumeListing.CutShort();
        listingCut = volumeListing.CutShort();
        for (const auto& item : volumeListing.Items()) hourFolders.insert(item.name);
    }
    parse.hasFolder = [&](const std::string& folder) {
        return hourFolders.count(folder) != 0 ||
               (!volumeListed && platform::PathExists(platform::JoinPath(path, folder)));
    };
    parse.folderRemoved = [&](const std::string& folder) { hourFolders.erase(folder); };
    const FolderListing indexListing(indexFolder);
    listingCut = listingCut || indexListing.CutShort();
    parse.indexFd = indexListing.Fd();
    HourIndexName item;
    // A marker sorts after its hour's index: the marked hours, those before
    // the window included, are known before any index is read.
    {
        std::vector<std::string> markedFolders;
        for (const auto& listed : indexListing.Items())
            if (listed.name.find(".ndx") != std::string::npos && ParseHourIndexName(listed.name, item))
                markedFolders.push_back(item.folder);
        RegisterReindexMarkers(v, markedFolders);
    }
    for (const auto& listed : indexListing.Items()) {
        if (!ParseHourIndexName(listed.name, item)) continue;
        item.regular = listed.regular;
        if (item.hourNumber < m_firstHour || item.hourNumber > m_lastHour) {
            // Hours before the window may hold the files that run into it.
            if (item.hourNumber < m_firstHour) {
                IndexLoadTask::EarlierIndex& e = earlier.emplace_back();
                e.hourNumber = item.hourNumber;
                e.volume = v;
                e.regular = listed.regular;
                std::memcpy(e.name, listed.name.c_str(), sizeof e.name);  // 12 characters and the NUL
            }
            outsideWindow = true;
            continue;
        }
        const HourReindex action = ParseIndexName(parse, item);
        if (action != HourReindex::none) reindex.push_back(Reindexed{item.folder, action == HourReindex::rebuild});
        for (const auto& [camera, hour] : parse.cameraHours) addFast(camera, hour);
    }
    if (!earlier.empty()) {
        std::lock_guard<std::mutex> lock(task.mutex);
        task.earlier.insert(task.earlier.end(), earlier.begin(), earlier.end());
        task.indexFolders[v] = indexFolder;
        if (listingCut) task.listedInPart.insert(v);
    }

    // The hours whose index is missing, refused, empty, not to be trusted
    // (under a marker) or could not be read have their records from their
    // video files. A refused or empty index of a writable volume is written
    // anew from them (whole, or not at all), so that the next opening reads
    // the hour from it; a marked hour's index, one that could not be read
    // and one of an unknown version stay as they are, and their hours are
    // read from the files at every opening. No hour is appended to the fast
    // index here: the whole one written below lists them. A folder that
    // could not be listed leaves its index as it is, and the hour unknown
    // but for what its index gave.
    bool reindexedAny = false;
    for (const auto& r : reindex) {
        parse.cameraHours.clear();
        const LoadedHour loaded = ReindexLoadedHour(v, r.folder, r.rebuild, &indexFolder, parse.cameraHours);
        reindexedAny = reindexedAny || loaded == LoadedHour::records;
        parse.anyUnreadable = parse.anyUnreadable || loaded == LoadedHour::unlisted;
        for (const auto& [camera, hour] : parse.cameraHours) addFast(camera, hour);
    }
    const uint64_t count = parse.count;

    {
        // A volume counts as loaded when any of its index files or hours read
        // from their files gave records; one whose index files all lie
        // outside the hour window was not looked at and is not taken for
        // broken.
        std::lock_guard<std::mutex> lock(task.mutex);
        task.loaded[v] = parse.anyLoaded || reindexedAny || outsideWindow;
    }

    Log()->Message(boost::format("[FILESYSTEM][%1%][INDEX] Parsing index at '%2%' finished. Duration: %3% ms, total "
                                 "indexes: %4%.") %
                   m_name % path % MsSince(started) % count);
    const auto saveStarted = Clock::now();
    if (!parse.skipWrite("fast index", FastIndexPath(path))) {
        // The fast index lists every hour this opening found, those read
        // from their files included: the next opening reads the hours it
        // lists from their index files, or from their files where a marker
        // stands or the index gives nothing. Hours outside the window were
        // not read, and an hour whose index could not be read (a drive
        // failing, a permission) or whose folder could not be listed may be
        // unknown, whole or in part: a fast index written then would hide
        // them at every later opening, so the volume keeps none, and the
        // next opening reads the index files again.
        if (outsideWindow || parse.anyUnreadable) {
            if (platform::PathExists(FastIndexPath(path))) DeleteFastIndex(path);
        } else {
            ::SaveFastIndex(path, fastList, m_writeBufferSize);
        }
    }
    Log()->Message(boost::format("[FILESYSTEM][%1%][INDEX] fast index saving at '%2%' finished. Duration: %3% ms, "
                                 "total indexes: %4%. Buffer: %5% MB.") %
                   m_name % path % MsSince(saveStarted) % fastList.size() % m_writeBufferSize);
    {
        std::lock_guard<std::mutex> lock(task.mutex);
        task.total += count;
    }
    ReindexFolder(v, "PROTECTED", false, nullptr, false);
}

void FileSystem::RegisterReindexMarkers(uint8_t volume, const std::vector<std::string>& hourFolders) {
    std::lock_guard<std::mutex> lock(m_hourIndexCacheLock);
    std::set<std::string>& marked = m_markedHours[volume];
    marked.insert(hourFolders.begin(), hourFolders.end());
}

bool FileSystem::IsMarkedHour(uint8_t volume, const std::string& hourFolder) const {
    std::lock_guard<std::mutex> lock(m_hourIndexCacheLock);
    const auto marked = m_markedHours.find(volume);
    return marked != m_markedHours.end() && marked->second.count(hourFolder) != 0;
}

FileSystem::LoadedHour FileSystem::ReindexLoadedHour(uint8_t volume, const std::string& folder, bool rebuild,
                                                     const std::string* writableIndexFolder,
                                                     std::vector<std::pair<int, int>>& cameraHours) {
    rebuild = rebuild && !IsMarkedHour(volume, folder);
    std::vector<IndexEntry> entries;
    bool listed = false;
    ReindexFolder(volume, folder, rebuild, nullptr, false, false, rebuild ? writableIndexFolder : nullptr, &entries,
                  &listed);
    if (!listed) return LoadedHour::unlisted;
    for (const IndexEntry& e : entries) cameraHours.emplace_back(e.cameraId, e.entry.Hour());
    const LoadedHour result = entries.empty() ? LoadedHour::none : LoadedHour::records;
    std::string volumePath;
    try {
        volumePath = GetVolumePath(volume);
    } catch (const std::out_of_range&) {
        return result;
    }
    const std::string indexPath = HourIndexFilePath(volumePath, HourFolderToIndexName(folder).substr(0, 8));
    std::lock_guard<std::mutex> lock(m_hourIndexCacheLock);
    // The on-demand load of the hour's records finds what was added here.
    m_hourIndexCache[indexPath] = std::move(entries);
    return result;
}

bool FileSystem::RemoveIfEmpty(VolumeParse& parse, const std::string& folder, const std::string& folderPath) {
    if (!platform::ListDirectory(folderPath).empty() || parse.skipWrite("removing", folderPath)) return false;
    if (::rmdir(folderPath.c_str()) != 0) {
        Log()->Warning("[FILESYSTEM][INDEX] Failed to remove directory \"%s\". Error code: %d.", folderPath.c_str(),
                       errno);
        return false;
    }
    parse.folderRemoved(folder);
    Log()->Message("[FILESYSTEM][INDEX] Empty directory \"%s\" removed.", folderPath.c_str());
    return true;
}

FileSystem::HourReindex FileSystem::ParseIndexName(VolumeParse& parse, const HourIndexName& item) {
    const std::string& name = item.name;
    const bool isIdx = name.find(".idx") != std::string::npos;
    const bool isNdx = name.find(".ndx") != std::string::npos;
    parse.cameraHours.clear();
    const std::string folderPath = platform::JoinPath(parse.path, item.folder);
    const std::string indexPath = platform::JoinPath(parse.indexFolder, name);
    if (!parse.hasFolder(item.folder)) {
        Log()->Message("[FS][INDEX] no recordings for %s", folderPath.c_str());
        if (!parse.skipWrite("removing", indexPath)) {
            const bool removed = ::unlink(indexPath.c_str()) == 0;
            Log()->Message("[FS][INDEX] removing index %s : %s, error=%d", indexPath.c_str(), removed ? "OK" : "FAILED",
                           removed ? 0 : errno);
        }
        return HourReindex::none;
    }
    // A marked hour is read from its files alone; its index is neither read
    // nor changed. A folder left empty holds nothing to read: it goes, and
    // its marker with it.
    if (isNdx) return HourReindex::fromFiles;
    if (!isIdx) return HourReindex::none;
    if (IsMarkedHour(parse.volume, item.folder)) {
        RemoveIfEmpty(parse, item.folder, folderPath);
        return HourReindex::none;
    }

    parse.entries.clear();
    bool unreadable = false;
    bool ok = true;
    {
        SyncLock lock(m_indexFilesLock);
        // Opened relative to the listed folder where there is one, so that
        // no path is looked up again per file.
        const bool listed = parse.indexFd >= 0;
        ok = LoadIndexFrom(parse.volume, listed ? parse.indexFd : AT_FDCWD, listed ? name.c_str() : indexPath.c_str(),
                           listed && item.regular, indexPath, HourStartUnixMs(item.hourTime), parse.entries,
                           parse.buffer, unreadable);
    }
    const bool gaveEntries = !parse.entries.empty();
    // A file read whole and accepted, of a version this engine writes, holds
    // no record (only its version word, or a first record cut short).
    const bool knownEmpty = ok && !gaveEntries && parse.buffer.size() >= 4 &&
                            IsWrittenIndexVersion(IndexVersionOf(parse.buffer.data()));
    if (parse.reachingTo != 0) {
        for (const IndexEntry& e : parse.entries) parse.cameras.insert(e.cameraId);
        parse.entries.erase(std::remove_if(parse.entries.begin(), parse.entries.end(),
                                           [&parse](const IndexEntry& e) { return e.entry.end < parse.reachingTo; }),
                            parse.entries.end());
    }
    AddEntriesToDirs(parse.entries, parse.cameraHours);
    parse.count += parse.entries.size();
    parse.anyLoaded = parse.anyLoaded || gaveEntries;
    // An index that could not be read may be whole (a drive's passing error,
    // a permission): it stays as it is, and its hour is read from its files.
    if (!ok && unreadable) {
        if (!gaveEntries) {
            parse.anyUnreadable = true;
            Log()->Warning("[FS] Failed to load any entry from index: %s", indexPath.c_str());
        }
        return HourReindex::fromFiles;
    }
    if (gaveEntries) {
        // Refused after some records: the later ones are read from the
        // files, and the index is written anew from them.
        return ok ? HourReindex::none
                  : (parse.skipWrite("rewriting", indexPath) ? HourReindex::fromFiles : HourReindex::rebuild);
    }
    Log()->Warning("[FS] Failed to load any entry from index: %s", indexPath.c_str());
    if (RemoveIfEmpty(parse, item.folder, folderPath)) {
        // Nothing is left for a broken index to name.
        if (!ok && ::unlink(indexPath.c_str()) == 0)
            Log()->Message("[FILESYSTEM][INDEX] Broken index file \"%s\" removed.", indexPath.c_str());
        return HourReindex::none;
    }
    // Refused, or read as holding nothing while its folder holds files: the
    // hour is read from its files, and its index written anew from them
    // unless the volume is read-only or the index is of a version this
    // engine does not know (perhaps a newer one, kept as it is).
    if ((ok && !knownEmpty) || parse.skipWrite("rewriting", indexPath)) return HourReindex::fromFiles;
    return HourReindex::rebuild;
}

void FileSystem::LoadIndexesBeforeWindow(IndexLoadTask& task) {
    if (task.earlier.empty() || m_windowFirstMs == 0) return;
    // The cameras whose file running into the window is looked for: those of
    // the archive settings and those with records. An archive without
    // settings names its cameras only by their records: there the latest
    // hour before the window is read whatever the window holds, since a
    // camera that recorded then and not in the window may run into it.
    std::set<int> pending;
    for (int32_t id : m_settings.GetChannelIds())
        if (id < m_firstFaceCaptureId) pending.insert(id);
    const bool camerasNamed = !pending.empty();
    {
        std::vector<int> ids;
        GetCameraIds(ids);
        pending.insert(ids.begin(), ids.end());
    }
    // The window is taken from the whole second of its first instant on: a
    // frame save shows a picture of that second, so a file that ends in it
    // gives the frame, as it does when every hour is known.
    const uint64_t firstSecond = m_windowFirstMs - m_windowFirstMs % 1000;
    // Every hour index from `from` on is read. A camera is done when one of
    // them holds a record of it (`read`: its last file begun before the
    // window is among them), or when a record of it begun between `from` and
    // the window's first second is known: every file before that one ended
    // before the window (a camera records one file at a time). A record
    // begun within the first second does not end the search, since the file
    // before it may end in that second.
    const auto resolve = [this, &pending, firstSecond](uint64_t from, const std::set<int>& read) {
        for (auto it = pending.begin(); it != pending.end();) {
            const auto dir = GetCameraDir(*it, false);
            it = read.count(*it) != 0 || (dir && firstSecond > from && dir->HasEntryBetween(from, firstSecond - 1))
                     ? pending.erase(it)
                     : std::next(it);
        }
    };
    {
        // The window's first local hour began this long before its first
        // instant (an hour of a zone with a half-hour offset too).
        TSS first;
        first.FromUtcMilliseconds(m_windowFirstMs + kArchiveUnixOffsetMs);
        const uint64_t intoHour = (uint64_t(first.wMinute) * 60 + first.wSecond) * 1000 + first.dwMilliseconds;
        resolve(m_windowFirstMs >= intoHour ? m_windowFirstMs - intoHour : 0, {});
    }

    // Latest hour first, and of one hour the first volume first; most are
    // never read, so they are taken from a heap one by one, not sorted.
    std::vector<IndexLoadTask::EarlierIndex>& earlier = task.earlier;
    const auto later = [](const IndexLoadTask::EarlierIndex& a, const IndexLoadTask::EarlierIndex& b) {
        return a.hourNumber != b.hourNumber ? a.hourNumber < b.hourNumber : a.volume > b.volume;
    };
    std::make_heap(earlier.begin(), earlier.end(), later);
    auto end = earlier.end();
    const VolumePathMap volumes = GetVolumePaths();
    uint64_t count = 0;
    for (bool first = !camerasNamed; end != earlier.begin() && (first || !pending.empty()); first = false) {
        const int64_t hourNumber = earlier.front().hourNumber;
        uint64_t hourStart = UINT64_MAX;
        std::set<int> read;
        while (end != earlier.begin() && earlier.front().hourNumber == hourNumber) {
            std::pop_heap(earlier.begin(), end, later);
            --end;
            const IndexLoadTask::EarlierIndex& listed = *end;
            HourIndexName item;
            const auto volume = volumes.find(listed.volume);
            if (volume == volumes.end() || !ParseHourIndexName(listed.name, item)) continue;
            item.regular = listed.regular;
            hourStart = std::min(hourStart, HourStartUnixMs(item.hourTime));
            // The volume's listing is some time old: an export may have
            // placed index files and made hour folders since, so they are
            // looked at again, under the lock that keeps exports waiting.
            const platform::FolderLock exportsWait(volume->second, platform::FolderLock::Kind::shared);
            VolumeParse parse;
            parse.volume = listed.volume;
            parse.path = volume->second;
            parse.indexFolder = task.indexFolders[listed.volume];
            // Looked at only before a write; a volume listed in part has
            // nothing written.
            int writable = task.listedInPart.count(listed.volume) != 0 ? 0 : -1;
            parse.skipWrite = [&writable, &parse](const char*, const std::string&) {
                if (writable < 0) writable = IsFolderWritable(parse.path) && IsFolderWritable(parse.indexFolder);
                return writable == 0;
            };
            parse.hasFolder = [&parse](const std::string& folder) {
                return platform::PathExists(platform::JoinPath(parse.path, folder));
            };
            parse.folderRemoved = [](const std::string&) {};
            parse.reachingTo = firstSecond;
            const HourReindex action = ParseIndexName(parse, item);
            if (action != HourReindex::none) {
                const bool rebuild = action == HourReindex::rebuild;
                ReindexLoadedHour(listed.volume, item.folder, rebuild, rebuild ? &parse.indexFolder : nullptr,
                                  parse.cameraHours);
            }
            count += parse.count;
            read.insert(parse.cameras.begin(), parse.cameras.end());
        }
        if (hourStart != UINT64_MAX) resolve(hourStart, read);
    }
    std::lock_guard<std::mutex> lock(task.mutex);
    task.total += count;
}

void FileSystem::RemoveChannelsWithoutRecords(const std::vector<int>& cameraIds) {
    for (int32_t id : m_settings.GetChannelIds())
        if (std::find(cameraIds.begin(), cameraIds.end(), id) == cameraIds.end()) m_settings.RemoveChannel(id);
}
