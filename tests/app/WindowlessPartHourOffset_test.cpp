// Zones whose offset is not whole hours: Lord Howe Island (+10:30, half an
// hour more in summer), the Chatham Islands (+12:45 and +13:45), India and
// Nepal (+05:30 and +05:45 all year). A camera records from two hours before
// a change of offset to two hours after it, a picture every 30 s, each
// carrying its number, in files of 1 to 10 minutes kept in the local hour
// folder of their first picture; a file ends where the clocks go back, as a
// recorder's does. The archive has its hour indexes and no fast index. The
// built program's windowless frame save at local times around the change
// shows the picture due then: a local time named twice is read at its first
// occurrence, one the clocks skipped at the change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "archive/files/ArchiveSettings.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/NumberedArchiveFrames.h"
#include "support/ScopedZone.h"
#include "support/TempDir.h"

#include "WindowlessSupport.h"

namespace {

namespace fs = std::filesystem;
using windowless::RunPlayer;
using windowless::SavedPictureNumber;

constexpr int64_t kMinute = 60000;
constexpr int64_t kStepMs = 30000;
// Two hours each side of the change.
constexpr int64_t kRecordedMs = 240 * kMinute;
constexpr int kPictures = static_cast<int>(kRecordedMs / kStepMs);
// The files' lengths in minutes, in turn.
constexpr int64_t kFileMinutes[] = {1, 3, 7, 10, 2, 5, 4, 9, 6, 8};

int64_t UnixMs(const std::string& utc)
{
    return (boost::posix_time::time_from_string(utc) - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)))
        .total_milliseconds();
}

struct Save {
    const char* local;  // the --time argument
    const char* utc;    // the instant it names
};

struct Case {
    const char* zone;
    const char* changeUtc;  // the change of offset; the middle of the recording where the zone has none
    bool clocksGoBack;
    std::vector<Save> saves;
};

class WindowlessPartHourOffset : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every picture a key frame, so that any file, and any picture of it,
        // decodes on its own.
        numbered = testsupport::NumberedRecorderH264Frames(dir.path(), kPictures, kStepMs, 1);
        ASSERT_EQ(numbered.size(), static_cast<size_t>(kPictures)) << "ffmpeg made no numbered H.264 stream";
    }

    // The recording of the case from startMs, in a folder of its own; the
    // source to name.
    std::string MakeArchive(const Case& c, int64_t startMs)
    {
        const std::string source = dir / ("run" + std::to_string(run++) + "/archive");
        testsupport::ArchiveTree tree(source);
        const int64_t changeMs = UnixMs(c.changeUtc);
        uint32_t fileId = 0x10;
        int64_t begin = startMs;
        for (size_t turn = 0; begin < startMs + kRecordedMs; ++turn, ++fileId) {
            int64_t end = std::min(begin + kFileMinutes[turn % std::size(kFileMinutes)] * kMinute,
                                   startMs + kRecordedMs);
            if (c.clocksGoBack && begin < changeMs && end > changeMs)
                end = changeMs;
            std::vector<testsupport::ArchiveFrame> frames;
            for (int64_t t = begin; t < end; t += kStepMs) {
                testsupport::ArchiveFrame frame = numbered[static_cast<size_t>((t - startMs) / kStepMs)];
                frame.unixMs = t;
                frames.push_back(frame);
            }
            tree.Add({1, fileId, begin, frames.back().unixMs});
            testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(begin) + "/" +
                                        testsupport::ArchiveFileName(1, fileId),
                                    testsupport::BuildArchiveFile(frames));
            begin = end;
        }
        tree.WriteIndexes();
        Settings settings;
        settings.GetChannel(1);
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
        EXPECT_FALSE(fs::exists(tree.IndexFolder() + "/fastIndex.index"));
        return source;
    }

    gavex_test::TempDir dir{"windowless-part-hour-offset"};
    std::vector<testsupport::ArchiveFrame> numbered;
    int run = 0;
};

TEST_F(WindowlessPartHourOffset, AFrameSaveAroundAChangeShowsThePictureDueThen)
{
    const Case cases[] = {
        {"Australia/Lord_Howe",
         "2024-04-06 15:00:00",  // 02:00 +11 becomes 01:30 +10:30
         true,
         {{"2024-04-07 01:00:00.500", "2024-04-06 14:00:00.500"},
          {"2024-04-07 01:29:30.500", "2024-04-06 14:29:30.500"},
          {"2024-04-07 01:45:00.500", "2024-04-06 14:45:00.500"},
          {"2024-04-07 02:00:00.500", "2024-04-06 15:30:00.500"},
          {"2024-04-07 02:30:00.500", "2024-04-06 16:00:00.500"},
          {"2024-04-07 03:00:00.500", "2024-04-06 16:30:00.500"}}},
        {"Australia/Lord_Howe",
         "2024-10-05 15:30:00",  // 02:00 +10:30 becomes 02:30 +11
         false,
         {{"2024-10-06 01:00:00.500", "2024-10-05 14:30:00.500"},
          {"2024-10-06 01:59:30.500", "2024-10-05 15:29:30.500"},
          {"2024-10-06 02:15:00.500", "2024-10-05 15:30:00.000"},
          {"2024-10-06 02:30:00.500", "2024-10-05 15:30:00.500"},
          {"2024-10-06 03:00:00.500", "2024-10-05 16:00:00.500"},
          {"2024-10-06 03:30:00.500", "2024-10-05 16:30:00.500"},
          {"2024-10-06 04:00:00.500", "2024-10-05 17:00:00.500"}}},
        {"Pacific/Chatham",
         "2024-04-06 14:00:00",  // 03:45 +13:45 becomes 02:45 +12:45
         true,
         {{"2024-04-07 02:30:00.500", "2024-04-06 12:45:00.500"},
          {"2024-04-07 03:05:00.500", "2024-04-06 13:20:00.500"},
          {"2024-04-07 03:15:00.500", "2024-04-06 13:30:00.500"},
          {"2024-04-07 03:25:00.500", "2024-04-06 13:40:00.500"},
          {"2024-04-07 03:35:00.500", "2024-04-06 13:50:00.500"},
          {"2024-04-07 03:45:00.500", "2024-04-06 15:00:00.500"},
          {"2024-04-07 03:55:00.500", "2024-04-06 15:10:00.500"},
          {"2024-04-07 04:30:00.500", "2024-04-06 15:45:00.500"}}},
        {"Pacific/Chatham",
         "2024-09-28 14:00:00",  // 02:45 +12:45 becomes 03:45 +13:45
         false,
         {{"2024-09-29 01:45:00.500", "2024-09-28 13:00:00.500"},
          {"2024-09-29 02:44:30.500", "2024-09-28 13:59:30.500"},
          {"2024-09-29 03:00:00.500", "2024-09-28 14:00:00.000"},
          {"2024-09-29 03:45:00.500", "2024-09-28 14:00:00.500"},
          {"2024-09-29 04:00:00.500", "2024-09-28 14:15:00.500"},
          {"2024-09-29 04:45:00.500", "2024-09-28 15:00:00.500"}}},
        {"Asia/Kolkata",
         "2024-04-06 21:30:00",  // 03:00 +05:30
         false,
         {{"2024-04-07 01:00:00.500", "2024-04-06 19:30:00.500"},
          {"2024-04-07 02:29:30.500", "2024-04-06 20:59:30.500"},
          {"2024-04-07 03:00:00.500", "2024-04-06 21:30:00.500"},
          {"2024-04-07 04:45:00.500", "2024-04-06 23:15:00.500"}}},
        {"Asia/Kathmandu",
         "2024-04-06 21:15:00",  // 03:00 +05:45
         false,
         {{"2024-04-07 01:00:00.500", "2024-04-06 19:15:00.500"},
          {"2024-04-07 02:59:30.500", "2024-04-06 21:14:30.500"},
          {"2024-04-07 03:00:00.500", "2024-04-06 21:15:00.500"},
          {"2024-04-07 04:50:00.500", "2024-04-06 23:05:00.500"}}},
    };
    for (const Case& c : cases) {
        testsupport::ScopedZone inZone(c.zone);
        const int64_t startMs = UnixMs(c.changeUtc) - kRecordedMs / 2;
        const std::string source = MakeArchive(c, startMs);
        const std::string folder = fs::path(source).parent_path().string();
        for (const Save& save : c.saves) {
            SCOPED_TRACE(std::string(c.zone) + ", save at " + save.local);
            const std::string shots = folder + "/shots";
            fs::remove_all(shots);
            const std::string log = folder + "/log.txt";
            const int saved = RunPlayer("--source '" + source + "' --channels 1 --destination '" + shots +
                                            "' --time '" + save.local + "'",
                                        log);
            EXPECT_EQ(saved, 0) << gavex_test::ReadFileString(log);
            const std::vector<std::string> names =
                fs::exists(shots) ? gavex_test::FolderNames(shots) : std::vector<std::string>{};
            EXPECT_EQ(names.size(), 1u) << gavex_test::ReadFileString(log);
            if (names.size() != 1)
                continue;
            EXPECT_EQ(SavedPictureNumber(shots + "/" + names.front()), (UnixMs(save.utc) - startMs) / kStepMs);
        }
    }
}

}  // namespace
