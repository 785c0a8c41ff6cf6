/*
 * Lays a camera's recording through an autumn clock change into an ArchiveTree and maps instants
 * back to its pictures and files. Boundaries fixes the file edges, and AutumnPictureCount and
 * AddAutumnRecording both derive from it, so start, picture count and files agree. Each file is
 * added to the tree before its frames are written.
 */
#include "support/AutumnChange.h"

#include <stdexcept>

#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"

namespace testsupport {

namespace {

constexpr int64_t kMinute = 60000;

// File boundaries, minutes from the change.
std::vector<int64_t> Boundaries(const AutumnChange& change)
{
    const int64_t repeat = change.repeatMs / kMinute;
    std::vector<int64_t> minutes;
    // A 60-minute repeat gives -70, -60, ... 50, then 58, 62 and 72: an 8-minute file, the
    // 4-minute one across the repeat's end at 60, and a last of 10; a 30-minute repeat ends 20,
    // 28, 32, 42.
    for (int64_t m = -70; m < repeat - 2; m += 10)
        minutes.push_back(m);
    for (int64_t m : {repeat - 2, repeat + 2, repeat + 12})
        minutes.push_back(m);
    return minutes;
}

}  // namespace

int AutumnRecording::NumberAt(int64_t ms) const
{
    if (ms < startMs)
        return -1;
    const int64_t number = (ms - startMs) / kStepMs;
    return number < pictures ? static_cast<int>(number) : -1;
}

std::vector<AutumnFile> AutumnRecording::FilesBetween(int64_t fromMs, int64_t toMs) const
{
    std::vector<AutumnFile> found;
    for (const AutumnFile& file : files)
        if (file.lastMs >= fromMs && file.beginMs < toMs)
            found.push_back(file);
    return found;
}

int AutumnPictureCount(const AutumnChange& change)
{
    const std::vector<int64_t> minutes = Boundaries(change);
    // Four pictures a minute: 142 minutes give 568 pictures for a 60-minute repeat.
    return static_cast<int>((minutes.back() - minutes.front()) * kMinute / AutumnRecording::kStepMs);
}

int64_t RecorderEnteredMs(const AutumnChange& change, int64_t unixMs)
{
    // Berlin: the change plus 5 minutes (02:05 again) is entered as the change minus 55 minutes,
    // the first 02:05.
    return unixMs >= change.changeMs && unixMs < change.changeMs + change.repeatMs ? unixMs - change.repeatMs : unixMs;
}

AutumnRecording AddAutumnRecording(ArchiveTree& tree, int camera, const AutumnChange& change,
                                   const std::vector<ArchiveFrame>& numbered, bool storeBias, EntryTimes entries)
{
    const std::vector<int64_t> minutes = Boundaries(change);
    AutumnRecording recording;
    recording.camera = camera;
    recording.startMs = change.changeMs + minutes.front() * kMinute;
    recording.pictures = AutumnPictureCount(change);
    if (numbered.size() < static_cast<size_t>(recording.pictures))
        throw std::invalid_argument("too few pictures for the recording");
    uint32_t fileId = 0x10;
    for (size_t i = 0; i + 1 < minutes.size(); ++i, ++fileId) {
        const int64_t begin = change.changeMs + minutes[i] * kMinute;
        const int64_t end = change.changeMs + minutes[i + 1] * kMinute;
        std::vector<ArchiveFrame> frames;
        for (int64_t t = begin; t < end; t += AutumnRecording::kStepMs) {
            // t lies in [startMs, last boundary), so the number is never -1 and the size check
            // above keeps it in range.
            ArchiveFrame frame = numbered[static_cast<size_t>(recording.NumberAt(t))];
            frame.unixMs = t;
            // Times of the second occurrence are at or after the change, so they take the winter
            // bias.
            frame.bias = storeBias ? (t < change.changeMs ? change.biasBefore : change.biasAfter) : int16_t(0);
            frames.push_back(frame);
        }
        const AutumnFile file{fileId, begin, frames.back().unixMs};
        recording.files.push_back(file);
        // An entry at the first occurrence lies in the same local hour
        // folder as the file.
        if (entries == EntryTimes::Recorder)
            tree.Add({camera, fileId, RecorderEnteredMs(change, file.beginMs), RecorderEnteredMs(change, file.lastMs)});
        else
            tree.Add({camera, fileId, file.beginMs, file.lastMs});
        // Same folder and name as the placeholder Add wrote for this file.
        WriteBytes(tree.ArchiveFolder() + "/" + LocalHourFolder(begin) + "/" + ArchiveFileName(camera, fileId),
                   BuildArchiveFile(frames));
    }
    return recording;
}

}  // namespace testsupport
