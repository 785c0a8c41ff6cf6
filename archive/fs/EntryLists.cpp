// Lists of a camera's archive files and of the index entries of several
// channels between two local times or two instants, for the drives channel
// reader and the native export.

#include <boost/lexical_cast.hpp>

#include "archive/fs/FileSystem.h"

namespace {

// Unix milliseconds of a local time argument (the empty stamp is 1970). The
// stamp goes to UTC by the zone rules of its own date, as the hour folders
// and indexes of that date were named: today's offset has no part in it, so
// a summer date listed in winter (or the other way) gives the same records.
uint64_t UnixMsOfArgument(const TSS& t) {
    const uint64_t archive = t.ToUtcMilliseconds();
    return archive >= kArchiveUnixOffsetMs ? archive - kArchiveUnixOffsetMs : 0;
}

}  // namespace

void FileSystem::GetEntries(int camera, const TSS& from, const TSS& to, std::vector<std::string>& paths) {
    GetEntriesBetween(camera, UnixMsOfArgument(from), UnixMsOfArgument(to), paths);
}

void FileSystem::GetEntriesBetween(int camera, uint64_t fromUnixMs, uint64_t toUnixMs,
                                   std::vector<std::string>& paths) {
    std::shared_ptr<VindaraFileSystem::Dir> dir = GetCameraDir(camera, false);
    if (!dir) return;
    dir->ForEachEntry(fromUnixMs, toUnixMs, [&](const VindaraFileSystem::DirEntry& entry) {
        paths.push_back(GetEntryFilePath(camera, entry, kVideoLetter));
        return true;
    });
}

void FileSystem::CollectIndexEntries(const std::vector<std::string>& channels, const TSS& from, const TSS& to,
                                     std::map<std::string, std::vector<IndexEntry>>& entries) {
    CollectIndexEntriesBetween(channels, UnixMsOfArgument(from), UnixMsOfArgument(to), entries);
}

void FileSystem::CollectIndexEntriesBetween(const std::vector<std::string>& channels, uint64_t fromUnixMs,
                                            uint64_t toUnixMs,
                                            std::map<std::string, std::vector<IndexEntry>>& entries) {
    for (const std::string& text : channels) {
        const int camera = boost::lexical_cast<int>(text);
        std::shared_ptr<VindaraFileSystem::Dir> dir = GetCameraDir(camera, false);
        if (!dir) continue;
        // The directory is walked before m_volumesLock is taken: hour loading
        // inside the walk takes the volume lock itself.
        std::vector<VindaraFileSystem::DirEntry> found;
        dir->ForEachEntry(fromUnixMs, toUnixMs, [&found](const VindaraFileSystem::DirEntry& entry) {
            found.push_back(entry);
            return true;
        });
        SyncLock lock(m_volumesLock);
        for (const auto& entry : found) {
            if (entry.volumeIndex >= m_volumes.size()) continue;
            // The same key for every entry of one hour folder of one volume.
            const std::string key =
                m_volumes[entry.volumeIndex].GetFilePath(1, 0, FormatEntryDate(entry.date), kVideoLetter);
            entries[key].push_back(IndexEntry{entry, camera});
        }
    }
}
