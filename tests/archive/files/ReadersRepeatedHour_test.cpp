// Files recorded around the hour whose local times repeat when the clocks go
// back. A frame's local stamp names two instants there: the indexed reader
// places every frame at the instant it was recorded, told by the bias the
// record stored, or else by the file's own index, and a read at a local time
// of the repeated hour finds the frame among the file's own occurrence.

#include "ReadersTestSupport.h"

#include "archive/files/FramesReaderFile.h"
#include "archive/files/FramesReaderIndexed.h"
#include "support/AutumnChange.h"
#include "support/ScopedZone.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace readers_test;

namespace {

constexpr int64_t kMinute = 60000;
constexpr int64_t kFrameStep = 15000;

std::string Text(int64_t unixMs)
{
    return LocalTss(unixMs).ToIsoString() + " (" + std::to_string(unixMs) + ")";
}

TEST(ReadersRepeatedHour, EveryFrameOfAFileIsReadAtTheInstantItWasRecorded)
{
    ArchiveTempDir dir;
    const std::string path = dir.File("a._01");
    for (const AutumnChange& change : AutumnChanges()) {
        ScopedZone inZone(change.zone);
        const int64_t c = change.changeMs, r = change.repeatMs;
        const struct {
            const char* name;
            int64_t beginMs;           // first frame; 16 frames 15 s apart
            int16_t bias;              // stored in every record; 0: none
            int64_t indexShiftMs = 0;  // stored index entries moved by this
        } cases[] = {
            {"second occurrence, running past the repeat, no bias", c + r - 2 * kMinute, 0},
            {"second occurrence, running past the repeat, winter bias", c + r - 2 * kMinute, change.biasAfter},
            {"inside the second occurrence, no bias", c + 10 * kMinute, 0},
            {"inside the second occurrence, winter bias", c + 10 * kMinute, change.biasAfter},
            {"inside the second occurrence, bias of another zone", c + 10 * kMinute, 10000},
            {"inside the second occurrence, winter bias, index placing it in the first", c + 10 * kMinute,
             change.biasAfter, -r},
            {"inside the first occurrence, no bias", c - r + 5 * kMinute, 0},
            {"inside the first occurrence, summer bias", c - r + 5 * kMinute, change.biasBefore},
            {"ending as the clocks go back, summer bias", c - 4 * kMinute, change.biasBefore},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(change.zone + ": " + k.name);
            std::vector<ArchiveFrame> frames = MakeSyntheticFrames(16, k.beginMs, kFrameStep, 4, 20);
            for (ArchiveFrame& frame : frames)
                frame.bias = k.bias;
            ArchiveFileOptions options;
            options.indexTimeShiftMs = k.indexShiftMs;
            std::vector<StoredEntry> entries;
            WriteBytes(path, BuildArchiveFile(frames, options, &entries));

            FramesReaderIndexedPortable reader;
            ASSERT_TRUE(reader.Open(path, 0));
            ASSERT_EQ(reader.GetFrameCount(), frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                const int64_t due = frames[i].unixMs;
                EXPECT_EQ(static_cast<int64_t>(reader.GetIndex()[i].time), due) << "entry " << i << " " << Text(due);
                EXPECT_EQ(reader.GetFrameTime(i), LocalTss(due)) << "entry " << i;
                VideoFramePtr frame = NewFrame();
                ASSERT_EQ(reader.ReadFrame(*frame, i, false, true, 1.0, false), static_cast<int64_t>(i));
                EXPECT_EQ(frame->GetTimestamp(), due) << "frame " << i << " " << Text(due);
                EXPECT_TRUE(SameFrame(*frame, frames[i])) << "frame " << i;
                // Asked by its local time, each frame is found in the file.
                VideoFramePtr atTime = NewFrame();
                EXPECT_EQ(reader.ReadFrameAtTime(*atTime, LocalTss(due), false, true), static_cast<int64_t>(i))
                    << Text(due);
            }

            // The last frame's time from the file's end alone agrees.
            FramesReaderFile file(4096);
            ASSERT_TRUE(file.Open(path, platform::File::modeRead | platform::File::typeBinary));
            const std::vector<uint8_t> first = EncodeFrameRecord(frames.front());
            const std::optional<TSS> last =
                IndexedLastFrameTime(file, entries.front().offset, entries.front().offset + first.size(),
                                     LocalTss(frames.front().unixMs), k.bias);
            ASSERT_TRUE(last.has_value());
            EXPECT_EQ(*last, LocalTss(frames.back().unixMs));
        }
    }
}

} // namespace
