// Re-indexing one folder of a volume from its archive video files.

#include "archive/fs/Reindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include <boost/format.hpp>

#include "archive/files/DynamicFramesReader.h"
#include "archive/files/FastIndex.h"
#include "archive/files/FramesReaderFile.h"
#include "archive/files/FramesReaderIndexed.h"
#include "archive/files/Volume.h"
#include "archive/files/VolumePaths.h"
#include "archive/fs/FileSystem.h"
#include "base/Log.h"
#include "base/RecordTime.h"
#include "base/Tss.h"
#include "base/VideoFrame.h"
#include "platform/Dir.h"
#include "platform/File.h"

namespace {

QorLog::CDebug* Log() { return getDefaultDebugInstance(); }

constexpr uint64_t kDayMs = 24 * uint64_t(kMsPerHour);
constexpr size_t kProtectedPrefix = 12;  // "DD-MM-YY HH "

struct FileTimes {
    bool hasBirth = false;
    uint64_t birth = 0;
    uint64_t modified = 0;
    bool empty = false;    // a regular file known to hold no byte
    bool regular = false;  // a regular file, or a link to one
    uint64_t size = 0;
};

// The times of `path`, relative to the folder open as dirFd when given.
FileTimes StatFileTimes(const std::string& path, int dirFd = AT_FDCWD) {
    FileTimes times;
    struct statx stx;
    if (::statx(dirFd, path.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &stx) != 0) return times;
    auto ms = [](const statx_timestamp& t) {
        return t.tv_sec < 0 ? 0 : static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    if (stx.stx_mask & STATX_MTIME) times.modified = ms(stx.stx_mtime);
    times.regular = (stx.stx_mask & STATX_TYPE) && S_ISREG(stx.stx_mode);
    times.size = (stx.stx_mask & STATX_SIZE) ? static_cast<uint64_t>(stx.stx_size) : 0;
    times.empty = times.regular && (stx.stx_mask & STATX_SIZE) && stx.stx_size == 0;
    if ((stx.stx_mask & STATX_BTIME) && (stx.stx_btime.tv_sec != 0 || stx.stx_btime.tv_nsec != 0)) {
        times.hasBirth = true;
        times.birth = ms(stx.stx_btime);
    }
    return times;
}

// The instants (Unix ms) a local hour folder holds recordings of: from the
// first instant whose local time is in that hour for at least an hour, and
// on to the end of the hour's second occurrence when the clocks repeat it.
struct HourSpan {
    uint64_t start = 0;  // 0: no hour known
    uint64_t end = 0;
};

bool InHour(uint64_t t, const HourSpan& hour) { return hour.start != 0 && t >= hour.start && t < hour.end; }

// The span of the local hour an hour folder name stands for; start 0 when the
// text is no hour folder name.
HourSpan HourSpanOf(const std::string& hourFolder) {
    TSS local;
    if (!ParseHourFolderName(hourFolder, local)) return {};
    const uint64_t archiveMs = local.ToUtcMillisecondsAtOrAfter();
    if (archiveMs <= kArchiveUnixOffsetMs) return {};
    HourSpan span{archiveMs - kArchiveUnixOffsetMs, archiveMs - kArchiveUnixOffsetMs + uint64_t(kMsPerHour)};
    TSS last = local;
    last.wMinute = 59;
    last.wSecond = 59;
    last.dwMilliseconds = 999;
    const uint64_t lastMs = UtcOccurrencesOf(last).second;
    if (lastMs > kArchiveUnixOffsetMs) span.end = std::max(span.end, lastMs - kArchiveUnixOffsetMs + 1);
    return span;
}

// The record end when the frames gave the begin: the last frame, else a
// last-write time that can belong to this file, else the begin itself.
uint64_t PlausibleEnd(uint64_t begin, bool hasLast, uint64_t last, uint64_t modified) {
    if (hasLast && last >= begin) return last;
    if (modified >= begin && modified - begin <= kDayMs) return modified;
    return begin;
}

}  // namespace

int ParseChannelSuffix(const std::string& text) {
    if (text.size() == 2 && std::isdigit(static_cast<unsigned char>(text[0])) &&
        std::isdigit(static_cast<unsigned char>(text[1])))
        return (text[0] - '0') * 10 + (text[1] - '0');
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 16) - 60);
}

namespace {

// Read-ahead for the first record's header: one small read at the start.
constexpr size_t kTimesBlock = 4096;

// A file as a listing of its open folder gave it.
struct ListedFile {
    int dirFd = -1;
    const std::string* name = nullptr;
    uint64_t size = 0;
};

void OpenForTimes(FramesReaderFile& file, const std::string& path, const ListedFile* listed = nullptr) {
    platform::FileException openError(platform::FileException::none, 0, path);
    const bool opened = listed ? file.OpenAt(listed->dirFd, *listed->name, path, listed->size, &openError)
                               : file.Open(path, platform::File::modeRead | platform::File::typeBinary, &openError);
    if (!opened) throw openError;
}

// The first record of an open file, read through its block buffer (header
// only).
struct FirstRecord {
    uint64_t unixMs = 0;
    uint64_t offset = 0;
    uint64_t end = 0;
    TSS time;
    int32_t bias = 0;  // as stored; 0 for none
};

FirstRecord ReadFirstRecord(FramesReaderFile& file, const std::string& path) {
    // An archive id header (0x0000FFFF, id) comes before the first record.
    uint8_t head[4] = {};
    const size_t got = file.Read(head, sizeof head);
    const bool idHeader = got == 4 && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0 && head[3] == 0;
    FirstRecord first;
    first.offset = idHeader ? 8 : 0;
    file.Seek(static_cast<int64_t>(first.offset), platform::File::begin);
    VideoFramePtr frame(new VideoFrame(), false);
    frame->m_nBias = 0;
    frame->SerializeFile(file, true, false);
    const int64_t t = frame->GetTimestamp();
    if (t <= 0) platform::ArchiveException::Throw(platform::ArchiveException::genericException, path);
    first.unixMs = static_cast<uint64_t>(t);
    first.end = file.GetPosition();
    first.time = frame->m_tssTime;
    first.bias = frame->m_nBias;
    return first;
}

bool UnixMsOfLastFrame(const TSS& last, uint64_t& unixMs) {
    if (!last.IsValidDate()) return false;
    const uint64_t archiveMs = last.ToUtcMilliseconds();
    if (archiveMs <= kArchiveUnixOffsetMs) return false;
    unixMs = archiveMs - kArchiveUnixOffsetMs;
    return true;
}

// The last frame's time through a full reader; `opened` (open at path) is
// taken over when given.
bool LastFrameTimeOf(const std::string& path, FramesReaderFile* opened, uint64_t& unixMs) {
    try {
        DynamicFramesReader reader(false);
        if (!(opened ? reader.Open(path, 0, *opened) : reader.Open(path, 0))) return false;
        const uint64_t count = reader.GetFrameCount();
        if (count == 0) return false;
        const TSS last = reader.GetFrameTime(count - 1);
        reader.Close();
        return UnixMsOfLastFrame(last, unixMs);
    } catch (...) {
        return false;
    }
}

// The instants (Unix ms) the frames reader places a file's first and last
// frame at. A stamp of the hour the clocks repeat names two: the first
// record's stored bias tells which (else the file's own index, as the
// reader's rebase takes it), and the last frame lies in the file's own
// occurrence, not before its first.
struct RecordedInstants {
    uint64_t first = 0;
    bool hasLast = false;
    uint64_t last = 0;
};

// The occurrence of a last frame's local time (given as its first occurrence)
// that does not lie before the file's first frame.
uint64_t LastOccurrenceFrom(uint64_t lastUnixMs, uint64_t firstUnixMs) {
    if (lastUnixMs >= firstUnixMs) return lastUnixMs;
    const LocalTimeOccurrences at = UtcOccurrencesAt(lastUnixMs + kArchiveUnixOffsetMs);
    const uint64_t second = at.second - kArchiveUnixOffsetMs;
    return second >= firstUnixMs ? second : lastUnixMs;
}

// Of a file open at path whose first record is known: the last frame from
// the file's end when its index tells, else through a full reader (which
// takes the file over).
RecordedInstants RecordedInstantsOf(const std::string& path, FramesReaderFile& file, const FirstRecord& first) {
    RecordedInstants result;
    const std::optional<IndexedFrameInstants> indexed =
        IndexedFirstAndLastInstants(file, first.offset, first.end, first.time, first.bias);
    const uint64_t near = (indexed ? indexed->first : first.unixMs) + kArchiveUnixOffsetMs;
    const uint64_t firstArchiveMs = RecordedArchiveMs(first.time, first.bias, near);
    result.first = firstArchiveMs > kArchiveUnixOffsetMs ? firstArchiveMs - kArchiveUnixOffsetMs : first.unixMs;
    if (indexed) {
        result.hasLast = true;
        result.last = indexed->last;
        return result;
    }
    result.hasLast = LastFrameTimeOf(path, &file, result.last);
    if (result.hasLast) result.last = LastOccurrenceFrom(result.last, result.first);
    return result;
}

}  // namespace

uint64_t ReadFirstFrameTime(const std::string& path) {
    FramesReaderFile file(kTimesBlock);
    OpenForTimes(file, path);
    const FirstRecord first = ReadFirstRecord(file, path);
    return RecordedInstantsOf(path, file, first).first;
}

bool ReadLastFrameTime(const std::string& path, uint64_t& unixMs) {
    FramesReaderFile file(kTimesBlock);
    FirstRecord first;
    try {
        OpenForTimes(file, path);
        first = ReadFirstRecord(file, path);
    } catch (...) {
        // No readable first record: the full reader decides on its own.
        return LastFrameTimeOf(path, nullptr, unixMs);
    }
    const RecordedInstants instants = RecordedInstantsOf(path, file, first);
    if (instants.hasLast) unixMs = instants.last;
    return instants.hasLast;
}

bool ReadRecordedInstants(const std::string& path, uint64_t& firstUnixMs, uint64_t& lastUnixMs, bool& hasLast) {
    try {
        FramesReaderFile file(kTimesBlock);
        OpenForTimes(file, path);
        const FirstRecord first = ReadFirstRecord(file, path);
        const RecordedInstants instants = RecordedInstantsOf(path, file, first);
        firstUnixMs = instants.first;
        hasLast = instants.hasLast;
        lastUnixMs = instants.last;
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// The instant of the last frame record after `first` that reads whole, the
// records read one after the other to the end of what was written whole (a
// cut, a record still being written, zeros, a trailer); the first frame's
// instant when none after it does.
uint64_t LastReadableInstant(const std::string& path, uint64_t firstUnixMs) {
    // The records are read through: large blocks.
    constexpr size_t kWalkBlock = size_t(256) << 10;
    FramesReaderFile file(kWalkBlock);
    OpenForTimes(file, path);
    const FirstRecord first = ReadFirstRecord(file, path);
    const uint64_t length = file.GetLength();
    file.Seek(static_cast<int64_t>(first.end), platform::File::begin);
    VideoFramePtr frame(new VideoFrame(), false);
    uint64_t last = firstUnixMs;
    uint64_t at = first.end;
    while (at < length) {
        try {
            frame->SerializeFile(file, true, false);
        } catch (...) {
            break;
        }
        uint64_t unixMs = 0;
        const uint64_t next = file.GetPosition();
        if (next <= at || !UnixMsOfLastFrame(frame->m_tssTime, unixMs)) break;
        last = std::max(last, LastOccurrenceFrom(unixMs, firstUnixMs));
        at = next;
    }
    return last;
}

// What a file's frames say of it, from its instants as read: one without a
// last frame is read through from its first record.
FramesStanding StandingOf(const std::string& path, const RecordedInstants& instants) {
    FramesStanding standing;
    standing.readable = true;
    standing.whole = instants.hasLast;
    try {
        const uint64_t last = instants.hasLast ? instants.last : LastReadableInstant(path, instants.first);
        standing.run = last > instants.first ? last - instants.first : 0;
    } catch (...) {
        // Not read through: what was told before stands.
    }
    return standing;
}

}  // namespace

FramesStanding ReadFramesStanding(const std::string& path) {
    RecordedInstants instants;
    if (!ReadRecordedInstants(path, instants.first, instants.last, instants.hasLast)) return {};
    return StandingOf(path, instants);
}

void ListWholeAndLongestFirst(std::vector<IndexEntry>& records,
                              const std::function<FramesStanding(const IndexEntry&)>& judge) {
    // The places the records of each camera and begin hold, in listing
    // order; within each group of more than one, the records are put in the
    // order of their files' standing and take those places.
    const auto key = [&records](size_t i) { return std::make_pair(records[i].cameraId, records[i].entry.begin); };
    std::vector<size_t> places(records.size());
    std::iota(places.begin(), places.end(), size_t(0));
    std::stable_sort(places.begin(), places.end(), [&key](size_t a, size_t b) { return key(a) < key(b); });
    std::vector<IndexEntry> listed;
    for (size_t from = 0; from < places.size();) {
        size_t to = from + 1;
        while (to < places.size() && key(places[to]) == key(places[from])) ++to;
        if (to - from > 1) {
            std::vector<std::pair<FramesStanding, size_t>> group;
            for (size_t k = from; k < to; ++k) group.emplace_back(judge(records[places[k]]), places[k]);
            std::stable_sort(group.begin(), group.end(), [&records](const auto& a, const auto& b) {
                const FramesStanding& x = a.first;
                const FramesStanding& y = b.first;
                if (x.whole != y.whole) return x.whole;
                if (x.run != y.run) return x.run > y.run;
                if (x.readable != y.readable) return x.readable;
                return records[a.second].entry.fileId < records[b.second].entry.fileId;
            });
            if (listed.empty()) listed = records;
            for (size_t k = from; k < to; ++k) listed[places[k]] = records[group[k - from].second];
        }
        from = to;
    }
    if (!listed.empty()) records = std::move(listed);
}

void ListWholeAndLongestFirst(std::vector<IndexEntry>& records, const std::string& folderPath) {
    ListWholeAndLongestFirst(records, [&folderPath](const IndexEntry& record) {
        return ReadFramesStanding(
            platform::JoinPath(folderPath, ArchiveFileName(record.cameraId, record.entry.fileId)));
    });
}

namespace {

ArchiveFileTimes EmptyFileTimes() {
    ArchiveFileTimes result;
    result.source = ArchiveTimeSource::Empty;
    return result;
}

// `read`, when given, is what the file's frames gave already (its
// RecordedInstantsOf), so that it is not opened again.
ArchiveFileTimes ResolveWithTimes(const std::string& path, const HourSpan& hour, const FileTimes& times,
                                  const ListedFile* listed = nullptr, const RecordedInstants* read = nullptr) {
    // Checked before the file's own times are trusted: a copy cut off before
    // its first byte has a creation time too.
    if (times.empty) return EmptyFileTimes();
    ArchiveFileTimes result;
    if (times.hasBirth && InHour(times.birth, hour)) {
        result.begin = times.birth;
        result.end = times.modified;
        result.source = ArchiveTimeSource::FileTimes;
        return result;
    }
    try {
        RecordedInstants instants;
        if (read) {
            instants = *read;
        } else {
            // One open serves both times.
            FramesReaderFile file(kTimesBlock);
            OpenForTimes(file, path, listed);
            // Emptied since it was looked at.
            if (file.GetLength() == 0 && !listed) return EmptyFileTimes();
            const FirstRecord first = ReadFirstRecord(file, path);
            instants = RecordedInstantsOf(path, file, first);
        }
        result.begin = instants.first;
        result.end = PlausibleEnd(result.begin, instants.hasLast, instants.last, times.modified);
        result.source = ArchiveTimeSource::Frames;
        return result;
    } catch (const std::bad_alloc&) {
        result.errorKind = 1;
        result.error = "out of memory";
    } catch (const platform::FileException& ex) {
        result.errorKind = 2;
        result.error = ex.GetErrorMessage();
    } catch (const platform::ArchiveException& ex) {
        result.errorKind = 3;
        result.error = ex.GetErrorMessage();
    } catch (const std::exception& ex) {
        result.errorKind = 3;
        result.error = ex.what();
    }
    // The file stays in the records: with the time the folder vouches for.
    result.source = ArchiveTimeSource::Fallback;
    if (InHour(times.modified, hour))
        result.begin = times.modified;
    else if (hour.start != 0)
        result.begin = hour.start;
    else
        result.begin = times.hasBirth ? times.birth : times.modified;
    result.end = PlausibleEnd(result.begin, false, 0, times.modified);
    return result;
}

// The span of the hour beginning at a Unix ms instant (0: none): as its
// folder's name gives it.
HourSpan HourSpanFrom(uint64_t hourStartUnixMs) {
    if (hourStartUnixMs == 0) return {};
    const TSS local = TSS::FromUtc(hourStartUnixMs + kArchiveUnixOffsetMs);
    const HourSpan named = HourSpanOf(FormatHourFolderName(local));
    if (named.start == hourStartUnixMs) return named;
    return {hourStartUnixMs, hourStartUnixMs + uint64_t(kMsPerHour)};
}

FileTimes ListedTimes(int64_t createdUnixMs, int64_t modifiedUnixMs) {
    FileTimes times;
    times.hasBirth = createdUnixMs > 0;
    times.birth = times.hasBirth ? static_cast<uint64_t>(createdUnixMs) : 0;
    times.modified = modifiedUnixMs > 0 ? static_cast<uint64_t>(modifiedUnixMs) : 0;
    return times;
}

ArchiveFileTimes ResolveListed(const std::string& path, const HourSpan& hour, int64_t createdUnixMs,
                               int64_t modifiedUnixMs) {
    FileTimes times = ListedTimes(createdUnixMs, modifiedUnixMs);
    struct stat st;
    times.empty = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    return ResolveWithTimes(path, hour, times);
}

ArchiveFileTimes ResolveListedAt(int dirFd, const std::string& name, const std::string& path, const HourSpan& hour,
                                 int64_t createdUnixMs, int64_t modifiedUnixMs, uint64_t size) {
    FileTimes times = ListedTimes(createdUnixMs, modifiedUnixMs);
    ListedFile listed{dirFd, &name, size};
    if (size == 0) {
        // Only a file that says so itself is empty; one the listing could
        // not look at is read with its own size.
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
            times.empty = st.st_size == 0;
            listed.size = static_cast<uint64_t>(st.st_size);
        }
    }
    return ResolveWithTimes(path, hour, times, &listed);
}

}  // namespace

ArchiveFileTimes ResolveArchiveFileTimes(const std::string& path, uint64_t hourStartUnixMs) {
    return ResolveWithTimes(path, HourSpanFrom(hourStartUnixMs), StatFileTimes(path));
}

ArchiveFileTimes ResolveArchiveFileTimes(const std::string& path, uint64_t hourStartUnixMs, int64_t createdUnixMs,
                                         int64_t modifiedUnixMs) {
    return ResolveListed(path, HourSpanFrom(hourStartUnixMs), createdUnixMs, modifiedUnixMs);
}

ArchiveFileTimes ResolveArchiveFileTimes(int dirFd, const std::string& name, const std::string& path,
                                         uint64_t hourStartUnixMs, int64_t createdUnixMs, int64_t modifiedUnixMs,
                                         uint64_t size) {
    return ResolveListedAt(dirFd, name, path, HourSpanFrom(hourStartUnixMs), createdUnixMs, modifiedUnixMs, size);
}

bool IsFolderWritable(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return false;
    return ::access(folder.c_str(), W_OK) == 0;
}

namespace {

// How a new index of an hour folder takes one of its files.
enum class IndexStanding {
    Whole,    // entered
    LeftOut,  // no last frame known: still being written, never finished, unreadable
    Nothing,  // no recording: an empty file, or a name that is no regular file
};

struct FileForIndex {
    IndexStanding standing = IndexStanding::Nothing;
    ArchiveFileTimes times;
    uint64_t size = 0;
    std::optional<RecordedInstants> read;  // what its frames gave; none where its first record did not read
};

// The file `name` of the hour folder open as dirFd, looked at for a new index
// of the folder (see ReadHourFolderRecords).
FileForIndex ReadFileForIndex(int dirFd, const std::string& name, const std::string& path, const HourSpan& hour) {
    FileForIndex file;
    // Neither a dangling link nor a folder holds a recording, and a name
    // that is no regular file (a FIFO) is never opened: its open could wait
    // for good.
    const FileTimes looked = StatFileTimes(name, dirFd);
    if (!looked.regular || looked.empty) return file;
    // One open tells whether the file is whole and gives its frames' times:
    // a file found whole stays whole (its trailer, once written, stays as it
    // is), and the times it gave are the whole file's. One whose first
    // record cannot be read is left to the full reader to tell, and to the
    // folder's times.
    RecordedInstants read;
    const bool readable = ReadRecordedInstants(path, read.first, read.last, read.hasLast);
    uint64_t lastFrame = 0;
    const bool whole = readable ? read.hasLast : LastFrameTimeOf(path, nullptr, lastFrame);
    // Looked at again after the read: its size and last change are at least
    // those of what was read.
    const FileTimes now = StatFileTimes(name, dirFd);
    if (!now.regular) return file;
    ListedFile listed{dirFd, &name, now.size};
    file.times = ResolveWithTimes(path, hour, now, &listed, readable ? &read : nullptr);
    if (file.times.source == ArchiveTimeSource::Empty) return file;
    file.standing = whole ? IndexStanding::Whole : IndexStanding::LeftOut;
    file.size = now.size;
    if (readable) file.read = read;
    return file;
}

}  // namespace

bool ReadHourFolderRecords(const std::string& folderPath, const std::string& hourFolder,
                           const std::function<bool(int, uint32_t)>& skip, std::vector<IndexEntry>& records, int& error,
                           std::vector<IndexEntry>* leftOut) {
    error = 0;
    struct FolderFd {
        int fd;
        ~FolderFd() {
            if (fd >= 0) ::close(fd);
        }
    } opened{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (opened.fd < 0) {
        error = errno;
        return false;
    }
    bool listedWhole = false;
    const std::vector<platform::DirEntry> items = platform::ListDirectoryAt(opened.fd, &listedWhole);
    if (!listedWhole) error = errno != 0 ? errno : EIO;
    const HourSpan hour = HourSpanOf(hourFolder);
    // What each entered file's frames gave, for the first place among a
    // camera's files that begin alike: they are not read again for it.
    std::map<uint64_t, std::optional<RecordedInstants>> read;
    for (const auto& item : items) {
        const size_t suffix = item.name.find("._");
        if (item.isDirectory || suffix == std::string::npos) continue;
        const int camera = ParseChannelSuffix(item.name.substr(suffix + 2));
        const uint32_t fileId = static_cast<uint32_t>(std::strtoul(item.name.c_str(), nullptr, 16));
        if (camera <= 0 || ArchiveFileName(camera, fileId) != item.name || (skip && skip(camera, fileId))) continue;
        const FileForIndex file =
            ReadFileForIndex(opened.fd, item.name, platform::JoinPath(folderPath, item.name), hour);
        if (file.standing == IndexStanding::Nothing || (file.standing == IndexStanding::LeftOut && !leftOut)) continue;
        IndexEntry record;
        record.cameraId = camera;
        record.entry.begin = file.times.begin;
        record.entry.end = file.times.end;
        record.entry.fileId = fileId;
        record.entry.fileSize = file.size;
        record.entry.date = hour.start;
        (file.standing == IndexStanding::Whole ? records : *leftOut).push_back(record);
        read[ArchiveFileKey(camera, fileId)] = file.read;
    }
    const auto judge = [&](const IndexEntry& record) {
        const auto found = read.find(ArchiveFileKey(record.cameraId, record.entry.fileId));
        if (found == read.end() || !found->second) return FramesStanding{};
        return StandingOf(platform::JoinPath(folderPath, ArchiveFileName(record.cameraId, record.entry.fileId)),
                          *found->second);
    };
    ListWholeAndLongestFirst(records, judge);
    if (leftOut) ListWholeAndLongestFirst(*leftOut, judge);
    return listedWhole;
}

bool FileSystem::ReindexFolder(uint8_t volumeIndex, const std::string& folder, bool writeIndex, uint64_t* counter,
                               bool indexOnly, bool appendFastIndex, const std::string* writableIndexFolder,
                               std::vector<IndexEntry>* collected, bool* listed) {
    if (listed) *listed = false;
    const auto started = std::chrono::steady_clock::now();
    std::string volumePath;
    try {
        volumePath = GetVolumePath(volumeIndex);
    } catch (const std::out_of_range&) {
        QOR_LOG_ERROR(Log(), "[FS][RE-INDEX] %s:: no volume %d to re-index \"%s\".", m_name.c_str(), int(volumeIndex),
                      folder.c_str());
        return false;
    }
    const bool isProtected = folder == "PROTECTED";
    const std::string folderPath = isProtected ? VolumePaths::ChildNoCase(volumePath, "PROTECTED")
                                               : platform::JoinPath(volumePath, folder);
    const std::string indexFolder =
        writableIndexFolder ? *writableIndexFolder : VolumePaths::ChildNoCase(volumePath, "INDEX");
    const HourSpan folderHour = isProtected ? HourSpan{} : HourSpanOf(folder);

    std::vector<IndexEntry> entries;
    std::set<uint64_t> seen;
    uint64_t count = 0;
    // Hours new to a camera's directory, added to the fast index in one
    // append after the listing.
    std::vector<FastIndexHourEntry> newHours;
    int indexFolderWritable = writableIndexFolder ? 1 : -1;  // checked once, when first needed
    const auto indexWritable = [&] {
        if (indexFolderWritable < 0) indexFolderWritable = IsFolderWritable(indexFolder) ? 1 : 0;
        return indexFolderWritable == 1;
    };

    // The folder stays open while its files are read, so that each is opened
    // by its name in it rather than by its whole path; the one open serves
    // the listing too.
    struct FolderFd {
        int fd;
        ~FolderFd() {
            if (fd >= 0) ::close(fd);
        }
    } opened{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const int folderFd = opened.fd;
    // A folder that is not there holds nothing (most volumes have no
    // PROTECTED folder).
    const bool absent = folderFd < 0 && errno == ENOENT;
    bool listedWhole = absent;
    const std::vector<platform::DirEntry> items =
        absent ? std::vector<platform::DirEntry>() : platform::ListDirectoryAt(folderFd, &listedWhole);
    if (!listedWhole && items.empty()) {
        // An empty index made of a listing that failed (a permission, a
        // failing drive) would stand for the hour at every later opening:
        // what is known of it stays as it is.
        Log()->Warning("[FS][RE-INDEX] %s:: folder \"%s\" cannot be listed: nothing written.", m_name.c_str(),
                       folderPath.c_str());
        return false;
    }
    // A listing cut short gives the records of the files it named, and
    // nothing is written from it: an index or fast index made of it would
    // hide the files it did not name at every later opening.
    if (!listedWhole)
        Log()->Warning("[FS][RE-INDEX] %s:: listing of folder \"%s\" cut short after %u names: they are read, "
                       "nothing written.",
                       m_name.c_str(), folderPath.c_str(), static_cast<unsigned>(items.size()));
    if (listed) *listed = listedWhole;
    for (const auto& item : items) {
        const std::string& name = item.name;
        if (item.isDirectory) continue;
        const size_t suffix = name.find("._");
        if (suffix == std::string::npos) continue;
        if (isProtected && name.size() <= kProtectedPrefix) continue;

        const std::string hourText = isProtected ? name.substr(0, 11) : folder;
        const int camera = ParseChannelSuffix(name.substr(suffix + 2));
        const int64_t fileId =
            std::strtol(name.c_str() + (isProtected ? kProtectedPrefix : 0), nullptr, 16);

        // Only the exact name the volume gives this camera and id is taken;
        // the check comes first so that strays are never opened.
        if (!isProtected) {
            SyncLock lock(m_volumesLock);
            if (volumeIndex >= m_volumes.size()) break;
            if (platform::FileNamePart(m_volumes[volumeIndex].GetFilePath(camera, fileId, folder, kVideoLetter)) != name)
                continue;
        }
        const uint64_t key = ArchiveFileKey(camera, static_cast<uint32_t>(fileId));
        if (!isProtected && !seen.insert(key).second) continue;

        const std::string filePath = platform::JoinPath(folderPath, name);
        const HourSpan hour = isProtected ? HourSpanOf(hourText) : folderHour;
        const ArchiveFileTimes times =
            folderFd >= 0
                ? ResolveListedAt(folderFd, name, filePath, hour, item.createdUnixMs, item.modifiedUnixMs, item.size)
                : ResolveListed(filePath, hour, item.createdUnixMs, item.modifiedUnixMs);
        if (times.source == ArchiveTimeSource::Empty) {
            // No record: one would stand for a recording that does not exist,
            // and at the hour's start it could take another file's place.
            Log()->Warning("[FS][RE-INDEX] %s:: empty file %s holds no recording: no record made.", m_name.c_str(),
                           filePath.c_str());
            continue;
        }
        if (times.source == ArchiveTimeSource::Fallback) {
            static const char* const kKinds[] = {"FORMAT", "MEMORY", "FILE", "FORMAT"};
            QOR_LOG_ERROR(Log(), "[FS] %s:: File %s not read, exception %s", m_name.c_str(), filePath.c_str(),
                          times.error.substr(0, 1024).c_str());
            ErrorReported(-1,
                          str(boost::format("%s::%s File: %s not read, exception: %s") % m_name %
                              kKinds[times.errorKind & 3] % filePath % times.error.substr(0, 1024))
                              .c_str(),
                          static_cast<unsigned long>(-1));
        }

        IndexEntry record;
        record.cameraId = camera;
        record.entry.begin = times.begin;
        record.entry.end = times.end;
        record.entry.fileId = static_cast<uint32_t>(fileId);
        record.entry.volumeIndex = volumeIndex;
        record.entry.isProtected = isProtected ? 1 : 0;
        record.entry.fileSize = item.size;
        record.entry.date = hour.start;

        if (isProtected && !indexOnly) {
            auto dir = GetCameraDir(camera, true);
            // The protected copy's record replaces the one stored.
            if (!dir->AddEntry(record.entry)) {
                dir->RemoveEntry(record.entry);
                dir->AddEntry(record.entry);
            }
        }
        if ((!isProtected && !indexOnly) || writeIndex || collected) entries.push_back(record);
        ++count;
    }

    if (!isProtected) {
        // Added in the order an index lists them: of this folder's files of a
        // camera that begin alike, the whole one that runs longest is shown;
        // a record of the same begin from elsewhere stays.
        ListWholeAndLongestFirst(entries, folderPath);
        if (!indexOnly)
            for (const IndexEntry& record : entries) {
                const int32_t hour = record.entry.Hour();
                auto dir = GetCameraDir(record.cameraId, true);
                const bool had = dir->HasHourOnVolume(hour, volumeIndex);
                dir->AddEntry(record.entry);
                if (!had) newHours.push_back(FastIndexHourEntry{0, record.cameraId, hour});
            }
    }
    if (!listedWhole) {
        if (collected) collected->insert(collected->end(), entries.begin(), entries.end());
        return false;
    }

    // A read-only volume keeps its fast index; the loading and rebuilding
    // tasks say so once per volume.
    if (appendFastIndex && !newHours.empty() && indexWritable()) AppendFastIndexEntries(volumePath, newHours);

    std::string baseName;
    for (char c : folder)
        if (c != '-' && c != ' ') baseName += c;
    const std::string indexPath = platform::JoinPath(indexFolder, baseName + ".idx");

    // The records are the caller's whether or not their index is written.
    if (collected) collected->insert(collected->end(), entries.begin(), entries.end());
    SyncLock lock(m_indexFilesLock);
    if (writeIndex) {
        if (!indexWritable()) {
            Log()->Warning("[FS][RE-INDEX] %s:: read-only volume, index file \"%s\" not written.", m_name.c_str(),
                           indexPath.c_str());
            return false;
        }
        if (!SaveIndexFile(indexPath, entries)) return false;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Log()->Trace("[FS][RE-INDEX] %s:: \tfinished building index %s. %u files parsed. Time %f sec.", m_name.c_str(),
                 baseName.c_str(), static_cast<unsigned>(count), seconds);
    if (counter) *counter += count;
    return true;
}
