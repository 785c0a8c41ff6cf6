#pragma once
// The file copier of the native exports. A task lists its files (with
// their destinations), marker files to create and stale files to remove;
// Copy checks the free space first, copies file by file with progress
// steps and keeps the channels of the copied archive files.
//
// Nothing a task writes is visible under its own name before the whole task
// has succeeded: every copy and marker is written to a temporary name
// beside its place and renamed in at the end. A failure or a cancel removes
// the task's temporaries, the files it placed where none stood before and
// the folders it created, each once it is empty, and leaves every file that
// was in the destination before, and every file another export wrote, as
// it was; but a file the task has replaced by a whole copy, which held
// nothing the copy lacks (a damaged or partial copy of the recording), keeps
// the whole copy.
//
// A copy of an archive video file whose name holds something already is
// decided before anything is written (export/StandingCopy.h): a recording
// already there whole with the source's bytes is not written again, a file
// whose every byte is zero or the source's at its offset (a copy cut short,
// taken while the recorder still wrote the file, or zeroed in blocks) is
// replaced, and any other file is kept, another recorder's recording of the
// same begin among them, the copy taking the next free number of its camera
// (PlacedNames). The space check counts what stands as freed only where the
// copy replaces it or is it. A folder the task writes nothing into because
// its copies stand there already is still cleared of what killed exports of
// this user left in it (ExportTemporaries::RemoveLeftovers), as a folder
// written into is.
//
// Files are copied by reading and writing them, so any source and
// destination file systems will do; each copy and marker is written under a
// temporary of the task's own (export/ExportFiles.h), created exclusively,
// and flushed to the disk before it is renamed in, and the folders are
// flushed after the renames, so that what the task reports as written stays.
// A pair listed twice is copied once. A full disk, met by the space check or
// by any write, fails as "disk is full" (112); a file larger than the
// destination's file system can hold (4 GiB - 1 on FAT) fails with EFBIG
// before anything is written.
//
// Used by one thread at a time (the engine's worker).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/signals2/signal.hpp>

#include "export/ExportFiles.h"
#include "export/StandingCopy.h"

namespace Storage {

struct ExportTask;

class ExportHelper : public boost::signals2::signal<void(double, const Storage::ExportTask&)> {
public:
    // Adds the pair, and the pair of companion ".w" files when the source's
    // companion exists.
    void AddFile(const boost::filesystem::path& source, const boost::filesystem::path& destination);
    // Creates the folder with its parents, recording those it created.
    void CreateFolders(const boost::filesystem::path& folder);
    // Allocation unit of the volume holding the path (its nearest existing
    // ancestor).
    static uint64_t getClusterSize(const boost::filesystem::path& path);
    uint64_t RequiredSpace() const;
    // Copies the lists and empties them (all but channelSet); throws on
    // failure after cleaning up. Cancellation is seen at every progress step
    // and between the blocks of a file.
    void Copy(const Storage::ExportTask& task);

    std::vector<std::pair<boost::filesystem::path, boost::filesystem::path>> copyPairs;
    std::vector<std::string> filesToCreate;
    // Removed once the task's files are in place; never on failure.
    std::vector<std::string> filesToRemove;
    std::vector<std::string> createdFiles;
    std::vector<std::string> createdFolders;  // deepest first
    std::set<int> channelSet;                 // kept across the tasks of a batch
    // What the copies of the batch's tasks placed where none stood, and the
    // folders they made, kept across its tasks: the owning engine removes
    // them when the batch fails at its end, and forgets them when it ends.
    ExportPlacements placed;

    // Forgets what the batch placed and copied (placed, channelSet, the
    // names PlacedNames gives and the writers RowsOf tells), as the owning
    // engine's batch ends.
    void EndBatch();

    // The archive video files the batch's successful copies placed (source
    // path as listed -> the name its copy took or found holding it). A copy
    // takes the name its source has, unless another recording stands there
    // (Standing::Another): it then takes the next number of its camera in
    // that folder that is free (neither the video nor its ".w" companion
    // name taken), that holds the same recording or a damaged or partial
    // copy of it, as a recorder does when its name is taken. A companion
    // follows its video's number.
    const std::map<std::string, std::string>& PlacedNames() const { return m_placedNames; }

    // The rows (ExportTask::row) of the tasks whose successful copies wrote
    // these files (as `placed` gives them back from Remove), ascending, each
    // once; a file no copy of this copier wrote has none.
    std::vector<int32_t> RowsOf(const std::vector<std::string>& files) const;

private:
    struct CopyPlan;

    void DropRepeatedPairs();
    // The sizes of the pairs' sources, in their order.
    std::vector<uint64_t> SourceSizes() const;
    // How each pair is copied, in their order: what stands under each name
    // is judged, nothing is written. Throws EEXIST where a recording finds no
    // number to take.
    std::vector<CopyPlan> Decide() const;
    // RequiredSpace with the sizes of the pairs' sources and their plans,
    // in their order, and the destination's allocation unit.
    uint64_t RequiredSpace(const std::vector<uint64_t>& sourceSizes, const std::vector<CopyPlan>& plans,
                           uint64_t cluster) const;
    // Throws EFBIG for the first file its destination cannot hold, given the
    // sizes of the pairs' sources in their order.
    void CheckFilesFit(const std::vector<uint64_t>& sourceSizes) const;
    void Clear();
    // Removes the task's temporaries, the files it placed where none stood
    // and the folders it made, once they are empty.
    void CleanUp(const std::vector<std::string>& temporaries, ExportTemporaries& names);
    // Places the copy of the archive video file of pair `video` as its plan
    // says, with its companion's (pair `sound`, -1 for none), under the
    // folder's lock; gives the name it took. A name that no longer shows
    // what was judged is judged again, and so are the numbers after it. Gives
    // nothing, having placed nothing, where that needs a copy not written
    // (the plan found it there): write it and call again.
    std::optional<std::string> PlaceRecording(std::vector<CopyPlan>& plans, size_t video, int sound);

    ExportPlacements m_task;  // what the task being copied made
    // The rows of the tasks whose successful copies wrote each file of the
    // batch under its final name (markers too), for RowsOf. A task that
    // writes a file again which an earlier task placed keeps it the batch's
    // (ExportPlacements::Place): a file Remove takes away is every one of
    // its writers' loss.
    std::map<std::string, std::set<int32_t>> m_writtenBy;
    std::map<std::string, std::string> m_placedNames;
};

// The number and the extension (from the point on) of an archive video
// file's name: "1A._02" is 0x1A and "._02". False for any other name.
bool RecordingNameParts(const boost::filesystem::path& path, uint32_t& number, std::string& extension);
// The nearest existing folder at or above the path.
boost::filesystem::path ExistingAncestor(const boost::filesystem::path& path);
// Space available to this process on the volume of the path.
uint64_t AvailableSpace(const boost::filesystem::path& path);
// The largest file, in bytes, a file system of this statfs type (f_type)
// can hold: 4 GiB - 1 on FAT (MSDOS_SUPER_MAGIC), no limit elsewhere.
uint64_t LargestFileSize(int64_t fileSystemType);

}  // namespace Storage
