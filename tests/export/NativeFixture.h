// A recorder archive on two volumes for the native export tests: cameras 1,
// 2 and 3 on the first volume at 10:00, cameras 1 and 2 on the second at
// 11:00, real H.264 frames made by the ffmpeg tool, and a settings file of
// all three channels on each volume.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "FSImplementation/VindaraFileSystemFactory.h"
#include "export/ExportTask.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/FuseFolder.h"
#include "support/TempDir.h"

namespace exporttest {

namespace pt = boost::posix_time;

pt::ptime At(int64_t unixMs);
// The binary's one application object (offscreen), made on first use: some
// tests show the export panels.
void EnsureApplication();
std::wstring Wide(const std::string& text);
int64_t Base();  // 10:00 local of the fixture's day, Unix ms

struct FrameCopy {
    int64_t unixMs;
    std::vector<uint8_t> data;
    bool operator==(const FrameCopy&) const = default;
};

// Adds to the tree the record of `camera` in the archive file `fileId`: the
// first `count` of the frames, one every 200 ms from `startMs`.
void AddRecord(testsupport::ArchiveTree& tree, const std::vector<testsupport::ArchiveFrame>& frames, int camera,
               uint32_t fileId, size_t count, int64_t startMs);

struct TwoVolumeArchive {
    gavex_test::TempDir dir{"export-native"};
    std::string first = dir / "d1", second = dir / "d2";
    std::string Source() const { return first + "|" + second; }

    TwoVolumeArchive();
};

// An opened front end of a source string; fails the test when it does not open.
boost::shared_ptr<Storage::IVindaraFileSystem> Open(const std::string& source);
// Every frame of a channel from its first one on, with its data.
std::vector<FrameCopy> ReadChannel(Storage::IVindaraFileSystem& fs, const std::string& channel);
std::vector<std::string> Channels(Storage::IVindaraFileSystem& fs);
// The frames read are the frames wanted: their times first (a readable
// difference), then their data.
void ExpectSameFrames(const std::vector<FrameCopy>& read, const std::vector<FrameCopy>& wanted);
// The copy opens as an archive of exactly these channels, each with every
// picture of the source's channel at its time.
void ExpectChannelsOfSource(const std::string& copyFolder, const std::string& sourceFolder,
                            const std::vector<std::string>& channels);
// A report of success: kind and code 0.
void ExpectSuccess(const Storage::ExportError& report);
// The channel ids of a settings file, ascending; none when it is not there.
std::vector<int32_t> SettingsChannels(const std::string& path);
// Files below a folder whose path below it holds `text`.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& text);
// Every file below a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& folder);
// Relative paths of every file and folder below a folder.
std::vector<std::string> Listing(const std::string& folder);

// Fills the file system holding `folder` up to `pagesLeft` pages of 4 KiB,
// as another writer may while an export runs.
void FillUp(const std::string& folder, int pagesLeft);

// A lock file as an export writes it beside its temporaries: the program,
// the machine (`host`, as Storage::HostIdentity gives it), then the
// temporaries' names, a line each.
std::string LockFileText(const std::string& host, const std::vector<std::string>& names);

// Waits until `done` holds, looking again every few milliseconds; false when
// it did not within a minute.
bool WaitFor(const std::function<bool()>& done);
// Whether the test drive logged a call or fault beginning with `head` for a
// path ending with `tail`.
bool Logged(const gavex_test::FuseFolder& fuse, const std::string& head, const std::string& tail);

// One volume: cameras 1, 2 and 3 at 10:00 and camera 1 at 11:00, so that an
// export of a channel over both hours holds every picture of it; with
// `nextDay` also camera 2 at 10:00 of the next day.
struct HoursArchive {
    explicit HoursArchive(bool withNextDay = false);
    gavex_test::TempDir dir{"export-hours"};
    std::string root = dir / "d1";
    int64_t nextDay = 0;  // 10:00 local of the next day, Unix ms
    bool made = false;    // false when ffmpeg made no frames
};

Storage::ExportTask Task(std::vector<std::string> channels, int64_t fromMs, int64_t toMs, int row = 0);

// Runs the engine to its report; the percents of every task by row.
struct ExportRun {
    Storage::ExportError report;
    std::map<int, std::vector<int>> percents;
};
// `onPercent` sees every percent on the worker, before the task goes on.
using PercentHook = std::function<void(Storage::IPlayerExport& engine, int percent, const Storage::ExportTask& task)>;
ExportRun RunExport(const boost::shared_ptr<Storage::IVindaraFileSystem>& fs, const std::string& destination,
              const std::vector<Storage::ExportTask>& tasks, int cancelAbove = -1, const PercentHook& onPercent = {});

}  // namespace exporttest
