// A camera's index kept by another clock: every entry of its index lies one
// amount (7 minutes, an hour) after its file's frames, or, as the control, at
// them. Camera 1 records three minutes of a picture a second, at 10:00, 10:02
// and 10:03 UTC on 15 Jan 2024, its pictures numbered through the files, in
// MJPEG and in H.264. Seeks and steps through the channel, the built
// program's frame saves and exports of a window all give the pictures of
// their own times. So do they through an index an hour after its frames
// around the night summer time ends, at the first opening and at the next
// one, on the fast index the first wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FSImplementation/ChannelReader.h"
#include "archive/files/ArchiveSettings.h"
#include "archive/files/FastIndex.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/NumberedArchiveFrames.h"
#include "support/ScopedZone.h"
#include "support/TempDir.h"

#include "WindowlessSupport.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;
using windowless::FramePictureNumber;
using windowless::FrameUnixMs;
using windowless::RunPlayer;
using windowless::TimeArgument;

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kTen = 1705312800000;  // 2024-01-15 10:00:00 UTC
constexpr int kPicturesPerFile = 60;

struct Recording {
    uint32_t fileId;
    int64_t beginMs;
    int firstNumber;
};
const Recording kRecordings[] = {{0x0, kTen, 0}, {0x1, kTen + 2 * kMinute, 60}, {0x2, kTen + 3 * kMinute, 120}};
constexpr int kPictures = 3 * kPicturesPerFile;

int64_t PictureMs(int number)
{
    return kRecordings[number / kPicturesPerFile].beginMs + (number % kPicturesPerFile) * kSecond;
}

pt::ptime Instant(int64_t unixMs)
{
    return pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(unixMs);
}

enum class Codec { Mjpeg, H264 };

struct Variant {
    Codec codec;
    int64_t entriesLaterMs;
    int64_t driftMs = 0;  // each file's entry this much later again than the one before

    std::string Name() const
    {
        return std::string(codec == Codec::H264 ? "H.264" : "MJPEG") + ", entries " +
               std::to_string(entriesLaterMs / kMinute) + " min after their frames" +
               (driftMs != 0 ? ", drifting " + std::to_string(driftMs / kSecond) + " s a file" : "");
    }
};

std::vector<Variant> Variants()
{
    std::vector<Variant> variants;
    for (const Codec codec : {Codec::Mjpeg, Codec::H264})
        for (const int64_t later : {int64_t{0}, 7 * kMinute, 60 * kMinute})
            variants.push_back({codec, later});
    return variants;
}

class OtherClockIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every picture decodes on its own.
        h264 = testsupport::NumberedRecorderH264Frames(dir.path(), kPictures, kSecond, 1);
        mjpeg = testsupport::NumberedRecorderMjpegFrames(dir.path(), kPictures, kSecond);
        ASSERT_EQ(h264.size(), static_cast<size_t>(kPictures)) << "ffmpeg made no numbered H.264 stream";
        ASSERT_EQ(mjpeg.size(), static_cast<size_t>(kPictures)) << "ffmpeg made no numbered JPEG pictures";
    }

    // The archive in a folder of its own, each file in the hour folder of its
    // entry; the source to name.
    std::string MakeArchive(const Variant& variant)
    {
        const std::string source = dir / ("run" + std::to_string(run++) + "/archive");
        testsupport::ArchiveTree tree(source);
        const std::vector<testsupport::ArchiveFrame>& pictures = variant.codec == Codec::H264 ? h264 : mjpeg;
        int64_t drift = 0;
        for (const Recording& r : kRecordings) {
            const int64_t entered = r.beginMs + variant.entriesLaterMs + drift;
            drift += variant.driftMs;
            tree.Add({1, r.fileId, entered, entered + (kPicturesPerFile - 1) * kSecond});
            std::vector<testsupport::ArchiveFrame> frames;
            for (int k = 0; k < kPicturesPerFile; ++k) {
                testsupport::ArchiveFrame frame = pictures[static_cast<size_t>(r.firstNumber + k)];
                frame.unixMs = r.beginMs + k * kSecond;
                frames.push_back(frame);
            }
            testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(entered) + "/" +
                                        testsupport::ArchiveFileName(1, r.fileId),
                                    testsupport::BuildArchiveFile(frames));
        }
        tree.WriteIndexes();
        Settings settings;
        settings.GetChannel(1);
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
        return source;
    }

    gavex_test::TempDir dir{"windowless-other-clock"};
    std::vector<testsupport::ArchiveFrame> h264, mjpeg;
    int run = 0;
    testsupport::ScopedZone utc{"UTC"};
};

// The picture a reader stands at: number and instant.
struct Shown {
    int number;
    int64_t unixMs;
    bool operator==(const Shown& other) const { return number == other.number && unixMs == other.unixMs; }
};

std::ostream& operator<<(std::ostream& out, const Shown& shown)
{
    return out << "picture " << shown.number << " at " << TimeArgument(shown.unixMs);
}

Shown ShownBy(const VideoFramePtr& frame)
{
    return {FramePictureNumber(frame), FrameUnixMs(frame)};
}

Shown Picture(int number)
{
    return {number, PictureMs(number)};
}

TEST_F(OtherClockIndex, SeeksAndStepsGiveThePicturesOfTheirTimes)
{
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.Name());
        const auto source = windowless::OpenSource(MakeArchive(variant));
        ASSERT_TRUE(source);
        const auto reader = source->CreateChannelReader("1");
        ASSERT_TRUE(reader);
        const auto* channel = dynamic_cast<Storage::ChannelReader*>(reader.get());
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetShift(), pt::milliseconds(variant.entriesLaterMs));

        // The time line: the files' own periods.
        std::vector<boost::gregorian::date> days;
        reader->GetRecordDays(days);
        std::vector<pt::time_period> periods, wanted;
        for (const boost::gregorian::date& day : days)
            reader->GetRecordIntervals(day, periods);
        for (const Recording& r : kRecordings)
            wanted.emplace_back(Instant(r.beginMs), Instant(r.beginMs + (kPicturesPerFile - 1) * kSecond));
        EXPECT_EQ(periods, wanted);

        // A seek gives the picture of its time (the one before, in a gap);
        // a step on and back again crosses into the neighbouring file.
        struct Seek {
            int64_t at;
            int number;
        };
        const Seek seeks[] = {
            {kTen + 3 * kMinute + 59 * kSecond + 500, 179},  // the last picture
            {kTen + 2 * kMinute + 59 * kSecond + 500, 119},  // a file's last picture
            {kTen + 30 * kSecond + 200, 30},
            {kTen + 2 * kMinute, 60},                        // a file's first picture
            {kTen + 3 * kMinute + 700, 120},
            {kTen + kMinute + 30 * kSecond, 59},             // between two files
            {kTen - kMinute, 0},                             // before the first picture
        };
        for (const Seek& seek : seeks) {
            SCOPED_TRACE("seek to " + TimeArgument(seek.at));
            reader->Seek(Instant(seek.at));
            EXPECT_EQ(ShownBy(reader->GetCurrentFrame()), Picture(seek.number));
            const int next = std::min(seek.number + 1, kPictures - 1);
            EXPECT_EQ(ShownBy(reader->ReadNext(false)), Picture(next));
            if (next != seek.number) {
                EXPECT_EQ(ShownBy(reader->ReadPrevious(false)), Picture(seek.number));
            }
            EXPECT_EQ(ShownBy(reader->ReadPrevious(false)), Picture(std::max(seek.number - 1, 0)));
        }

        // Backward from the last picture, every picture down to the first.
        reader->Seek(Instant(PictureMs(kPictures - 1)));
        std::vector<Shown> backward{ShownBy(reader->GetCurrentFrame())}, wantedBackward{Picture(kPictures - 1)};
        for (int n = kPictures - 2; n >= 0; --n) {
            backward.push_back(ShownBy(reader->ReadPrevious(false)));
            wantedBackward.push_back(Picture(n));
        }
        EXPECT_EQ(backward, wantedBackward);
        EXPECT_EQ(ShownBy(reader->ReadPrevious(false)), Picture(0));

        // Forward from the first, every picture once.
        std::vector<std::pair<int64_t, int>> wantedForward;
        for (int n = 0; n < kPictures; ++n)
            wantedForward.emplace_back(PictureMs(n), n);
        EXPECT_EQ(windowless::ForwardPictures(*source, "1"), wantedForward);
    }
}

TEST_F(OtherClockIndex, ExportsCopyTheRecordingsWhosePicturesLieInTheWindowAsSavesFindThem)
{
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.Name());
        const std::string source = MakeArchive(variant);
        const std::string folder = fs::path(source).parent_path().string();
        const std::string log = folder + "/log.txt";
        // Opened once before, as the player leaves an archive: with its fast
        // index. A run loads the indexes of its own hours alone, and knows
        // of the entries an hour later through the fast index only.
        ASSERT_TRUE(windowless::OpenSource(source));
        ASSERT_TRUE(fs::exists(FastIndexPath(source + "/VIDEO")));

        // A frame save of camera 1 in the second file.
        {
            const int64_t at = kTen + 2 * kMinute + 15 * kSecond + 200;
            const std::string shots = folder + "/shots";
            EXPECT_EQ(RunPlayer("--source '" + source + "' --channels 1 --destination '" + shots + "' --time '" +
                                    TimeArgument(at) + "'",
                                log),
                      0)
                << gavex_test::ReadFileString(log);
            const std::string shot = shots + "/" + windowless::ShotName(at, 1);
            EXPECT_EQ(fs::exists(shot) ? windowless::SavedPictureNumber(shot) : -2, 75)
                << gavex_test::ReadFileString(log);
        }

        struct Window {
            int64_t from, to;
            std::vector<size_t> files;  // of kRecordings
        };
        const Window windows[] = {
            {kTen + 2 * kMinute + 10 * kSecond, kTen + 2 * kMinute + 20 * kSecond, {1}},
            {kTen + 30 * kSecond, kTen + 2 * kMinute + 30 * kSecond, {0, 1}},
        };
        for (const Window& window : windows) {
            SCOPED_TRACE("export from " + TimeArgument(window.from) + " to " + TimeArgument(window.to));
            const std::string copy = folder + "/copy";
            fs::remove_all(copy);
            EXPECT_EQ(RunPlayer("--source '" + source + "' --channels 1 --destination '" + copy + "' --from '" +
                                    TimeArgument(window.from) + "' --to '" + TimeArgument(window.to) + "'",
                                log),
                      0)
                << gavex_test::ReadFileString(log);
            std::vector<std::string> names;
            std::vector<std::pair<int64_t, int>> pictures;
            for (const size_t file : window.files) {
                names.push_back(testsupport::ArchiveFileName(1, kRecordings[file].fileId));
                for (int k = 0; k < kPicturesPerFile; ++k)
                    pictures.emplace_back(kRecordings[file].beginMs + k * kSecond, kRecordings[file].firstNumber + k);
            }
            EXPECT_EQ(windowless::ArchiveVideoFilesBelow(copy), names);
            // The copy shows the copied recordings' pictures at their times.
            const auto copied = fs::exists(copy) ? windowless::OpenSource(copy) : nullptr;
            EXPECT_TRUE(copied) << copy;
            if (copied) {
                EXPECT_EQ(windowless::ForwardPictures(*copied, "1"), pictures);
            }
        }
    }
}

// An index whose clock drifts: the entries 7:00, 7:02 and 7:04 min after
// their files' frames, so no two recordings give the same shift. The first
// recording's measure is taken, and a frame save finds each file by its entry
// and the picture of its own time inside it, at the first opening and at the
// next, on the fast index the first wrote.
TEST_F(OtherClockIndex, ADriftingClocksIndexIsShiftedByItsFirstRecordingsMeasure)
{
    struct Save {
        int64_t at;
        int number;
    };
    const Save saves[] = {{kTen + 5 * kSecond + 200, 5}, {kTen + 2 * kMinute + 5 * kSecond + 200, 65}};
    for (const Codec codec : {Codec::Mjpeg, Codec::H264}) {
        const Variant variant{codec, 7 * kMinute, 2 * kSecond};
        SCOPED_TRACE(variant.Name());
        const std::string source = MakeArchive(variant);
        const std::string folder = fs::path(source).parent_path().string();
        const std::string log = folder + "/log.txt", shots = folder + "/shots";
        for (const Save& save : saves) {
            fs::remove(FastIndexPath(source + "/VIDEO"));
            for (const int opening : {1, 2}) {
                SCOPED_TRACE("save at " + TimeArgument(save.at) + ", opening " + std::to_string(opening));
                if (opening == 2) {
                    ASSERT_TRUE(fs::exists(FastIndexPath(source + "/VIDEO")));
                }
                fs::remove_all(shots);
                EXPECT_EQ(RunPlayer("--source '" + source + "' --channels 1 --destination '" + shots + "' --time '" +
                                        TimeArgument(save.at) + "'",
                                    log),
                          0)
                    << gavex_test::ReadFileString(log);
                const std::string shot = shots + "/" + windowless::ShotName(save.at, 1);
                EXPECT_EQ(fs::exists(shot) ? windowless::SavedPictureNumber(shot) : -2, save.number)
                    << gavex_test::ReadFileString(log);
            }
        }
        const auto opened = windowless::OpenSource(source);
        ASSERT_TRUE(opened);
        const auto reader = opened->CreateChannelReader("1");
        const auto* channel = dynamic_cast<Storage::ChannelReader*>(reader.get());
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetShift(), pt::minutes(7));
    }
}

// Camera 1 through the night summer time ends, every entry of its index an
// hour after its file's frames, each file in the hour folder its frames'
// local time names and entered in that folder's index: one file in the local
// hour before the repeated times, one in each of their occurrences. Lord Howe
// Island's half-hour change (7 Apr 2024, 02:00 +11 back to 01:30 +10:30) and
// Berlin's (27 Oct 2024, 03:00 CEST back to 02:00 CET).
class HourLateIndexAroundTheChange : public OtherClockIndex {
protected:
    static constexpr int kPicturesEach = 10;

    struct Change {
        const char* zone;
        int64_t beginsMs[3];  // the files' first frames
    };

    std::string MakeHourLateArchive(const Change& change)
    {
        const std::string source = dir / ("run" + std::to_string(run++) + "/archive");
        const std::string archive = source + "/VIDEO";
        std::map<std::string, std::vector<testsupport::IdxRecord>> indexes;  // by local hour of the frames
        for (int f = 0; f < 3; ++f) {
            const int64_t begin = change.beginsMs[f];
            std::vector<testsupport::ArchiveFrame> frames;
            for (int k = 0; k < kPicturesEach; ++k) {
                testsupport::ArchiveFrame frame = h264[static_cast<size_t>(f * kPicturesEach + k)];
                frame.unixMs = begin + k * kSecond;
                frames.push_back(frame);
            }
            testsupport::MakeFolders(archive + "/" + testsupport::LocalHourFolder(begin));
            testsupport::WriteBytes(archive + "/" + testsupport::LocalHourFolder(begin) + "/" +
                                        testsupport::ArchiveFileName(1, static_cast<uint32_t>(f)),
                                    testsupport::BuildArchiveFile(frames));
            const int64_t entered = begin + 60 * kMinute, enteredEnd = entered + (kPicturesEach - 1) * kSecond;
            testsupport::IdxRecord record;
            record.beginS = static_cast<uint32_t>(entered / 1000);
            record.beginMsPart = static_cast<uint32_t>(entered % 1000);
            record.endS = static_cast<uint32_t>(enteredEnd / 1000);
            record.endMsPart = static_cast<uint32_t>(enteredEnd % 1000);
            record.fileId = static_cast<uint32_t>(f);
            record.camera = 1;
            indexes[testsupport::LocalIndexName(begin)].push_back(record);
        }
        for (const auto& [name, records] : indexes)
            testsupport::WriteFileBytes(archive + "/INDEX/" + name + ".idx", testsupport::EncodeIdxFile(0xAB01, records));
        Settings settings;
        settings.GetChannel(1);
        settings.Save(archive + "/Settings.xml");
        return source;
    }
};

TEST_F(HourLateIndexAroundTheChange, ShowsEveryRecordingOnceAtItsPicturesTimesAtEveryOpening)
{
    const Change changes[] = {
        // 00:30 +11 (13:30 UTC); 01:40 +11 and 01:35 +10:30 (14:40, 15:05).
        {"Australia/Lord_Howe", {1712410200000, 1712410200000 + 70 * kMinute, 1712410200000 + 95 * kMinute}},
        // 01:30 CEST (23:30 UTC); 02:40 CEST and 02:35 CET (00:40, 01:35).
        {"Europe/Berlin", {1729985400000, 1729985400000 + 70 * kMinute, 1729985400000 + 125 * kMinute}},
    };
    for (const Change& change : changes) {
        testsupport::ScopedZone inZone(change.zone);
        SCOPED_TRACE(change.zone);
        const std::string source = MakeHourLateArchive(change);
        const std::string folder = fs::path(source).parent_path().string();
        const std::string log = folder + "/log.txt";
        const int64_t saveAt = change.beginsMs[0] + 5 * kSecond + 200;
        const auto expectSaved = [&] {
            const std::string shots = folder + "/shots";
            fs::remove_all(shots);
            EXPECT_EQ(RunPlayer("--source '" + source + "' --destination '" + shots + "' --time '" +
                                    TimeArgument(saveAt) + "'",
                                log),
                      0)
                << gavex_test::ReadFileString(log);
            const std::string shot = shots + "/" + windowless::ShotName(saveAt, 1);
            EXPECT_EQ(fs::exists(shot) ? windowless::SavedPictureNumber(shot) : -2, 5)
                << gavex_test::ReadFileString(log);
        };
        {
            SCOPED_TRACE("a save before any opening");
            expectSaved();
        }
        fs::remove(FastIndexPath(source + "/VIDEO"));
        for (const int opening : {1, 2}) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            if (opening == 2) {
                ASSERT_TRUE(fs::exists(FastIndexPath(source + "/VIDEO")));
            }
            const auto opened = windowless::OpenSource(source);
            ASSERT_TRUE(opened);
            const auto reader = opened->CreateChannelReader("1");
            ASSERT_TRUE(reader);
            std::vector<boost::gregorian::date> days;
            reader->GetRecordDays(days);
            std::vector<pt::time_period> periods, wanted;
            for (const boost::gregorian::date& day : days)
                reader->GetRecordIntervals(day, periods);
            for (const int64_t begin : change.beginsMs)
                wanted.emplace_back(Instant(begin), Instant(begin + (kPicturesEach - 1) * kSecond));
            EXPECT_EQ(periods, wanted);
            for (int f = 0; f < 3; ++f) {
                const int64_t at = change.beginsMs[f] + 5 * kSecond + 300;
                SCOPED_TRACE("seek to " + TimeArgument(at));
                reader->Seek(Instant(at));
                EXPECT_EQ(ShownBy(reader->GetCurrentFrame()),
                          (Shown{f * kPicturesEach + 5, change.beginsMs[f] + 5 * kSecond}));
            }
        }
        {
            SCOPED_TRACE("a save on the fast index");
            expectSaved();
        }
    }
}

}  // namespace
