#pragma once
// Re-indexing an hour folder (or the PROTECTED folder) of a volume from the
// names and times of its archive video files, without any index file.
//
// Names of archive files:
//   hour folder:  ID.EXT              1A2B._05 (camera 5), 1A2B._A0 (camera 100)
//   PROTECTED:    DD-MM-YY HH ID.EXT  "05-03-22 14 1A2B._05"
// ID is the file id in upper-case hex without leading zeros, EXT the video
// channel extension (Volume.h). In an hour folder a name is taken only when it
// is exactly the name the volume would give that camera and id.
//
// Times: a file's begin is its creation time and its end its last-write time
// when the creation time lies inside the hour its folder names (a folder of
// the hour the clocks repeat holds both its occurrences). Copies reset
// both times and this platform cannot set a creation time, so otherwise the
// file is opened read-only and its first and last frame records give the
// times; archive files are never written here.
//
// An empty file under an archive name (a copy cut off between making the
// file and writing its first byte) holds no recording: it gets no record and
// no index entry, is not reported as damaged, and stays where it is.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/fs/IndexFile.h"

// Camera of a channel extension's number part (the text after "._"): two
// decimal digits are the camera itself, anything else is hexadecimal camera
// + 60 ("A0" -> 100).
int ParseChannelSuffix(const std::string& text);

// Where an archive file's record times came from.
enum class ArchiveTimeSource {
    FileTimes,   // creation time inside the folder's hour, last-write time
    Frames,      // first frame record; last frame record (or the last-write
                 // time when it is plausible)
    Fallback,    // the frames could not be read: the last-write time when it
                 // lies inside the folder's hour, else the hour's start
    Empty,       // the file holds no byte: no recording, begin and end 0
};

struct ArchiveFileTimes {
    uint64_t begin = 0;  // UTC ms since 1970
    uint64_t end = 0;
    ArchiveTimeSource source = ArchiveTimeSource::FileTimes;
    std::string error;     // why the frames could not be read (Fallback)
    int errorKind = 0;     // 1 memory, 2 file, 3 format (Fallback)
};

// Record times of one archive file whose folder stands for the local hour
// beginning at hourStartUnixMs (0: the hour is not known, so the creation
// time is never trusted). Never throws; the file is only ever opened for
// reading.
ArchiveFileTimes ResolveArchiveFileTimes(const std::string& path, uint64_t hourStartUnixMs);
// The same with the file's creation and last-write times as a folder listing
// gave them (UTC ms since 1970; a creation time of 0 or less: none kept).
ArchiveFileTimes ResolveArchiveFileTimes(const std::string& path, uint64_t hourStartUnixMs, int64_t createdUnixMs,
                                         int64_t modifiedUnixMs);
// The same for the file `name` of the folder open as dirFd, whose size the
// listing gave too (`path` names it in messages). A listed size of 0 is
// checked on the file itself before it counts as empty: a listing that could
// not look at an entry gives 0 as well.
ArchiveFileTimes ResolveArchiveFileTimes(int dirFd, const std::string& name, const std::string& path,
                                         uint64_t hourStartUnixMs, int64_t createdUnixMs, int64_t modifiedUnixMs,
                                         uint64_t size);

// First frame record's instant (UTC ms since 1970) of an archive file, as
// ReadRecordedInstants places it. Throws
// platform::FileException / platform::ArchiveException / std::bad_alloc as
// the record reading does.
uint64_t ReadFirstFrameTime(const std::string& path);
// Last frame's time from the file's frame index; false when the file has no
// usable trailer or index.
bool ReadLastFrameTime(const std::string& path, uint64_t& unixMs);

// The instants (UTC ms since 1970) the frames reader places an archive file's
// first and last frame at: in the hour the clocks repeat, the occurrence the
// first record's stored bias names (else the file's own index). hasLast is
// false when no last frame can be told. False, and nothing set, when the file
// or its first record cannot be read. Never throws.
bool ReadRecordedInstants(const std::string& path, uint64_t& firstUnixMs, uint64_t& lastUnixMs, bool& hasLast);

// Whether files can be made and removed in `folder`: false on a file system
// mounted read-only, for a folder without any write permission bit (so a
// write-protected copy stays untouched even for a privileged user) and for
// one the process may not write to. A missing folder gives false.
bool IsFolderWritable(const std::string& folder);

// The records of the archive video files of the hour folder `folderPath`,
// named `hourFolder` ("DD-MM-YY HH"), that a new index of the hour lists, as
// that index file lists them (volume byte 0). Every writer of a new hour
// index reads the folder by this one rule:
//  - a name is taken only as the exact name the recorder gives its camera
//    and id; the `skip` names (camera, file id) are not opened;
//  - a file is entered in `records` only when it is a whole archive file,
//    one whose frame index (written as the recorder closes it) gives its last
//    frame. Its times are read after that look, so they are the whole file's;
//  - a file still being written, never finished (a recorder killed mid-file)
//    or unreadable is left out: its entry would stand with the end it has
//    now, and the recorder's own entry, of the same begin, would not replace
//    it. The recorder appends its entry once the file is whole. Its record
//    as it reads now goes to `leftOut`, when given: to be read, never written;
//  - an empty file and a name that is no regular file (a dangling link, a
//    folder, a FIFO) give nothing and are not opened.
// No file keeps another out. False, with the system's error in `error`,
// when the folder cannot be listed whole: what it holds is not known then,
// and the records are those of the names the listing gave, to be read only.
bool ReadHourFolderRecords(const std::string& folderPath, const std::string& hourFolder,
                           const std::function<bool(int, uint32_t)>& skip, std::vector<IndexEntry>& records, int& error,
                           std::vector<IndexEntry>* leftOut = nullptr);

// What an archive file's own frames say of it as it stands, for the first
// place among a camera's files that begin alike.
struct FramesStanding {
    bool readable = false;  // its first frame record reads
    bool whole = false;     // readable, and its frame index gives its last frame
    uint64_t run = 0;       // ms from its first frame to its last; when not
                            // whole, to its last record that reads whole;
                            // 0 when not readable
};
// Never throws. A whole file is read at its two ends only; one that is not
// is read through from its first record (a cut, unfinished or zeroed file).
FramesStanding ReadFramesStanding(const std::string& path);

// Two recorders' files of one camera may begin alike; the player shows one
// file of a camera for each begin, the first listed. Of the records of one
// camera that begin alike, the first place goes to the file `judge` finds
// whole, then to the one whose frames run longest, then to the one readable,
// then to the lower number; a file whose first record cannot be read (its
// times from its folder's hour or its last change) so never runs longer than
// one that can. Every other record keeps its place. `judge` is called once
// for each record of such a group, and for no other.
void ListWholeAndLongestFirst(std::vector<IndexEntry>& records,
                              const std::function<FramesStanding(const IndexEntry&)>& judge);
// The same with each file judged as it stands in the hour folder `folderPath`.
void ListWholeAndLongestFirst(std::vector<IndexEntry>& records, const std::string& folderPath);
