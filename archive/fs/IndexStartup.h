#pragma once
// Index start-up of the archive engine: at every initialisation the record
// directories are loaded from the volumes' indexes (the fast index, else the
// hour index files and re-index markers), or the indexes are rebuilt from the
// archive video files: all volumes when a rebuild was asked for (registry
// value IndexRebuilding) or the lost-folder checks (CheckLostFolders) found a
// problem, else only the volumes whose indexes gave no record.
//
// Volumes are loaded and rebuilt on one thread each; the records below are
// shared by the tasks of one run and guarded as their comments say.
//
// Read-only media: every write made here (deleting stale index files and
// empty folders, writing index files and fast indexes) is skipped with a
// warning when the folder it would change is not writable; the records are
// still built in memory.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/fs/FileSystem.h"
#include "base/Tss.h"

// An hour index file or re-index marker that a volume's parse path listed.
struct HourIndexName {
    std::string name;        // "DDMMYYHH.idx" or "DDMMYYHH.ndx"
    bool regular = false;    // the listing says it is a regular file
    std::string folder;      // its hour folder's name, "DD-MM-YY HH"
    TSS hourTime;            // the local hour the folder stands for
    int64_t hourNumber = 0;  // day number x 24 + hour
};

// What the parse path of one volume uses while it reads the volume's hour
// index files.
struct VolumeParse {
    uint8_t volume = 0;
    std::string path;         // the archive folder
    std::string indexFolder;  // its INDEX folder
    int indexFd = -1;         // INDEX open for reading its files by name; -1: by path
    // Whether a write to the volume is skipped (it is read-only, or its
    // folder's or INDEX folder's listing was cut short); warns once.
    std::function<bool(const char* what, const std::string& target)> skipWrite;
    // Whether an hour folder of the volume exists (listed, or found by its
    // path where the listing was not whole).
    std::function<bool(const std::string& folder)> hasFolder;
    // Told of an hour folder the parse removed because it was empty.
    std::function<void(const std::string& folder)> folderRemoved;
    std::vector<IndexEntry> entries;  // the last index file's entries
    std::vector<uint8_t> buffer;
    std::vector<std::pair<int, int>> cameraHours;  // (camera, Unix hour) of the last file's entries
    uint64_t count = 0;      // entries read
    bool anyLoaded = false;  // some index file gave entries
    // an index file could not be read and gave no entry, or an hour folder
    // to be read could not be listed
    bool anyUnreadable = false;
    // For an hour before the window: only its files that run on to this
    // instant (UTC ms since 1970; the window's first instant floored to its
    // second) are taken; 0 takes every file.
    uint64_t reachingTo = 0;
    std::set<int> cameras;  // with reachingTo: the cameras the files read belong to, whether taken or not
};

// Shared by the per-volume loading tasks of one LoadIndexes run.
struct IndexLoadTask {
    FileSystem* fileSystem = nullptr;
    std::mutex mutex;                // guards loaded, total and earlier
    std::map<uint8_t, bool> loaded;  // volume -> its indexes gave records
    uint64_t total = 0;              // items loaded on all volumes
    // The index files the parse paths listed for hours before the window,
    // kept light: most are never read.
    struct EarlierIndex {
        int64_t hourNumber = 0;  // day number x 24 + local hour
        uint8_t volume = 0;
        bool regular = false;
        char name[13] = {};  // "DDMMYYHH.idx" or "DDMMYYHH.ndx"
    };
    std::vector<EarlierIndex> earlier;
    std::map<uint8_t, std::string> indexFolders;  // of the volumes with earlier index files, as found
    // Of those, the volumes whose folder or INDEX listing failed partway:
    // their earlier hours are read, and nothing is written or deleted there.
    std::set<uint8_t> listedInPart;
};

// Shared by the per-volume rebuilding tasks of one RebuildIndexes run.
struct RebuildTask {
    FileSystem* fileSystem = nullptr;
    std::mutex countersMutex;  // guards the folder counters, the start gate and the progress calls
    uint64_t totalFolders = 0;  // hour folders found on all volumes of the run
    // Called under countersMutex with (done, total) after every hour folder
    // and once more when a volume has finished.
    std::function<void(uint64_t done, uint64_t total)> progress;
    uint64_t doneFolders = 0;
    // Volumes that have not counted their hour folders yet. Re-indexing waits
    // until every volume has counted, so the total is complete before the
    // first progress call and the percentage never falls back.
    size_t volumesCounting = 0;
    std::condition_variable counted;
    std::mutex entriesMutex;    // guards entriesTotal, the progress update and the PROTECTED re-indexing
    uint64_t entriesTotal = 0;  // files indexed from hour folders on all volumes
    double progressShare = 0;   // initialisation percent each volume adds
};

// The percentage reporter of a rebuild: whole percent of folders done,
// reported only when it changes; with no folder at all every call reports 0.
class RebuildProgress {
public:
    explicit RebuildProgress(std::function<void(uint64_t percent)> emit) : m_emit(std::move(emit)) {}
    void operator()(uint64_t done, uint64_t total);

private:
    std::function<void(uint64_t)> m_emit;
    uint64_t m_last = 0;
};

// "DD-MM-YY HH" exactly (two digits, '-', two digits, '-', two digits, a
// blank, two digits).
bool IsHourFolderName(const char* name);
// Hour folders of an archive folder, in listing order: folders whose name is
// an hour folder name (never INDEX or PROTECTED, nothing beginning with '.').
// *whole, when given, false when the folder could not be listed whole (those
// of a listing cut short are given).
std::vector<std::string> ListHourFolders(const std::string& archiveFolder, bool* whole = nullptr);
// The volume paths joined with ";".
std::string JoinPaths(const VolumePathMap& volumes);

// Registry switches under SOFTWARE\QOR\Vindara\Video (missing, empty or not a
// number: 0).
int ReadIndexRebuilding();
void WriteIndexRebuilding(int value);
int ReadCheckLostFolders();
