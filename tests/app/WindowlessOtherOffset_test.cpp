// The built program's windowless export of a window on a winter and on a
// summer date, in zones whose summer time falls in either half of the year,
// from a folder with and without a fast index: whichever offset is in force
// on the day it runs, the copy holds exactly the window's file, its day index
// names exactly that file, and the copy opens as an archive of its pictures
// at their times.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "FSImplementation/ChannelReader.h"
#include "FSImplementation/VindaraFileSystemFactory.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/ScopedZone.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

#include "WindowlessSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FolderListing;
using testsupport::IndexRecord;
using testsupport::ReadIdxRecords;
using windowless::OpenSource;
using windowless::RunPlayer;
using windowless::TimeArgument;

// Spacing of pictures inside a file: five pictures 200 ms apart fill one second, which is why the
// export window below runs from noon to noon + 1000.
constexpr int64_t kStepMs = 200;

// Every frame of a channel as the player reads it: its time (Unix ms) and
// its bytes.
using Frame = std::pair<int64_t, std::vector<uint8_t>>;
// Walks the reader forward from its current frame and stops when IsAtEnd reports the end or
// ReadNext returns null; a channel with no reader gives an empty list.
std::vector<Frame> ChannelFrames(Storage::IVindaraFileSystem& source, const std::string& channel)
{
    std::vector<Frame> frames;
    auto reader = source.CreateChannelReader(channel);
    if (!reader)
        return frames;
    // Frame instants become Unix ms by subtracting the 1970-01-01 epoch, the same scale as the
    // times the test wrote into the files.
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    for (VideoFramePtr frame = reader->GetCurrentFrame(); frame;) {
        frames.emplace_back((Storage::FrameInstant(frame.get()) - epoch).total_milliseconds(),
                            std::vector<uint8_t>(frame->m_pData, frame->m_pData + frame->m_cbData));
        // IsAtEnd is checked before reading on, so the last frame is kept once and no read is made
        // past it.
        if (reader->IsAtEnd())
            break;
        frame = reader->ReadNext(false);
    }
    return frames;
}

// Only the times, so that a mismatch prints readable instants before the full comparison of bytes
// fails.
std::vector<int64_t> Times(const std::vector<Frame>& frames)
{
    std::vector<int64_t> times;
    for (const Frame& frame : frames)
        times.push_back(frame.first);
    return times;
}

struct Date {
    int year, month, day;
};

TEST(WindowlessOtherOffset, ExportsExactlyTheWindowsFileOfAWinterOrSummerDate)
{
    gavex_test::TempDir dir{"windowless-other-offset"};
    // These five pictures go into every file below; only their times are rewritten.
    const auto h264 = testsupport::GenerateH264Frames(dir.path(), 5, 0, kStepMs, 5);
    ASSERT_EQ(h264.size(), 5u) << "ffmpeg made no H.264 frames";
    // One January and one July date, so that each zone is tried on a day of each of its offsets:
    // Adelaide's summer time falls in January, Berlin's and New York's in July.
    const Date dates[] = {{2024, 1, 15}, {2024, 7, 15}};
    // Counts the combinations so that each one builds its archive in a folder of its own.
    int run = 0;
    for (const std::string& zone :
         testsupport::CaseZones({"Europe/Berlin", "America/New_York", "Australia/Adelaide"})) {
        testsupport::ScopedZone inZone(zone);
        for (const Date& date : dates) {
            for (const bool fastIndex : {false, true}) {
                SCOPED_TRACE(zone + " " + std::to_string(date.year) + "-" + std::to_string(date.month) +
                             (fastIndex ? ", fast index" : ", day indexes only"));
                const auto at = [&](int hour, int minute) {
                    return testsupport::LocalUnixMs(date.year, date.month, date.day, hour, minute);
                };
                // Camera 1 records a second every quarter of an hour from
                // 09:00 to 15:00 local time.
                const std::string folder = dir / ("run" + std::to_string(run++));
                const std::string source = folder + "/archive";
                testsupport::ArchiveTree tree(source);
                uint32_t fileId = 0x10;
                // Files begin at 09:00, 09:15, …, 15:00, which makes 25 files with ids 0x10 to
                // 0x28.
                for (int minutes = 9 * 60; minutes <= 15 * 60; minutes += 15) {
                    const int64_t begin = at(minutes / 60, minutes % 60);
                    std::vector<testsupport::ArchiveFrame> frames = h264;
                    for (size_t i = 0; i < frames.size(); ++i)
                        frames[i].unixMs = begin + static_cast<int64_t>(i) * kStepMs;
                    // The entry ends one step after the file's last picture: begin + 5 × 200 =
                    // begin + 1000.
                    tree.Add({1, fileId, begin, begin + static_cast<int64_t>(frames.size()) * kStepMs});
                    // Each file lies in the local hour folder of its begin, so the noon file sits
                    // in that date's 12 o'clock folder whatever the offset.
                    testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(begin) + "/" +
                                                testsupport::ArchiveFileName(1, fileId),
                                            testsupport::BuildArchiveFile(frames));
                    ++fileId;
                }
                tree.WriteIndexes();
                const std::string fastIndexFile = tree.IndexFolder() + "/fastIndex.index";
                // The noon pictures as the engine reads them from the full archive; they are what
                // the copy must reproduce.
                std::vector<Frame> inWindow;
                {
                    // Opened without a window, the engine reads every hour
                    // and keeps what it found in the fast index.
                    auto opened = OpenSource(source);
                    ASSERT_TRUE(opened) << source;
                    // Only the noon file's five pictures fall in [noon, noon + 1000); the next
                    // file starts 15 minutes later.
                    const int64_t noon = at(12, 0);
                    for (const Frame& frame : ChannelFrames(*opened, "1"))
                        if (frame.first >= noon && frame.first < noon + 1000)
                            inWindow.push_back(frame);
                }
                // The fast index is removed only after the opening above wrote it, so in that case
                // the export finds the file through the day indexes alone.
                if (!fastIndex)
                    fs::remove(fastIndexFile);
                ASSERT_EQ(fs::exists(fastIndexFile), fastIndex);
                ASSERT_EQ(inWindow.size(), 5u);

                // 12:00:00 to 12:00:01: the 12:00 file alone.
                const int64_t noon = at(12, 0);
                // The noon file started (12:00 − 09:00) / 15 min = 12 steps after the first, hence
                // id 0x10 + 12.
                const uint32_t noonId = 0x10 + 12;
                const std::string copy = folder + "/copy";
                const std::string log = folder + "/log.txt";
                // The window spans exactly the noon file's second, from its first picture to one
                // step past its last.
                const int exported = RunPlayer("--source '" + source + "' --channels 1 --destination '" + copy +
                                                   "' --from '" + TimeArgument(noon) + "' --to '" +
                                                   TimeArgument(noon + 1000) + "'",
                                               log);
                EXPECT_EQ(exported, 0) << gavex_test::ReadFileString(log);
                const std::string hour = testsupport::LocalHourFolder(noon);
                const std::string index = testsupport::LocalIndexName(noon) + ".idx";
                // The copy must hold one hour folder containing the one file, plus one day index
                // and the settings.
                const std::vector<std::string> expected = {
                    ".volumes",
                    "archive/",
                    "archive/VIDEO/",
                    "archive/VIDEO/" + hour + "/",
                    "archive/VIDEO/" + hour + "/" + testsupport::ArchiveFileName(1, noonId),
                    "archive/VIDEO/INDEX/",
                    "archive/VIDEO/INDEX/" + index,
                    "archive/VIDEO/Settings.xml",
                };
                EXPECT_EQ(FolderListing(copy), expected);
                // The copied day index must hold a single record: camera 1, the noon file,
                // beginning at noon.
                EXPECT_EQ(ReadIdxRecords(copy + "/archive/VIDEO/INDEX/" + index),
                          (std::vector<IndexRecord>{{1, noonId, noon}}));
                // When the export failed, the EXPECTs above have already reported it, so the copy
                // is not opened.
                if (exported != 0)
                    continue;
                const auto opened = OpenSource(copy);
                ASSERT_TRUE(opened) << copy;
                const auto copied = ChannelFrames(*opened, "1");
                // Times are compared first for a readable failure message; the next line then
                // compares the bytes as well.
                EXPECT_EQ(Times(copied), Times(inWindow));
                EXPECT_TRUE(copied == inWindow);
            }
        }
    }
}

}  // namespace
