#pragma once
// Zones whose clocks went back in 2024/2025, for the cases of a recording
// through the repeated hour: the instant of the change, how long the repeated
// stretch of local time is, and the biases a recorder stores before and after
// (minutes, UTC = local + bias).

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct AutumnChange {
    std::string zone;
    int64_t changeMs;     // Unix ms of the change: local time steps back here
    int64_t repeatMs;     // length of the repeated local time
    int16_t biasBefore;   // summer
    int16_t biasAfter;    // winter
};

inline const std::vector<AutumnChange>& AutumnChanges()
{
    static const std::vector<AutumnChange> changes = {
        // 03:00 CEST becomes 02:00 CET.
        {"Europe/Berlin", 1729990800000, 3600000, -120, -60},
        // 02:00 EDT becomes 01:00 EST.
        {"America/New_York", 1730613600000, 3600000, 240, 300},
        // 02:00 +11 becomes 01:30 +10:30.
        {"Australia/Lord_Howe", 1743865200000, 1800000, -660, -630},
    };
    return changes;
}

}  // namespace testsupport

namespace testsupport {

class ArchiveTree;
struct ArchiveFrame;

// One archive file of a camera's recording through a change.
struct AutumnFile {
    uint32_t fileId = 0;
    int64_t beginMs = 0;  // its first picture
    int64_t lastMs = 0;   // its last picture (where its index entry ends)
};

// A camera recording through a change: a picture every 15 s, picture k (its
// number) at startMs + k x 15 s, from 70 minutes before the change to 12
// minutes after the repeated stretch. Files of 10 minutes, none across the
// change (a recorder starts a new file when the time goes back), but for one
// of 4 minutes begun 2 minutes before the repeated stretch's second
// occurrence ends, running past it.
struct AutumnRecording {
    static constexpr int64_t kStepMs = 15000;
    int camera = 1;
    int64_t startMs = 0;
    int pictures = 0;
    std::vector<AutumnFile> files;

    int64_t PictureMs(int number) const { return startMs + number * kStepMs; }
    // The number of the picture shown at an instant; -1 before the first
    // picture or after the last.
    int NumberAt(int64_t ms) const;
    // The files with a picture in [fromMs, toMs).
    std::vector<AutumnFile> FilesBetween(int64_t fromMs, int64_t toMs) const;
};

// The pictures a recording needs for a change.
int AutumnPictureCount(const AutumnChange& change);
// How the index entries of a recording give its files' times.
enum class EntryTimes {
    Own,       // each file's own first and last instant
    Recorder,  // as the recorder enters them, through the local times of its
               // first and last frame: a time of the repeated stretch's
               // second occurrence is entered at its first
};

// The instant a recorder enters for an instant of a recording through a
// change: its local time's first occurrence.
int64_t RecorderEnteredMs(const AutumnChange& change, int64_t unixMs);

// Writes the recording of `camera` into the tree (its hour folders and
// records; the caller writes the indexes): picture k is numbered[k], its
// time set; every record stores the bias of its occurrence when storeBias.
AutumnRecording AddAutumnRecording(ArchiveTree& tree, int camera, const AutumnChange& change,
                                   const std::vector<ArchiveFrame>& numbered, bool storeBias,
                                   EntryTimes entries = EntryTimes::Own);

}  // namespace testsupport
