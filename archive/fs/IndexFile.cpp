// Record index files: reading, writing, appending, the hour-detail cache and
// the plain per-volume load from .idx files.

#include "archive/fs/IndexFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <fcntl.h>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <boost/format.hpp>

#include "archive/files/Volume.h"
#include "archive/fs/FileSystem.h"
#include "archive/fs/Reindex.h"
#include "base/Log.h"
#include "base/RecordTime.h"
#include "base/Tss.h"
#include "base/Utilities.h"
#include "platform/Dir.h"
#include "platform/File.h"
#include "platform/FolderLock.h"

using VindaraFileSystem::DirEntry;

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// An index lists the files of one hour, 25 bytes each: anything larger is
// not an index, whatever it holds.
constexpr off_t kMaxIndexFileSize = 64 * 1024 * 1024;

// Whole file into memory; false when it cannot be opened, is not a regular
// file, is empty or is larger than any index. `unreadable` is set when the
// false comes from a failed open or fstat rather than from what the file is.
// `name` is opened relative to the folder `dirFd` (AT_FDCWD for a full path),
// without waiting for a writer of a FIFO. `knownRegular`: the folder listing
// said the entry is a regular file, so the file is not looked at before
// reading; a read shorter than asked then ends it (what a regular file gives at
// its end), and only a file that fills the buffer is asked its size. Otherwise
// the buffer is sized from the open file's own size, never from a seek (a
// folder or a device "seeks" to LONG_MAX). The file's bytes are the first
// `size` of `buffer`, which only ever grows, so that a buffer kept between
// calls is neither filled nor allocated again. A read error after a successful
// open throws the file exception.
bool ReadWholeFile(int dirFd, const char* name, bool knownRegular, const std::string& path,
                   std::vector<uint8_t>& buffer, size_t& size, bool& unreadable) {
    size = 0;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        unreadable = true;
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    size_t want = 0;  // 0: until the end of the file
    if (!knownRegular) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            unreadable = true;
            return false;
        }
        if (!S_ISREG(st.st_mode)) return false;
        if (st.st_size <= 0 || st.st_size > kMaxIndexFileSize) return false;
        want = static_cast<size_t>(st.st_size);
    }
    constexpr size_t kFirstRead = 64 * 1024;
    const size_t need = want ? want : kFirstRead;
    if (buffer.size() < need) buffer.resize(need);
    size_t limit = want ? want : buffer.size();
    // A file that shrank since fstat gives what is left; one that grew gives
    // the size fstat saw.
    while (size < limit) {
        const ssize_t n = ::read(fd, buffer.data() + size, limit - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The entry became a folder since it was listed.
            if (errno == EISDIR) return false;
            platform::FileException::ThrowErrno(errno, path);
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
        if (want) continue;
        if (size < limit) break;
        // The buffer is full: the file's size says how much more there is.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            unreadable = true;
            size = 0;
            return false;
        }
        if (!S_ISREG(st.st_mode) || st.st_size > kMaxIndexFileSize) {
            size = 0;
            return false;
        }
        want = std::max(static_cast<size_t>(st.st_size), size);
        if (want == size) break;
        if (buffer.size() < want) buffer.resize(want);
        limit = want;
    }
    return size > 0;
}

// Whether the regular file at `path`, of which `st` was read, holds exactly
// `bytes`; a file that cannot be read does not.
bool HoldsBytes(const std::string& path, const struct stat& st, const std::vector<uint8_t>& bytes) {
    if (st.st_size != static_cast<off_t>(bytes.size())) return false;
    std::vector<uint8_t> buffer;
    size_t size = 0;
    bool unreadable = false;
    try {
        if (!ReadWholeFile(AT_FDCWD, path.c_str(), false, path, buffer, size, unreadable)) return false;
    } catch (const platform::FileException&) {
        return false;
    }
    return size == bytes.size() && std::equal(bytes.begin(), bytes.end(), buffer.begin());
}

// The INDEX folder of an archive folder, in the spelling found on disk.
std::string IndexFolderOf(const std::string& archiveFolder) {
    std::string exact = platform::JoinPath(archiveFolder, "INDEX");
    if (platform::IsDirectory(exact)) return exact;
    if (auto found = platform::FindChildNoCase(archiveFolder, "INDEX")) return platform::JoinPath(archiveFolder, *found);
    return exact;
}

// The index versions whose entries are read (the two written and the first).
bool IsReadIndexVersion(uint32_t version) {
    return version == INDEX_VERSION_1 || version == INDEX_VERSION_2 || version == INDEX_VERSION_3;
}

// How decoding an index file's entries ended: all of them read, or stopped
// at an entry whose time is invalid (its seconds fields kept for the message)
// or whose camera id is cut off.
struct IndexDecoding {
    enum { Complete, InvalidTime, NoCameraId } result = Complete;
    int time1 = 0;
    int time2 = 0;
};

// Appends the entries of an index file's bytes (`size` of them, the version
// word first, a version of the three read) up to the first bad one.
IndexDecoding DecodeIndexEntries(const uint8_t* bytes, size_t size, uint32_t version, uint8_t volumeIndex,
                                 uint64_t date, std::vector<IndexEntry>& out) {
    const size_t bodySize = IndexBodySize(version);
    const size_t idSize = IndexCameraIdSize(version);
    size_t pos = 4;
    IndexDecoding decoding;
    while (true) {
        if (size - pos < bodySize) return decoding;
        const uint8_t* p = bytes + pos;
        IndexEntry e;
        const uint64_t beginMsPart = version == INDEX_VERSION_1 ? 0 : GetU32(p + 13);
        const uint64_t endMsPart = version == INDEX_VERSION_1 ? 0 : GetU32(p + 17);
        e.entry.begin = uint64_t(GetU32(p)) * 1000 + beginMsPart;
        e.entry.end = uint64_t(GetU32(p + 4)) * 1000 + endMsPart;
        e.entry.fileId = GetU32(p + 8);
        pos += bodySize;
        // A millisecond field above 999 would carry into the seconds and
        // could wrap them when the entry is written back: refused as an
        // invalid time. That is the only way an entry time can be out of
        // range: the seconds are a 32-bit count, which always converts,
        // and local fields made from a UTC instant and a zone offset have
        // their hour, minute and second in range (no leap second shows as
        // :60, as a broken-down time of a "right/" zone would).
        if (beginMsPart > 999 || endMsPart > 999) {
            decoding.result = IndexDecoding::InvalidTime;
            decoding.time1 = static_cast<int>(GetU32(p));
            decoding.time2 = static_cast<int>(GetU32(p + 4));
            return decoding;
        }
        if (size - pos < idSize) {
            decoding.result = IndexDecoding::NoCameraId;
            return decoding;
        }
        e.cameraId = idSize == 4 ? static_cast<int32_t>(GetU32(bytes + pos))
                                 : static_cast<int32_t>(bytes[pos] | (bytes[pos + 1] << 8));
        pos += idSize;
        e.entry.volumeIndex = volumeIndex;
        e.entry.date = date;
        out.push_back(e);
    }
}

// The entries of the index file at `path` as written (none settled), up to
// its first bad one; none when it cannot be read or is of another version.
// Says nothing of what it finds wrong: the file's own loading does.
std::vector<IndexEntry> WrittenIndexEntries(const std::string& path) {
    std::vector<IndexEntry> entries;
    std::vector<uint8_t> buffer;
    size_t size = 0;
    bool unreadable = false;
    try {
        if (!ReadWholeFile(AT_FDCWD, path.c_str(), false, path, buffer, size, unreadable) || size < 4)
            return entries;
    } catch (const platform::FileException&) {
        return entries;
    }
    const uint32_t version = GetU32(buffer.data());
    if (IsReadIndexVersion(version)) DecodeIndexEntries(buffer.data(), size, version, 0, 0, entries);
    return entries;
}

// How far from its hour's beginning an index file's entries are settled: an
// hour folder's files begin within its hour (two in a repeated one) and end
// soon after.
constexpr uint64_t kSettledReachMs = 3 * uint64_t(kMsPerHour);

// The local times named twice near one index file's hour, told by the zone
// once for all its entries; an instant beyond that reach (no entry a writer
// makes) is asked of the zone on its own.
class RepeatedLocalTimes {
public:
    explicit RepeatedLocalTimes(uint64_t hourStartUnixMs)
        : m_from(hourStartUnixMs > kSettledReachMs ? hourStartUnixMs - kSettledReachMs : 0),
          m_to(hourStartUnixMs + kSettledReachMs),
          m_known(RepeatedStretchNear(hourStartUnixMs, kSettledReachMs, &m_stretch)) {}

    // Both instants (Unix ms) the local time of an instant names; equal where
    // it is named once.
    std::pair<uint64_t, uint64_t> OccurrencesAt(uint64_t unixMs) const {
        if (m_known && unixMs >= m_from && unixMs <= m_to) return m_stretch.OccurrencesAt(unixMs);
        const LocalTimeOccurrences at = UtcOccurrencesAt(unixMs + kArchiveUnixOffsetMs);
        return {at.first - kArchiveUnixOffsetMs, at.second - kArchiveUnixOffsetMs};
    }
    bool IsRepeated(uint64_t unixMs) const {
        const auto at = OccurrencesAt(unixMs);
        return at.first != at.second;
    }

private:
    uint64_t m_from, m_to;
    RepeatedStretch m_stretch;
    bool m_known;
};

// An entry's begin and end are instants, but what wrote it may have made them
// from local time stamps: the recorder enters a file through its first and
// last frame's local times, and a local time of the hour the clocks repeat
// goes to its first occurrence, so a file begun in the second occurrence is
// entered an hour early. Such an entry is moved to the instants the frames
// reader gives the file's frames (`first`, and `last` when hasLast; its first
// record's bias names the occurrence), and only within the two occurrences of
// its own local times (`begin` and `end`, as RepeatedLocalTimes gives them).
// The entry as settled.
DirEntry SettledEntry(const DirEntry& entry, const std::pair<uint64_t, uint64_t>& begin,
                      const std::pair<uint64_t, uint64_t>& end, uint64_t first, uint64_t last, bool hasLast) {
    const auto either = [](const std::pair<uint64_t, uint64_t>& at, uint64_t unixMs) {
        return at.first != at.second && (unixMs == at.first || unixMs == at.second);
    };
    DirEntry settled = entry;
    const int64_t moved = either(begin, first) ? static_cast<int64_t>(first - entry.begin) : 0;
    settled.begin += static_cast<uint64_t>(moved);
    if (hasLast && either(end, last))
        settled.end = last;
    else if (moved != 0 && either(end, entry.end + static_cast<uint64_t>(moved)))
        settled.end += static_cast<uint64_t>(moved);
    return settled;
}

// The archive video file of an index entry, in the hour folder at
// `hourFolderPath`.
std::string EntryVideoFilePath(const std::string& hourFolderPath, const IndexEntry& e) {
    char id[16];
    std::snprintf(id, sizeof id, "%X.", e.entry.fileId);
    return platform::JoinPath(hourFolderPath, id + FormatChannelExtension(kVideoLetter, e.cameraId));
}

// "DDMMYYHH": the name, without extension, of a local hour's index file.
std::string LocalHourIndexName(int year, int month, int day, int hour) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d%02d%02d%02d", day % 100, month % 100, year % 100, hour % 100);
    return name;
}

// "DDMMYYHH" of the local hour `hours` away from the one an index name names
// (calendar arithmetic, no zone); empty for a name that is not an hour's.
std::string LocalHourIndexNameAway(const std::string& indexName, int hours) {
    TSS hour;
    if (!hour.Parse(IndexNameToHourFolder(indexName).c_str())) return std::string();
    std::tm fields{};
    fields.tm_year = hour.wYear - 1900;
    fields.tm_mon = hour.wMonth - 1;
    fields.tm_mday = hour.wDay;
    fields.tm_hour = hour.wHour + hours;
    const std::time_t t = ::timegm(&fields);
    std::tm moved{};
    if (t == static_cast<std::time_t>(-1) || !::gmtime_r(&t, &moved)) return std::string();
    return LocalHourIndexName(moved.tm_year + 1900, moved.tm_mon + 1, moved.tm_mday, moved.tm_hour);
}

// What a camera's entries near the repeated hour say of their own instants,
// told by a witness: an entry of the camera at a local time named once, and
// how far its file's first frame lies after its begin (negative: before).
// The recorder's own entries of such times are their frames' instants, but
// for an entry made some other way (from a file's creation time) a few
// minutes off; an index written by a clock off the frames' is off by its
// clock's difference in every entry alike.
struct Witness {
    bool found = false;
    int64_t frameAfterEntryMs = 0;
};

// Whether a witness says that an entry's move to its file's instants
// (`movedMs`, the occurrence its local times name) is the difference of the
// clock that wrote the whole index rather than the recorder's reading of a
// repeated local time: the witness's own file lies nearer that move from its
// entry than its entry's instant. A witness minutes off its file is no such
// clock's; nor is one off the other way.
bool OffByTheSameClock(const Witness& witness, int64_t movedMs) {
    if (!witness.found || movedMs == 0) return false;
    const int64_t off = witness.frameAfterEntryMs;
    const auto distance = [](int64_t a, int64_t b) { return a > b ? a - b : b - a; };
    return distance(off, movedMs) < distance(off, 0);
}

// The entries, as written, of the index files of the local hours before and
// after one index file's, in the same INDEX folder, with their hour folders;
// read when first asked for, once for every camera of that index.
class NeighbourIndexes {
public:
    explicit NeighbourIndexes(const std::string& indexPath) : m_indexPath(indexPath) {}

    struct Hour {
        std::string folderPath;
        std::vector<IndexEntry> entries;
    };
    const std::vector<Hour>& Hours() {
        if (m_read) return m_hours;
        m_read = true;
        const std::string indexFolder = platform::ParentPath(m_indexPath);
        const std::string archiveFolder = platform::ParentPath(indexFolder);
        const std::string indexName = platform::FileNamePart(m_indexPath);
        for (const int away : {-1, 1}) {
            const std::string name = LocalHourIndexNameAway(indexName, away);
            if (name.empty()) continue;
            m_hours.push_back(Hour{platform::JoinPath(archiveFolder, IndexNameToHourFolder(name)),
                                   WrittenIndexEntries(platform::JoinPath(indexFolder, name + ".idx"))});
        }
        return m_hours;
    }

private:
    const std::string& m_indexPath;
    bool m_read = false;
    std::vector<Hour> m_hours;
};

// The first witness of `camera` whose file can be read: among entries[from..]
// (of an index file whose files are in hourFolderPath), else in the index
// files of the local hours before and after, read as written.
Witness WitnessOf(int32_t camera, const std::vector<IndexEntry>& entries, size_t from,
                  const std::string& hourFolderPath, NeighbourIndexes& neighbours, const RepeatedLocalTimes& times) {
    const auto testify = [camera, &times](const IndexEntry& e, const std::string& folderPath) {
        Witness w;
        if (e.cameraId != camera || !e.entry.IsSet() || times.IsRepeated(e.entry.begin)) return w;
        uint64_t first = 0, last = 0;
        bool hasLast = false;
        if (!ReadRecordedInstants(EntryVideoFilePath(folderPath, e), first, last, hasLast)) return w;
        w.found = true;
        w.frameAfterEntryMs = static_cast<int64_t>(first - e.entry.begin);
        return w;
    };
    for (size_t i = from; i < entries.size(); ++i)
        if (const Witness w = testify(entries[i], hourFolderPath); w.found) return w;
    for (const NeighbourIndexes::Hour& hour : neighbours.Hours())
        for (const IndexEntry& e : hour.entries)
            if (const Witness w = testify(e, hour.folderPath); w.found) return w;
    return Witness{};
}

// SettledEntry for the entries from `from` on of the index file of one hour
// folder (hourStartUnixMs: where the hour begins; 0 for none, as the
// PROTECTED index). An hour far from any change of offset costs two look-ups
// of the zone and nothing per entry; one near a change a few more, and an
// entry no zone question. An entry is moved unless its camera's witness
// (looked for once, when an entry of the camera would move) says the move is
// the difference of the clock that wrote the index: such an index is off for
// every entry alike, and moving those of the repeated hour alone would set
// them apart from the rest.
void SettleRepeatedHourEntries(const std::string& indexPath, uint64_t hourStartUnixMs, std::vector<IndexEntry>& entries,
                               size_t from) noexcept {
    if (from >= entries.size() || hourStartUnixMs == 0) return;
    if (!MayRepeatLocalTimeNear(hourStartUnixMs, kSettledReachMs)) return;
    try {
        const std::string hourFolder = IndexNameToHourFolder(platform::FileNamePart(indexPath));
        if (hourFolder.empty()) return;
        const std::string folderPath =
            platform::JoinPath(platform::ParentPath(platform::ParentPath(indexPath)), hourFolder);
        const RepeatedLocalTimes times(hourStartUnixMs);
        std::map<int32_t, Witness> witnesses;
        NeighbourIndexes neighbours(indexPath);
        for (size_t i = from; i < entries.size(); ++i) {
            IndexEntry& e = entries[i];
            const auto begin = times.OccurrencesAt(e.entry.begin);
            const auto end = times.OccurrencesAt(e.entry.end);
            if (begin.first == begin.second && end.first == end.second) continue;
            uint64_t first = 0, last = 0;
            bool hasLast = false;
            if (!ReadRecordedInstants(EntryVideoFilePath(folderPath, e), first, last, hasLast)) continue;
            const DirEntry settled = SettledEntry(e.entry, begin, end, first, last, hasLast);
            if (settled.begin == e.entry.begin && settled.end == e.entry.end) continue;
            const int64_t moved = settled.begin != e.entry.begin ? static_cast<int64_t>(settled.begin - e.entry.begin)
                                                                 : static_cast<int64_t>(settled.end - e.entry.end);
            auto witness = witnesses.find(e.cameraId);
            if (witness == witnesses.end())
                witness =
                    witnesses.emplace(e.cameraId, WitnessOf(e.cameraId, entries, from, folderPath, neighbours, times))
                        .first;
            if (!OffByTheSameClock(witness->second, moved)) e.entry = settled;
        }
    } catch (...) {
        // Out of memory: the entries not yet settled stay as written.
    }
}

}  // namespace

uint32_t IndexVersionOf(const uint8_t* bytes) { return GetU32(bytes); }

bool IsWrittenIndexVersion(uint32_t version) { return version == INDEX_VERSION_2 || version == INDEX_VERSION_3; }

void AppendIndexEntryBytes(std::vector<uint8_t>& out, const IndexEntry& e) {
    PutU32(out, static_cast<uint32_t>(e.entry.begin / 1000));
    PutU32(out, static_cast<uint32_t>(e.entry.end / 1000));
    PutU32(out, e.entry.fileId);
    out.push_back(e.entry.volumeIndex);
    PutU32(out, static_cast<uint32_t>(e.entry.begin % 1000));
    PutU32(out, static_cast<uint32_t>(e.entry.end % 1000));
    PutU32(out, static_cast<uint32_t>(e.cameraId));
}

std::vector<uint8_t> EncodeIndexFile(const std::vector<IndexEntry>& entries) {
    std::vector<uint8_t> out;
    out.reserve(4 + 25 * entries.size());
    PutU32(out, INDEX_VERSION_3);
    for (const auto& e : entries) AppendIndexEntryBytes(out, e);
    return out;
}

std::string IndexNameToHourFolder(const std::string& name) {
    if (name.size() < 8) return std::string();
    // "DDMMYYHH..." -> "DD-MM-YY HH"; run for every index file at start-up.
    const char folder[] = {name[0], name[1], '-', name[2], name[3], '-', name[4], name[5], ' ', name[6], name[7]};
    return std::string(folder, sizeof folder);
}

std::string HourFolderToIndexName(const std::string& hourFolder) {
    std::string name;
    for (char c : hourFolder)
        if (c != '-' && c != ' ') name += c;
    return name + ".idx";
}

void ForEachVolumeInParallel(const VolumePathMap& volumes, const std::function<void(const VolumePath&)>& task) {
    if (volumes.empty()) return;
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> errors(volumes.size());
    threads.reserve(volumes.size() - 1);
    size_t i = 0;
    for (auto it = std::next(volumes.begin()); it != volumes.end(); ++it) {
        const VolumePath volume(it->first, it->second);
        std::exception_ptr* error = &errors[++i];
        threads.emplace_back([&task, volume, error] {
            try {
                task(volume);
            } catch (...) {
                *error = std::current_exception();
            }
        });
    }
    try {
        task(*volumes.begin());
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (auto& t : threads) t.join();
    // A task's failure reaches the caller as it would on one thread.
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

void ForEachVolumeInTurn(const VolumePathMap& volumes, const std::function<void(const VolumePath&)>& task) {
    std::exception_ptr first;
    for (const auto& v : volumes) {
        try {
            task(v);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

uint64_t IndexFileDate(const std::string& fileName) {
    TSS hourStart;
    if (!hourStart.Parse(IndexNameToHourFolder(fileName).c_str())) return 0;
    return HourStartUnixMs(hourStart);
}

uint64_t HourStartUnixMs(const TSS& hourStart) {
    // The folder of an hour whose beginning the clock skipped (a spring change
    // off the whole hour, as on Lord Howe Island) begins when the clock
    // enters that hour, not at the instant before the change that reading
    // its HH:00 with the summer offset would give (the previous hour's).
    const uint64_t archiveMs = hourStart.ToUtcMillisecondsAtOrAfter();
    return archiveMs >= kArchiveUnixOffsetMs ? archiveMs - kArchiveUnixOffsetMs : 0;
}

bool FileSystem::LoadIndex(uint8_t volumeIndex, const std::string& path, std::vector<IndexEntry>& out) {
    std::vector<uint8_t> buffer;
    bool unreadable = false;
    return LoadIndexFrom(volumeIndex, AT_FDCWD, path.c_str(), false, path, IndexFileDate(platform::FileNamePart(path)),
                         out, buffer, unreadable);
}

bool FileSystem::LoadIndexFrom(uint8_t volumeIndex, int dirFd, const char* name, bool knownRegular,
                               const std::string& path, uint64_t date, std::vector<IndexEntry>& out,
                               std::vector<uint8_t>& buffer, bool& unreadable) {
    CalcTime timer("FileSystem::LoadIndex", 50, "Reading index file: \"" + path + "\" finished.");
    unreadable = false;
    // However the read ends, the entries it gave are settled.
    struct Settle {
        const std::string& path;
        uint64_t date;
        std::vector<IndexEntry>& out;
        size_t from;
        ~Settle() { SettleRepeatedHourEntries(path, date, out, from); }
    } settle{path, date, out, out.size()};
    try {
        size_t size = 0;
        if (!ReadWholeFile(dirFd, name, knownRegular, path, buffer, size, unreadable) || size < 4) return false;
        const uint8_t* const bytes = buffer.data();
        const uint32_t version = GetU32(bytes);
        if (static_cast<int32_t>(version) < m_minIndexVersion) return false;
        if (!IsReadIndexVersion(version)) return true;
        const IndexDecoding decoding = DecodeIndexEntries(bytes, size, version, volumeIndex, date, out);
        if (decoding.result == IndexDecoding::InvalidTime) {
            const int t1 = decoding.time1;
            const int t2 = decoding.time2;
            ReportError(__LINE__, -1,
                        str(boost::format("[FS][LOAD_INDEX] Entry time is INVALID. time1=%8d, time2=%8d.") % t1 % t2),
                        str(boost::format("Index entry time is INVALID. time1=%8d, time2=%8d.") % t1 % t2),
                        static_cast<unsigned long>(-1));
            return false;
        }
        if (decoding.result == IndexDecoding::NoCameraId) {
            if (version == INDEX_VERSION_3)
                ReportError(__LINE__, -1, "[FS][LOAD_INDEX] Failed to read index (INDEX_VERSION_3) (camera id).",
                            "Failed to read index (INDEX_VERSION_3) (camera id).", static_cast<unsigned long>(-1));
            else
                ReportError(__LINE__, -1, "[FS][LOAD_INDEX] Failed to read index (camera id).",
                            "Failed to read index (camera id).", static_cast<unsigned long>(-1));
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        unreadable = true;
        ReportError(__LINE__, -1,
                    str(boost::format("[FS][LOAD_INDEX] %s:: out of memory while reading %s") % m_name % path),
                    str(boost::format("%s:: out of memory while reading %s") % m_name % path),
                    static_cast<unsigned long>(-1));
        return false;
    } catch (const platform::FileException& ex) {
        unreadable = true;
        ReportError(__LINE__, -1,
                    str(boost::format("[FS][LOAD_INDEX] %s:: file exception (%d) OS(%ld) while reading %s") % m_name %
                        ex.m_cause % ex.m_lOsError % path),
                    str(boost::format("%s:: file exception (%d) OS(%ld) while reading %s") % m_name % ex.m_cause %
                        ex.m_lOsError % path),
                    static_cast<unsigned long>(ex.m_lOsError));
        return false;
    }
}

bool FileSystem::SaveIndexFile(const std::string& path, const std::vector<IndexEntry>& entries, int* osError,
                               const platform::FileOwnership* newFile) {
    // Replaced whole or not at all: a write cut short (a full disk, a crash)
    // leaves the old index as it was, never new entries over its old tail.
    const std::vector<uint8_t> bytes = EncodeIndexFile(entries);
    // An index that already holds these bytes is left as it is: nothing to
    // replace, and a rebuild of right indexes makes no file.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && HoldsBytes(path, old, bytes)) return true;
    // Loading takes only names of 12 characters, so it never reads a temporary
    // left by a crash, and a rebuild, which keeps in the INDEX folder only
    // names holding ".ini" and the index files of the hours it finds,
    // removes it. A new index is left to the system: a crash can only leave
    // it missing, as it was before, or empty, which loading takes for broken
    // and re-indexes from the video files.
    // A caller that reports the failure itself (an export telling a full
    // disk) needs its cause.
    const auto keepError = [osError](long error) {
        if (osError) *osError = error != 0 ? static_cast<int>(error) : EIO;
    };
    try {
        // What cannot be opened gives false without a message.
        platform::FileException notOpened(platform::FileException::none, 0, path);
        if (platform::File::ReplaceWhole(
                path, [&bytes](platform::File& file) { file.Write(bytes.data(), bytes.size()); },
                platform::File::ReplaceFlush::whenReplacing, &notOpened, newFile))
            return true;
        keepError(notOpened.m_lOsError);
        return false;
    } catch (const platform::FileException& ex) {
        keepError(ex.m_lOsError);
        // The message names the index, not its temporary, as a write in place
        // would.
        ReportError(__LINE__, -1,
                    str(boost::format("[FILESYSTEM][INDEX] Saving index file [%s] failed. File: %s, Error: %d") % path %
                        path % ex.m_cause),
                    str(boost::format("Saving index file [%s] failed. File: %s, Error: %d") % path % path %
                        ex.m_cause),
                    static_cast<unsigned long>(-1));
    } catch (const platform::ArchiveException& ex) {
        keepError(0);
        ReportError(__LINE__, -1,
                    str(boost::format("[FILESYSTEM][INDEX] Saving index file [%s] failed. File: %s, Error: %d") % path %
                        ex.m_strFileName % ex.m_cause),
                    str(boost::format("Saving index file format [%s] failed. File: %s, Error: %d") % path %
                        ex.m_strFileName % ex.m_cause),
                    static_cast<unsigned long>(-1));
    }
    return false;
}

bool FileSystem::AppendIndexEntry(const std::string& indexPath, const IndexEntry& entry) {
    SyncLock lock(m_indexFilesLock);
    std::string marker = indexPath;
    if (marker.size() >= 4) marker.replace(marker.size() - 4, 4, ".ndx");
    if (!platform::PathExists(indexPath) || platform::PathExists(marker)) return false;
    const int fd = ::open(indexPath.c_str(), O_WRONLY);
    if (fd < 0) return false;
    std::vector<uint8_t> bytes;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end == 0) PutU32(bytes, INDEX_VERSION_3);
    AppendIndexEntryBytes(bytes, entry);
    const ssize_t written = end < 0 ? -1 : ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    return written == static_cast<ssize_t>(bytes.size());
}

std::vector<std::string> FileSystem::HourIndexNames(int hour) const {
    std::vector<std::string> names;
    if (hour < 0) return names;
    // The .idx files are named by local hour. Where the zone's offset is not
    // a whole hour (or a change of offset falls inside it), one UTC hour
    // overlaps two local hours: every quarter hour and the last millisecond
    // are looked at, which covers offsets in quarter hours.
    const uint64_t start = static_cast<uint64_t>(hour) * kMsPerHour + kArchiveUnixOffsetMs;
    for (uint64_t at = 0; at <= kMsPerHour; at += kMsPerHour / 4) {
        TSS local;
        local.FromUtcMilliseconds(start + std::min<uint64_t>(at, kMsPerHour - 1));
        if (local.IsEmpty()) continue;
        const std::string name = LocalHourIndexName(local.wYear, local.wMonth, local.wDay, local.wHour);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

namespace {

// The owner, group and mode of a new index at `indexPath`: those of the
// index of the local hour before or after, else the INDEX folder's own
// without its search bits; none when neither can be looked at.
std::optional<platform::FileOwnership> NewIndexOwnership(const std::string& indexPath) {
    const std::string folder = platform::ParentPath(indexPath);
    const std::string name = platform::FileNamePart(indexPath);
    struct stat st {};
    for (const int away : {-1, 1}) {
        const std::string neighbour = LocalHourIndexNameAway(name, away);
        if (!neighbour.empty() && ::stat(platform::JoinPath(folder, neighbour + ".idx").c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            return platform::FileOwnership{st.st_uid, st.st_gid, st.st_mode & 0777u};
    }
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return platform::FileOwnership{st.st_uid, st.st_gid, st.st_mode & 0666u};
    return std::nullopt;
}

}  // namespace

std::string HourIndexFilePath(const std::string& archiveFolder, const std::string& hourName) {
    return platform::JoinPath(IndexFolderOf(archiveFolder), hourName + ".idx");
}

std::vector<IndexEntry> FileSystem::HourEntriesFromFiles(uint8_t volume, const std::string& hourName,
                                                         const std::string* writeMissingIndex) {
    std::vector<IndexEntry> entries;
    const std::string folder = IndexNameToHourFolder(hourName);
    std::string volumePath;
    try {
        volumePath = GetVolumePath(volume);
    } catch (const std::out_of_range&) {
        return entries;
    }
    // A folder that is not there holds no records; nothing to list.
    if (!platform::IsDirectory(platform::JoinPath(volumePath, folder))) return entries;
    struct stat st {};
    const auto missing = [&st](const std::string& path) { return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT; };
    if (!writeMissingIndex || IsMarkedHour(volume, folder) || !missing(*writeMissingIndex)) {
        ReindexFolder(volume, folder, false, nullptr, true, false, nullptr, &entries);
        return entries;
    }
    // Without its index the hour is known only to the fast index, which an
    // export into the folder removes: the next opening, reading the index
    // files, would not know it. The index is written as the parse path
    // writes a refused one, under the lock that keeps exports waiting from
    // the listing to the write, so that it never omits a file an export
    // placed meanwhile, nor replaces an index an export placed.
    const platform::FolderLock exportsWait(volumePath, platform::FolderLock::Kind::shared);
    const std::string& indexPath = *writeMissingIndex;
    if (!IsFolderWritable(volumePath) || !IsFolderWritable(platform::ParentPath(indexPath))) {
        ReindexFolder(volume, folder, false, nullptr, true, false, nullptr, &entries);
        return entries;
    }
    const std::string folderPath = platform::JoinPath(volumePath, folder);
    const auto onVolume = [volume](std::vector<IndexEntry>& records) {
        for (IndexEntry& e : records) e.entry.volumeIndex = volume;
    };
    // A file left out of the index is shown by this opening as it reads now.
    std::vector<IndexEntry> leftOut;
    int error = 0;
    const bool listed = ReadHourFolderRecords(folderPath, folder, {}, entries, error, &leftOut);
    onVolume(entries);
    onVolume(leftOut);
    const std::vector<IndexEntry> written = entries;
    entries.insert(entries.end(), leftOut.begin(), leftOut.end());
    if (!listed) {
        getDefaultDebugInstance()->Message(
            "[FILESYSTEM][%s][INDEX] missing index \"%s\" not written: hour folder \"%s\" not listed whole (%d).",
            m_name.c_str(), indexPath.c_str(), folderPath.c_str(), error);
        return entries;
    }
    if (written.empty()) return entries;
    // The recorder appends to the index it finds, as its own user: a new
    // index is its, as the neighbouring ones are, or it is not written.
    const std::optional<platform::FileOwnership> ownership = NewIndexOwnership(indexPath);
    if (!ownership) return entries;
    std::string marker = indexPath;
    marker.replace(marker.size() - 4, 4, ".ndx");
    SyncLock lock(m_indexFilesLock);
    // Written only where nothing stands: neither an index nor a marker
    // placed since the look.
    if (!missing(indexPath) || !missing(marker)) return entries;
    if (!SaveIndexFile(indexPath, written, nullptr, &*ownership)) {
        getDefaultDebugInstance()->Message(
            "[FILESYSTEM][%s][INDEX] missing index \"%s\" not written (owner %u:%u, mode %o).", m_name.c_str(),
            indexPath.c_str(), ownership->owner, ownership->group, ownership->mode);
        return entries;
    }
    if (leftOut.empty())
        getDefaultDebugInstance()->Message("[FILESYSTEM][%s][INDEX] missing index \"%s\" written from its files.",
                                           m_name.c_str(), indexPath.c_str());
    else
        getDefaultDebugInstance()->Message(
            "[FILESYSTEM][%s][INDEX] missing index \"%s\" written from its files, %u file(s) of the hour left out: "
            "still being written or never finished.",
            m_name.c_str(), indexPath.c_str(), static_cast<unsigned>(leftOut.size()));
    // A recorder that finished a file after the listing (one placed since,
    // or one the listing left out) had its append refused while the index
    // was missing. Its file was whole before the rename, so a listing after
    // it finds the file: one the index does not list yet is appended as the
    // recorder would have. A file still being written is its writer's to
    // append, now that the index stands.
    std::set<uint64_t> indexed;
    for (const IndexEntry& e : written) indexed.insert(ArchiveFileKey(e.cameraId, e.entry.fileId));
    std::vector<IndexEntry> finished;
    ReadHourFolderRecords(
        folderPath, folder,
        [&indexed](int camera, uint32_t fileId) { return indexed.count(ArchiveFileKey(camera, fileId)) != 0; },
        finished, error);
    if (finished.empty()) return entries;
    onVolume(finished);
    for (const IndexEntry& e : WrittenIndexEntries(indexPath))
        indexed.insert(ArchiveFileKey(e.cameraId, e.entry.fileId));
    for (const IndexEntry& e : finished) {
        const uint64_t key = ArchiveFileKey(e.cameraId, e.entry.fileId);
        if (!indexed.count(key) && !AppendIndexEntry(indexPath, e)) continue;
        // Shown with the times of its whole file.
        std::erase_if(entries, [key](const IndexEntry& shown) {
            return ArchiveFileKey(shown.cameraId, shown.entry.fileId) == key;
        });
        entries.push_back(e);
    }
    return entries;
}

void FileSystem::LoadHourIndex(HourLoadTask& task, const VolumePath& volume) {
    uint64_t found = 0;
    // The hours whose index gave records, with those records (looked at
    // again only when none of them is this camera's).
    std::vector<std::pair<const std::string*, std::vector<IndexEntry>>> fromIndex;
    const auto take = [&task, &found](const std::vector<IndexEntry>& entries, bool ownHourOnly) {
        uint64_t local = 0;
        std::lock_guard<std::mutex> lock(task.mutex);
        for (const auto& e : entries) {
            if (e.cameraId != task.camera || (ownHourOnly && e.entry.Hour() != task.hour)) continue;
            ++local;
            // A local hour's file may hold the neighbouring UTC hour's
            // records too: they are kept (a set holds each once), and
            // counted by their own hour.
            task.entries->insert(e.entry);
            if (e.entry.Hour() == task.hour) ++found;
        }
        return local;
    };
    for (const std::string& hourName : task.hourNames) {
        const std::string path = HourIndexFilePath(volume.second, hourName);
        const auto start = std::chrono::steady_clock::now();
        std::vector<IndexEntry> entries;
        bool readDisk = false;
        bool fromFiles = false;
        {
            std::unique_lock<std::mutex> lock(m_hourIndexCacheLock);
            // Keyed by the path as it is: two volumes whose paths differ only
            // in case are different folders here.
            auto cached = m_hourIndexCache.find(path);
            if (cached == m_hourIndexCache.end()) {
                lock.unlock();
                fromFiles = IsMarkedHour(volume.first, IndexNameToHourFolder(hourName));
                // The index of a marked hour is not to be trusted; one that
                // is missing, cannot be read, is refused or lists nothing
                // says nothing of a folder the fast index names: the files
                // tell then. A missing one is written anew from them.
                if (!fromFiles) LoadIndex(volume.first, path, entries);
                if (entries.empty()) {
                    entries = HourEntriesFromFiles(volume.first, hourName, &path);
                    fromFiles = true;
                }
                lock.lock();
                m_hourIndexCache[path] = entries;
                readDisk = true;
            } else {
                entries = cached->second;
            }
        }
        const uint64_t local = take(entries, false);
        if (readDisk) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            getDefaultDebugInstance()->Message(
                boost::format("[FILESYSTEM][%1%][INDEX] load detail index for cam %2% from '%3%'. Total indexes: %4%. "
                              "Load duration: %5% ms.") %
                m_name % task.camera % path % local % ms.count());
        }
        if (!fromFiles && !entries.empty()) fromIndex.emplace_back(&hourName, std::move(entries));
    }
    // The hour is listed for this camera on this volume, yet its indexes
    // hold no record of it there. An index kept by another clock than the
    // frames' enters a file in the index of the hour folder its frames name,
    // the clocks' difference away: the indexes of the local hours just
    // before and after are read as they stand (never from their files), and
    // their records of this camera and hour are taken.
    if (found == 0 && !task.hourNames.empty()) {
        for (const std::string& away : {LocalHourIndexNameAway(task.hourNames.front(), -1),
                                        LocalHourIndexNameAway(task.hourNames.back(), 1)}) {
            if (away.empty() || IsMarkedHour(volume.first, IndexNameToHourFolder(away))) continue;
            const std::string path = HourIndexFilePath(volume.second, away);
            std::vector<IndexEntry> entries;
            {
                std::lock_guard<std::mutex> lock(m_hourIndexCacheLock);
                const auto cached = m_hourIndexCache.find(path);
                if (cached != m_hourIndexCache.end()) entries = cached->second;
            }
            // Read once for every camera: an index that gave entries is kept
            // as that hour's own load would keep it.
            if (entries.empty()) {
                LoadIndex(volume.first, path, entries);
                std::lock_guard<std::mutex> lock(m_hourIndexCacheLock);
                if (!entries.empty()) m_hourIndexCache.emplace(path, entries);
            }
            take(entries, true);
        }
    }
    // Still none: the hours' files are read, and only their records of this
    // camera and hour are added whose files the indexes lack (a file its
    // index lists is known by its own entry, wherever that lies).
    if (found == 0)
        for (const auto& [hourName, indexed] : fromIndex) {
            std::set<uint32_t> listed;
            for (const IndexEntry& e : indexed)
                if (e.cameraId == task.camera) listed.insert(e.entry.fileId);
            std::vector<IndexEntry> unlisted = HourEntriesFromFiles(volume.first, *hourName);
            std::erase_if(unlisted, [&listed, &task](const IndexEntry& e) {
                return e.cameraId == task.camera && listed.count(e.entry.fileId) != 0;
            });
            take(unlisted, true);
        }
    std::lock_guard<std::mutex> lock(task.mutex);
    (*task.counts)[volume.first] = found;
    task.total += found;
}

void FileSystem::LoadHourDetail(int camera, int hour, const VolumePathMap& volumes,
                                VindaraFileSystem::DirEntrySet& entries, VindaraFileSystem::VolumeCounts& counts) {
    HourLoadTask task;
    task.camera = camera;
    task.hour = hour;
    task.entries = &entries;
    task.counts = &counts;
    try {
        if (hour < 0) throw std::out_of_range("the hour lies before 1970");
        task.hourNames = HourIndexNames(hour);
        if (task.hourNames.empty()) throw std::out_of_range("the hour has no local time");
        // One small index file a volume: not worth a thread.
        ForEachVolumeInTurn(volumes, [this, &task](const VolumePath& v) { LoadHourIndex(task, v); });
    } catch (const std::exception& ex) {
        QOR_LOG_ERROR(getDefaultDebugInstance(),
                      boost::format("[FILESYSTEM][%1%][INDEX] error loading index for hour: %2%. Error: '%3%'.") %
                          m_name % hour % ex.what());
    }
}

void FileSystem::AddEntriesToDirs(const std::vector<IndexEntry>& entries,
                                  std::vector<std::pair<int, int>>& cameraHours) {
    // One directory look-up and one lock per camera, not per entry. A file
    // holds the records of a few cameras: they are found by a linear look,
    // the last one first, with no node allocated per entry.
    std::vector<std::pair<int, std::vector<DirEntry>>> byCamera;
    size_t last = 0;
    const size_t first = cameraHours.size();
    for (const auto& e : entries) {
        if (last >= byCamera.size() || byCamera[last].first != e.cameraId) {
            last = 0;
            while (last < byCamera.size() && byCamera[last].first != e.cameraId) ++last;
            if (last == byCamera.size()) byCamera.emplace_back(e.cameraId, std::vector<DirEntry>());
        }
        byCamera[last].second.push_back(e.entry);
        const std::pair<int, int> cameraHour(e.cameraId, static_cast<int>(e.entry.begin / kMsPerHour));
        if (cameraHours.size() == first || cameraHours.back() != cameraHour) cameraHours.push_back(cameraHour);
    }
    std::sort(cameraHours.begin() + static_cast<std::ptrdiff_t>(first), cameraHours.end());
    cameraHours.erase(std::unique(cameraHours.begin() + static_cast<std::ptrdiff_t>(first), cameraHours.end()),
                      cameraHours.end());
    for (const auto& [camera, cameraEntries] : byCamera) GetCameraDir(camera, true)->AddEntries(cameraEntries);
}
