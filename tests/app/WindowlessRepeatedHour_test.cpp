// A camera records through the night the clocks go back, a picture every
// 15 s, each carrying its number, in files of up to 10 minutes that never
// run across the change; one of them begins in the repeated hour's second
// occurrence and runs on past it. The built program's windowless frame save
// at a time before the repeated hour and at times after it gives the picture
// due then, and the archive read at instants in both occurrences shows the
// picture of each instant, at that instant. With and without the recorder's
// bias stored in the records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FSImplementation/ChannelReader.h"
#include "archive/files/FastIndex.h"
#include "FSImplementation/VindaraFileSystemFactory.h"
#include "archive/files/ArchiveSettings.h"
#include "media/Decoder.h"
#include "media/MediaSample.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/AutumnChange.h"
#include "support/NumberedArchiveFrames.h"
#include "support/PictureNumbers.h"
#include "support/ScopedZone.h"
#include "support/TempDir.h"

#include "WindowlessSupport.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;
using testsupport::AutumnChange;
using testsupport::AutumnRecording;
using windowless::OpenSource;
using windowless::RunPlayer;
using windowless::SavedPictureNumber;
using windowless::ShotName;
using windowless::TimeArgument;

constexpr int64_t kMinute = 60000;

std::string Described(int64_t unixMs)
{
    return TimeArgument(unixMs) + " (" + std::to_string(unixMs) + ")";
}

class WindowlessRepeatedHour : public ::testing::Test {
protected:
    void SetUp() override
    {
        int count = 0;
        for (const AutumnChange& change : testsupport::AutumnChanges())
            count = std::max(count, testsupport::AutumnPictureCount(change));
        // Every picture a key frame, so that any file, and any picture of it,
        // decodes on its own.
        numbered = testsupport::NumberedRecorderH264Frames(dir.path(), count, 200, 1);
        ASSERT_EQ(numbered.size(), static_cast<size_t>(count)) << "ffmpeg made no numbered H.264 stream";
    }

    // The archive of camera 1's recording through the change, with its
    // settings, in a folder of its own; the source to name.
    std::string MakeArchive(const AutumnChange& change, bool storeBias, AutumnRecording& recording,
                            testsupport::EntryTimes entries = testsupport::EntryTimes::Own)
    {
        const std::string source = dir / ("run" + std::to_string(run++) + "/archive");
        testsupport::ArchiveTree tree(source);
        recording = testsupport::AddAutumnRecording(tree, 1, change, numbered, storeBias, entries);
        tree.WriteIndexes();
        Settings settings;
        settings.GetChannel(1);
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
        return source;
    }

    gavex_test::TempDir dir{"windowless-repeated-hour"};
    std::vector<testsupport::ArchiveFrame> numbered;
    int run = 0;
};

// A windowless frame save from `source` at `at` (Unix ms), with `options`
// (as "--channels 1 ") before the destination: the run ends 0 and the
// picture saved of camera 1 is numbered `number`.
void ExpectCameraOneSaved(const std::string& source, int64_t at, int number, const std::string& options = "")
{
    const std::string folder = fs::path(source).parent_path().string();
    const std::string shots = folder + "/shots", log = folder + "/log.txt";
    fs::remove_all(shots);
    EXPECT_EQ(RunPlayer("--source '" + source + "' " + options + "--destination '" + shots + "' --time '" +
                            TimeArgument(at) + "'",
                        log),
              0)
        << gavex_test::ReadFileString(log);
    const std::string shot = shots + "/" + ShotName(at, 1);
    EXPECT_TRUE(fs::exists(shot)) << gavex_test::ReadFileString(log);
    if (fs::exists(shot)) {
        EXPECT_EQ(SavedPictureNumber(shot), number);
    }
}

// A source opened as the player opens it, and its channel 1.
struct ChannelOne {
    boost::shared_ptr<Storage::IVindaraFileSystem> source;
    boost::shared_ptr<Storage::IChannelReader> reader;
    Storage::ChannelReader* channel = nullptr;  // the reader as the archive's own; null when it is not
};

ChannelOne OpenChannelOne(const std::string& source)
{
    ChannelOne opened;
    opened.source = OpenSource(source);
    EXPECT_TRUE(opened.source) << source;
    if (opened.source)
        opened.reader = opened.source->CreateChannelReader("1");
    EXPECT_TRUE(opened.reader) << source;
    opened.channel = dynamic_cast<Storage::ChannelReader*>(opened.reader.get());
    return opened;
}

TEST_F(WindowlessRepeatedHour, AFrameSaveAfterTheRepeatedHourShowsThePictureDueThen)
{
    for (const std::string zone : {"Europe/Berlin", "America/New_York"}) {
        const AutumnChange& change = *std::find_if(testsupport::AutumnChanges().begin(),
                                                   testsupport::AutumnChanges().end(),
                                                   [&](const AutumnChange& c) { return c.zone == zone; });
        testsupport::ScopedZone inZone(zone);
        const int64_t c = change.changeMs, r = change.repeatMs;
        for (const bool storeBias : {false, true}) {
            AutumnRecording recording;
            const std::string source = MakeArchive(change, storeBias, recording);
            // Times a local time names once: before the repeated hour, and
            // after it, in the file begun in its second occurrence and in the
            // one after that. A save takes a picture of its own second.
            for (const int64_t picture : {c - r - 4 * kMinute, c + r + kMinute / 2, c + r + 60000 + 45000,
                                          c + r + 5 * kMinute}) {
                const int64_t at = picture + 200;
                SCOPED_TRACE(zone + (storeBias ? ", biases stored" : ", no biases") + ", save at " +
                             Described(at));
                ExpectCameraOneSaved(source, at, recording.NumberAt(at));
            }
        }
    }
}

TEST_F(WindowlessRepeatedHour, TheArchiveReadAtAnInstantOfEitherOccurrenceShowsItsPicture)
{
    for (const AutumnChange& change : testsupport::AutumnChanges()) {
        testsupport::ScopedZone inZone(change.zone);
        const int64_t c = change.changeMs, r = change.repeatMs;
        for (const bool storeBias : {false, true}) {
            AutumnRecording recording;
            const std::string source = MakeArchive(change, storeBias, recording);
            const auto opened = OpenSource(source);
            ASSERT_TRUE(opened) << source;
            const auto reader = opened->CreateChannelReader("1");
            ASSERT_TRUE(reader);
            // Through the first occurrence, the second and on past it, in
            // steps that land on pictures in every file.
            for (int64_t picture = c - r - 5 * kMinute; picture <= c + r + 10 * kMinute; picture += 4 * kMinute + 45000) {
                const int64_t at = picture + 300;
                SCOPED_TRACE(change.zone + (storeBias ? ", biases stored" : ", no biases") + ", read at " +
                             Described(at));
                reader->Seek(pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(at));
                const VideoFramePtr frame = reader->GetCurrentFrame();
                ASSERT_TRUE(frame);
                EXPECT_EQ(Storage::FrameInstant(frame.get()),
                          pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(picture));
                EXPECT_EQ(windowless::FramePictureNumber(frame), recording.NumberAt(at));
            }
        }
    }
}

const AutumnChange& ChangeOf(const std::string& zone)
{
    return *std::find_if(testsupport::AutumnChanges().begin(), testsupport::AutumnChanges().end(),
                         [&](const AutumnChange& c) { return c.zone == zone; });
}

pt::ptime Instant(int64_t unixMs)
{
    return pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(unixMs);
}

int64_t UnixMsOf(const pt::ptime& instant)
{
    return (instant - pt::ptime(boost::gregorian::date(1970, 1, 1))).total_milliseconds();
}

// The fast index a recorder keeps beside the day indexes: the hour (Unix)
// each entry of a camera begins in, as entered.
void WriteFastIndex(const std::string& archiveFolder, const std::set<std::pair<int, int64_t>>& cameraEntryBegins)
{
    std::vector<uint8_t> bytes = BuildFastIndexHeader(static_cast<uint64_t>(std::time(nullptr)) * 1000);
    std::set<std::pair<int, int32_t>> hours;
    for (const auto& [camera, beginMs] : cameraEntryBegins)
        hours.emplace(camera, static_cast<int32_t>(beginMs / 3600000));
    for (const auto& [camera, hour] : hours)
        AppendFastIndexEntryBytes(bytes, FastIndexHourEntry{0, camera, hour});
    testsupport::WriteFileBytes(FastIndexPath(archiveFolder), bytes);
}

// Every picture a channel of a source shows, from its first: instant (Unix
// ms) -> number.
std::map<int64_t, int> ChannelPictures(Storage::IVindaraFileSystem& source, const std::string& channel)
{
    const std::vector<std::pair<int64_t, int>> read = windowless::ForwardPictures(source, channel);
    return std::map<int64_t, int>(read.begin(), read.end());
}

// A camera whose first recording began in the repeated hour's first
// occurrence, followed by one begun in its second occurrence (entered, as
// the recorder enters it, an hour early) and one the next day; a second
// camera records only the next day. Pictures every 15 s, numbered through
// all files.
class FirstRecordingInTheRepeatedHour : public WindowlessRepeatedHour {
protected:
    struct File {
        int camera;
        uint32_t fileId;
        int64_t beginMs;
        int pictures;
        int firstNumber;
        int16_t bias;
        int64_t enteredEarlyMs = 0;  // its entry begins this much before its first picture

        int64_t LastMs() const { return beginMs + (pictures - 1) * AutumnRecording::kStepMs; }
        int NumberAt(int64_t ms) const
        {
            return ms >= beginMs && ms < beginMs + pictures * AutumnRecording::kStepMs
                       ? firstNumber + static_cast<int>((ms - beginMs) / AutumnRecording::kStepMs)
                       : -1;
        }
    };

    // Berlin: 02:10 CEST, 02:05 CET (entered at 02:05 CEST), and 13:00 CET
    // the next day; New York the same by its own change.
    std::vector<File> Files(const AutumnChange& change) const
    {
        const int64_t c = change.changeMs, r = change.repeatMs;
        const int64_t nextDay = c + 35 * 3600000LL;
        return {{1, 0x10, c - r + 10 * kMinute, 4, 0, change.biasBefore},
                {1, 0x11, c + 5 * kMinute, 40, 4, change.biasAfter},
                {1, 0x12, nextDay, 4, 44, change.biasAfter},
                {2, 0x20, nextDay, 4, 48, change.biasAfter}};
    }

    std::string MakeIssueArchive(const AutumnChange& change, bool recorderFastIndex)
    {
        return MakeArchiveOf(change, Files(change), recorderFastIndex);
    }

    // The files entered as the recorder enters them, or, with entriesLaterMs,
    // at their own instants that much later (an index of another clock); each
    // in the hour folder of its entry, which the index of that hour lists.
    // With recorderEarlyMs, every entry as the recorder enters it but that
    // much earlier (an index written by a clock a few minutes off), each file
    // in the hour folder of its frames' local time and entered in that
    // folder's index, as the recorder keeps them.
    std::string MakeArchiveOf(const AutumnChange& change, const std::vector<File>& files, bool recorderFastIndex,
                              int64_t entriesLaterMs = 0, int64_t recorderEarlyMs = 0)
    {
        const std::string source = dir / ("run" + std::to_string(run++) + "/archive");
        testsupport::ArchiveTree tree(source);
        std::set<std::pair<int, int64_t>> entered;
        std::set<int> cameras;
        for (const File& file : files) {
            const auto entryMs = [&](int64_t ms) {
                return entriesLaterMs != 0 ? ms + entriesLaterMs
                                           : testsupport::RecorderEnteredMs(change, ms) - recorderEarlyMs;
            };
            const int64_t enteredBegin = entryMs(file.beginMs) - file.enteredEarlyMs;
            const int64_t folderMs = recorderEarlyMs != 0 ? file.beginMs : enteredBegin;
            tree.Add({file.camera, file.fileId, enteredBegin, entryMs(file.LastMs())}, folderMs);
            entered.emplace(file.camera, enteredBegin);
            cameras.insert(file.camera);
            std::vector<testsupport::ArchiveFrame> frames;
            for (int k = 0; k < file.pictures; ++k) {
                testsupport::ArchiveFrame frame = numbered[static_cast<size_t>(file.firstNumber + k)];
                frame.unixMs = file.beginMs + k * AutumnRecording::kStepMs;
                frame.bias = file.bias;
                frames.push_back(frame);
            }
            testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(folderMs) + "/" +
                                        testsupport::ArchiveFileName(file.camera, file.fileId),
                                    testsupport::BuildArchiveFile(frames));
        }
        tree.WriteIndexes();
        if (recorderFastIndex)
            WriteFastIndex(tree.ArchiveFolder(), entered);
        Settings settings;
        for (const int camera : cameras)
            settings.GetChannel(camera);
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
        return source;
    }

    void ExpectEachRecordingAtItsOwnInstants(const std::string& zone);
};

TEST_F(FirstRecordingInTheRepeatedHour, SavesAndExportsShowEachRecordingAtItsOwnInstantsInBerlin)
{
    ExpectEachRecordingAtItsOwnInstants("Europe/Berlin");
}

TEST_F(FirstRecordingInTheRepeatedHour, SavesAndExportsShowEachRecordingAtItsOwnInstantsInNewYork)
{
    ExpectEachRecordingAtItsOwnInstants("America/New_York");
}

void FirstRecordingInTheRepeatedHour::ExpectEachRecordingAtItsOwnInstants(const std::string& zone)
{
    const AutumnChange& change = ChangeOf(zone);
    testsupport::ScopedZone inZone(zone);
    const std::vector<File> files = Files(change);
    const File &first = files[0], &second = files[1], &nextDay = files[2], &otherCamera = files[3];
    for (const bool recorderFastIndex : {false, true}) {
        SCOPED_TRACE(zone + (recorderFastIndex ? ", the recorder's fast index" : ", day indexes only"));
        const std::string source = MakeIssueArchive(change, recorderFastIndex);
        const std::string folder = fs::path(source).parent_path().string();
        const std::string log = folder + "/log.txt";
        const std::string shots = folder + "/shots";

        // The next day's save finds both cameras at every run (the
        // opening loads a varying part of the archive before the
        // channels are read).
        const int64_t nextDayAt = nextDay.beginMs + 30000;
        for (int attempt = 0; attempt < 10; ++attempt) {
            SCOPED_TRACE("save at " + Described(nextDayAt) + ", run " + std::to_string(attempt));
            fs::remove_all(shots);
            EXPECT_EQ(RunPlayer("--source '" + source + "' --destination '" + shots + "' --time '" +
                                    TimeArgument(nextDayAt) + "'",
                                log),
                      0)
                << gavex_test::ReadFileString(log);
            EXPECT_EQ(fs::exists(shots) ? gavex_test::FolderNames(shots) : std::vector<std::string>{},
                      (std::vector<std::string>{ShotName(nextDayAt, 1), ShotName(nextDayAt, 2)}))
                << gavex_test::ReadFileString(log);
            if (fs::exists(shots + "/" + ShotName(nextDayAt, 1))) {
                EXPECT_EQ(SavedPictureNumber(shots + "/" + ShotName(nextDayAt, 1)), nextDay.NumberAt(nextDayAt));
            }
            if (fs::exists(shots + "/" + ShotName(nextDayAt, 2))) {
                EXPECT_EQ(SavedPictureNumber(shots + "/" + ShotName(nextDayAt, 2)), otherCamera.NumberAt(nextDayAt));
            }
        }

        // A save in the first occurrence shows the first file's picture.
        const int64_t firstAt = first.beginMs + AutumnRecording::kStepMs + 200;
        {
            SCOPED_TRACE("save at " + Described(firstAt));
            ExpectCameraOneSaved(source, firstAt, first.NumberAt(firstAt));
        }

        // An export of a first-occurrence minute copies the first file
        // alone, and the copy shows its pictures at their instants.
        {
            const std::string copy = folder + "/copy";
            fs::remove_all(copy);
            SCOPED_TRACE("export of the minute from " + Described(first.beginMs));
            EXPECT_EQ(RunPlayer("--source '" + source + "' --channels 1 --destination '" + copy + "' --from '" +
                                    TimeArgument(first.beginMs) + "' --to '" +
                                    TimeArgument(first.beginMs + kMinute) + "'",
                                log),
                      0)
                << gavex_test::ReadFileString(log);
            EXPECT_EQ(windowless::ArchiveVideoFilesBelow(copy),
                      std::vector<std::string>{"10._01"});
            const auto copied = fs::exists(copy) ? OpenSource(copy) : nullptr;
            EXPECT_TRUE(copied) << copy;
            std::map<int64_t, int> wanted;
            for (int k = 0; k < first.pictures; ++k)
                wanted[first.beginMs + k * AutumnRecording::kStepMs] = first.firstNumber + k;
            if (copied) {
                EXPECT_EQ(ChannelPictures(*copied, "1"), wanted);
            }
        }

        // The archive itself: the days, the intervals and the files of a
        // period of each occurrence, the shift, and a read at the
        // second file's instants.
        const ChannelOne opened = OpenChannelOne(source);
        ASSERT_NE(opened.channel, nullptr);
        const auto& reader = opened.reader;
        EXPECT_EQ(opened.channel->GetShift(), pt::time_duration(0, 0, 0));
        std::vector<boost::gregorian::date> days;
        reader->GetRecordDays(days);
        std::vector<boost::gregorian::date> wantedDays;
        for (const int64_t ms : {first.beginMs, nextDay.beginMs}) {
            const std::tm tm = windowless::LocalTm(ms);
            wantedDays.emplace_back(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        }
        EXPECT_EQ(days, wantedDays);
        std::vector<pt::time_period> periods;
        reader->GetRecordIntervals(wantedDays.front(), periods);
        const std::vector<pt::time_period> wantedPeriods{
            pt::time_period(Instant(first.beginMs), Instant(first.LastMs())),
            pt::time_period(Instant(second.beginMs), Instant(second.LastMs()))};
        EXPECT_EQ(periods, wantedPeriods);
        const auto filesOf = [&](int64_t from, int64_t to) {
            std::vector<std::string> found;
            opened.channel->GetExportFiles(pt::time_period(Instant(from), Instant(to)), found);
            for (std::string& path : found)
                path = fs::path(path).filename().string();
            return found;
        };
        EXPECT_EQ(filesOf(first.beginMs, first.beginMs + kMinute), std::vector<std::string>{"10._01"});
        EXPECT_EQ(filesOf(second.beginMs, second.beginMs + kMinute), std::vector<std::string>{"11._01"});
        for (const int64_t at : {second.beginMs + 5000, second.LastMs() + 5000}) {
            SCOPED_TRACE("read at " + Described(at));
            reader->Seek(Instant(at));
            const VideoFramePtr frame = reader->GetCurrentFrame();
            ASSERT_TRUE(frame);
            EXPECT_EQ(UnixMsOf(Storage::FrameInstant(frame.get())), at - 5000);
            EXPECT_EQ(windowless::FramePictureNumber(frame), second.NumberAt(at));
        }
    }
}

// How the repeated hour's index reaches the engine.
enum class HourIndex { Recorder, Marked, Missing, Refused };

const char* Named(HourIndex index)
{
    switch (index) {
    case HourIndex::Recorder: return "the recorder's index";
    case HourIndex::Marked: return "index marked for re-indexing";
    case HourIndex::Missing: return "index missing";
    case HourIndex::Refused: return "index refused";
    }
    return "";
}

class EntriesOfEveryWriter : public WindowlessRepeatedHour {
protected:
    void ExpectEachRecordingAtItsOwnInstants(const std::string& zone);
};

TEST_F(EntriesOfEveryWriter, PlaceTheRecordingAtItsOwnInstantsInBerlin)
{
    ExpectEachRecordingAtItsOwnInstants("Europe/Berlin");
}

TEST_F(EntriesOfEveryWriter, PlaceTheRecordingAtItsOwnInstantsInNewYork)
{
    ExpectEachRecordingAtItsOwnInstants("America/New_York");
}

void EntriesOfEveryWriter::ExpectEachRecordingAtItsOwnInstants(const std::string& zone)
{
    const AutumnChange& change = ChangeOf(zone);
    testsupport::ScopedZone inZone(zone);
    const int64_t c = change.changeMs, r = change.repeatMs;
    for (const HourIndex index : {HourIndex::Recorder, HourIndex::Marked, HourIndex::Missing, HourIndex::Refused})
        for (const bool fastIndex : {false, true})
            for (const bool storeBias : {true, false}) {
                // Without a stored bias only the file's own index tells
                // the occurrence: the frames reader and the entries
                // take it from there alike (once is enough).
                if (!storeBias && index != HourIndex::Recorder)
                    continue;
                SCOPED_TRACE(zone + ", " + Named(index) + (fastIndex ? ", the recorder's fast index" : "") +
                             (storeBias ? ", biases stored" : ", no biases"));
                AutumnRecording recording;
                const std::string source =
                    MakeArchive(change, storeBias, recording, testsupport::EntryTimes::Recorder);
                const std::string archive = source + "/VIDEO";
                const std::string idx = archive + "/INDEX/" + testsupport::LocalIndexName(c) + ".idx";
                const std::string marker = archive + "/INDEX/" + testsupport::LocalIndexName(c) + ".ndx";
                ASSERT_TRUE(fs::exists(idx));
                // Before every opening: an opening writes a refused index
                // anew from the hour's files.
                const auto prepare = [&] {
                    if (index == HourIndex::Marked) {
                        testsupport::WriteFileBytes(marker, {});
                    } else if (index == HourIndex::Missing) {
                        // The marker a recorder leaves while it writes the
                        // hour's index anew, the index not yet there.
                        fs::remove(idx);
                        testsupport::WriteFileBytes(marker, {});
                    } else if (index == HourIndex::Refused) {
                        testsupport::IdxRecord bad;
                        bad.beginS = static_cast<uint32_t>(c / 1000);
                        bad.endS = bad.beginS + 60;
                        bad.fileId = 0x99;
                        bad.beginMsPart = 1000;  // a millisecond part no writer makes
                        bad.camera = 1;
                        testsupport::WriteFileBytes(idx, testsupport::EncodeIdxFile(0xAB01, {bad}));
                    }
                    if (fastIndex) {
                        std::set<std::pair<int, int64_t>> entered;
                        for (const testsupport::AutumnFile& file : recording.files)
                            entered.emplace(1, testsupport::RecorderEnteredMs(change, file.beginMs));
                        WriteFastIndex(archive, entered);
                    }
                };
                const std::string folder = fs::path(source).parent_path().string();
                const std::string log = folder + "/log.txt";

                // Saves of a time the local clock names once: in the
                // first occurrence, named by its local time, and in the
                // file begun in the second occurrence, after it.
                for (const int64_t picture : {c - r + 5 * kMinute, c + r + kMinute / 2}) {
                    const int64_t at = picture + 200;
                    SCOPED_TRACE("save at " + Described(at));
                    prepare();
                    ExpectCameraOneSaved(source, at, recording.NumberAt(at));
                }

                // An export of a window in the first occurrence copies
                // its own files alone.
                {
                    const int64_t from = c - r + 12 * kMinute, to = from + 5 * kMinute;
                    std::vector<std::string> wanted;
                    for (const testsupport::AutumnFile& file : recording.FilesBetween(from, to))
                        wanted.push_back(testsupport::ArchiveFileName(1, file.fileId));
                    std::sort(wanted.begin(), wanted.end());
                    const std::string copy = folder + "/copy";
                    fs::remove_all(copy);
                    SCOPED_TRACE("export from " + Described(from));
                    prepare();
                    EXPECT_EQ(RunPlayer("--source '" + source + "' --channels 1 --destination '" + copy +
                                            "' --from '" + TimeArgument(from) + "' --to '" + TimeArgument(to) +
                                            "'",
                                        log),
                              0)
                        << gavex_test::ReadFileString(log);
                    EXPECT_EQ(windowless::ArchiveVideoFilesBelow(copy), wanted);
                }

                // Read at instants of both occurrences and after them;
                // the intervals are the files' own.
                prepare();
                const auto opened = OpenSource(source);
                ASSERT_TRUE(opened) << source;
                const auto reader = opened->CreateChannelReader("1");
                ASSERT_TRUE(reader);
                for (int64_t picture = c - r - 5 * kMinute; picture <= c + r + 10 * kMinute;
                     picture += 4 * kMinute + 45000) {
                    const int64_t at = picture + 300;
                    SCOPED_TRACE("read at " + Described(at));
                    reader->Seek(Instant(at));
                    const VideoFramePtr frame = reader->GetCurrentFrame();
                    ASSERT_TRUE(frame);
                    EXPECT_EQ(Storage::FrameInstant(frame.get()), Instant(picture));
                    EXPECT_EQ(windowless::FramePictureNumber(frame), recording.NumberAt(at));
                }
                std::vector<boost::gregorian::date> days;
                reader->GetRecordDays(days);
                std::vector<pt::time_period> periods, wanted;
                for (const boost::gregorian::date& day : days)
                    reader->GetRecordIntervals(day, periods);
                for (const testsupport::AutumnFile& file : recording.files)
                    wanted.emplace_back(Instant(file.beginMs), Instant(file.lastMs));
                EXPECT_EQ(periods, wanted);
            }
}

// The camera's first recording begins in the repeated hour's second
// occurrence; the next one's file is lost (deleted, or its bytes zeroed)
// while its index entry stays; one more follows that day and one two days
// on. The index is the frames' own: nothing is shifted.
class NextRecordingLost : public FirstRecordingInTheRepeatedHour {
protected:
    // Berlin: 02:05 CET, 10:00 CET (lost), 12:00 CET, and 12:00 CET two
    // days on; New York the same by its own change.
    std::vector<File> LostFiles(const AutumnChange& change) const
    {
        const int64_t c = change.changeMs, hour = 3600000;
        return {{1, 0x10, c + 5 * kMinute, 8, 0, change.biasAfter},
                {1, 0x11, c + 8 * hour, 8, 8, change.biasAfter},
                {1, 0x12, c + 10 * hour, 8, 16, change.biasAfter},
                {1, 0x13, c + 58 * hour, 8, 24, change.biasAfter}};
    }

    void ExpectTheIndexTakenAsItStands(const std::string& zone);
};

TEST_F(NextRecordingLost, LeavesTheIndexUnshiftedInBerlin)
{
    ExpectTheIndexTakenAsItStands("Europe/Berlin");
}

TEST_F(NextRecordingLost, LeavesTheIndexUnshiftedInNewYork)
{
    ExpectTheIndexTakenAsItStands("America/New_York");
}

void NextRecordingLost::ExpectTheIndexTakenAsItStands(const std::string& zone)
{
    const AutumnChange& change = ChangeOf(zone);
    testsupport::ScopedZone inZone(zone);
    const std::vector<File> files = LostFiles(change);
    const File &first = files[0], &lost = files[1], &after = files[2], &later = files[3];
    for (const bool zeroed : {false, true})
        for (const bool recorderFastIndex : {false, true}) {
            SCOPED_TRACE(zone + (zeroed ? ", the lost file zeroed" : ", the lost file deleted") +
                         (recorderFastIndex ? ", the recorder's fast index" : ", day indexes only"));
            const std::string source = MakeArchiveOf(change, files, recorderFastIndex);
            const std::string lostPath = source + "/VIDEO/" + testsupport::LocalHourFolder(lost.beginMs) + "/" +
                                         testsupport::ArchiveFileName(1, lost.fileId);
            ASSERT_TRUE(fs::exists(lostPath));
            if (zeroed)
                testsupport::WriteFileBytes(lostPath,
                                            std::vector<uint8_t>(static_cast<size_t>(fs::file_size(lostPath)), 0));
            else
                fs::remove(lostPath);

            // Two days on, as at every other time, the picture of the time.
            {
                const int64_t at = later.beginMs + 30000 + 200;
                SCOPED_TRACE("save at " + Described(at));
                ExpectCameraOneSaved(source, at, later.NumberAt(at));
            }

            const ChannelOne opened = OpenChannelOne(source);
            ASSERT_NE(opened.channel, nullptr);
            const auto& reader = opened.reader;
            EXPECT_EQ(opened.channel->GetShift(), pt::time_duration(0, 0, 0));
            const std::tm tm = windowless::LocalTm(after.beginMs);
            std::vector<pt::time_period> periods;
            reader->GetRecordIntervals(boost::gregorian::date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), periods);
            std::vector<pt::time_period> wanted;
            for (const File* file : {&first, &lost, &after})
                wanted.emplace_back(Instant(file->beginMs), Instant(file->LastMs()));
            EXPECT_EQ(periods, wanted);
            const int64_t at = after.beginMs + 30000 + 300;
            SCOPED_TRACE("read at " + Described(at));
            reader->Seek(Instant(at));
            const VideoFramePtr frame = reader->GetCurrentFrame();
            ASSERT_TRUE(frame);
            EXPECT_EQ(UnixMsOf(Storage::FrameInstant(frame.get())), at - 300);
            EXPECT_EQ(windowless::FramePictureNumber(frame), after.NumberAt(at));
        }
}

// The recordings of FirstRecordingInTheRepeatedHour, every entry an hour
// after its file's frames (an index of another clock), the first one's
// falling on the other occurrence of its local times: the shift is one hour
// for every entry alike, and a frame save finds the file by its entry and,
// inside it, the picture of its own time.
class EntriesAnHourAfterTheirFrames : public FirstRecordingInTheRepeatedHour {
protected:
    void ExpectOneShiftForEveryEntry(const std::string& zone);
};

TEST_F(EntriesAnHourAfterTheirFrames, AreShiftedAsOneInBerlin)
{
    ExpectOneShiftForEveryEntry("Europe/Berlin");
}

TEST_F(EntriesAnHourAfterTheirFrames, AreShiftedAsOneInNewYork)
{
    ExpectOneShiftForEveryEntry("America/New_York");
}

void EntriesAnHourAfterTheirFrames::ExpectOneShiftForEveryEntry(const std::string& zone)
{
    const AutumnChange& change = ChangeOf(zone);
    testsupport::ScopedZone inZone(zone);
    const std::vector<File> files = Files(change);
    const File &first = files[0], &second = files[1], &nextDay = files[2];
    const int64_t hour = 3600000;
    for (const bool recorderFastIndex : {false, true}) {
        SCOPED_TRACE(zone + (recorderFastIndex ? ", the recorder's fast index" : ", day indexes only"));
        const std::string source = MakeArchiveOf(change, files, recorderFastIndex, hour);
        // In the first occurrence (the first file, entered in the second)
        // and at times named once (the next day's file, at its first picture
        // and within it). A save loads the indexes of its own hour only, so
        // the entries of an hour later are known to it through the fast
        // index alone; in the repeated hour both occurrences are of one
        // folder, and its recording alone gives the shift.
        for (const auto& [file, at] : {std::pair{&first, first.beginMs + AutumnRecording::kStepMs + 200},
                                       std::pair{&nextDay, nextDay.beginMs + 200},
                                       std::pair{&nextDay, nextDay.beginMs + 2 * AutumnRecording::kStepMs + 200}}) {
            if (!recorderFastIndex && file != &first)
                break;
            SCOPED_TRACE("save at " + Described(at));
            ExpectCameraOneSaved(source, at, file->NumberAt(at), "--channels 1 ");
        }

        // The intervals are the entries' instants an hour earlier, every one:
        // the files' own.
        const ChannelOne opened = OpenChannelOne(source);
        ASSERT_NE(opened.channel, nullptr);
        const auto& reader = opened.reader;
        EXPECT_EQ(opened.channel->GetShift(), pt::hours(1));
        std::vector<boost::gregorian::date> days;
        reader->GetRecordDays(days);
        std::vector<pt::time_period> periods;
        for (const boost::gregorian::date& day : days)
            reader->GetRecordIntervals(day, periods);
        std::vector<pt::time_period> wanted;
        for (const File* file : {&first, &second, &nextDay})
            wanted.emplace_back(Instant(file->beginMs), Instant(file->LastMs()));
        EXPECT_EQ(periods, wanted);

        // A read within the second file gives its picture of that time, and
        // a step back from its first picture the first file's last.
        const int64_t at = second.beginMs + 3 * kMinute + 30000;
        reader->Seek(Instant(at));
        VideoFramePtr frame = reader->GetCurrentFrame();
        EXPECT_EQ(frame ? UnixMsOf(Storage::FrameInstant(frame.get())) : -1, at);
        EXPECT_EQ(windowless::FramePictureNumber(frame), second.NumberAt(at));
        reader->Seek(Instant(second.beginMs));
        frame = reader->ReadPrevious(false);
        EXPECT_EQ(frame ? UnixMsOf(Storage::FrameInstant(frame.get())) : -1, first.LastMs());
        EXPECT_EQ(windowless::FramePictureNumber(frame), first.NumberAt(first.LastMs()));
    }
}

// The recordings of FirstRecordingInTheRepeatedHour and one more of the
// camera in the local hour before the repeated one, whose entry begins 6
// minutes before its first picture (as an entry made from a file's creation
// time reads). That entry alone does not make the camera's index one of
// another clock: the repeated hour's entries are settled at their files' own
// instants as without it. With every entry an hour after its frames as well,
// the index stays one piece, shifted as one.
class AStrayEntryBesideTheRepeatedHour : public FirstRecordingInTheRepeatedHour {
protected:
    void ExpectTheRepeatedHourSettledAsWithoutIt(const std::string& zone);
};

TEST_F(AStrayEntryBesideTheRepeatedHour, LeavesTheRepeatedHourSettledInBerlin)
{
    ExpectTheRepeatedHourSettledAsWithoutIt("Europe/Berlin");
}

TEST_F(AStrayEntryBesideTheRepeatedHour, LeavesTheRepeatedHourSettledInNewYork)
{
    ExpectTheRepeatedHourSettledAsWithoutIt("America/New_York");
}

void AStrayEntryBesideTheRepeatedHour::ExpectTheRepeatedHourSettledAsWithoutIt(const std::string& zone)
{
    const AutumnChange& change = ChangeOf(zone);
    testsupport::ScopedZone inZone(zone);
    const int64_t c = change.changeMs, r = change.repeatMs, hour = 3600000, early = 6 * kMinute;
    std::vector<File> files = Files(change);
    // Berlin: 01:30 CEST, a minute of pictures, entered at 01:24 CEST.
    files.push_back({1, 0x13, c - r - 30 * kMinute, 5, 52, change.biasBefore, early});
    const File &first = files[0], &second = files[1], &nextDay = files[2], &stray = files[4];
    for (const int64_t entriesLaterMs : {int64_t{0}, hour})
        for (const bool recorderFastIndex : {false, true}) {
            SCOPED_TRACE(zone + (entriesLaterMs != 0 ? ", every entry an hour after its frames" : "") +
                         (recorderFastIndex ? ", the recorder's fast index" : ", day indexes only"));
            const std::string source = MakeArchiveOf(change, files, recorderFastIndex, entriesLaterMs);

            // Saves of the first occurrence (the local time given names it)
            // and of the stray entry's file, each loading its own hour's
            // index, beside the fast index too.
            if (entriesLaterMs == 0)
                for (const auto& [file, at] : {std::pair{&first, first.beginMs + 2 * AutumnRecording::kStepMs},
                                               std::pair{&stray, stray.beginMs + AutumnRecording::kStepMs + 200}}) {
                    SCOPED_TRACE("save at " + Described(at));
                    ExpectCameraOneSaved(source, at, file->NumberAt(at));
                }

            // The intervals lie as the files' own instants do, the stray
            // entry's begin 6 minutes early: the recorder's index is taken as
            // it stands, the one an hour after its frames shifted by the hour.
            const ChannelOne opened = OpenChannelOne(source);
            ASSERT_NE(opened.channel, nullptr);
            const auto& reader = opened.reader;
            EXPECT_EQ(opened.channel->GetShift(), pt::milliseconds(entriesLaterMs));
            std::vector<boost::gregorian::date> days;
            reader->GetRecordDays(days);
            std::vector<pt::time_period> periods;
            for (const boost::gregorian::date& day : days)
                reader->GetRecordIntervals(day, periods);
            std::vector<pt::time_period> wanted;
            for (const File* file : {&stray, &first, &second, &nextDay})
                wanted.emplace_back(Instant(file->beginMs - file->enteredEarlyMs), Instant(file->LastMs()));
            EXPECT_EQ(periods, wanted);

            // Seeks into the file begun in the second occurrence and into
            // the first one land on the picture of their time.
            if (entriesLaterMs != 0)
                continue;
            for (const auto& [file, at] : {std::pair{&second, second.beginMs + 30000 + 300},
                                           std::pair{&first, first.beginMs + 30000 + 300}}) {
                SCOPED_TRACE("read at " + Described(at));
                reader->Seek(Instant(at));
                const VideoFramePtr frame = reader->GetCurrentFrame();
                ASSERT_TRUE(frame);
                EXPECT_EQ(UnixMsOf(Storage::FrameInstant(frame.get())), at - 300);
                EXPECT_EQ(windowless::FramePictureNumber(frame), file->NumberAt(at));
            }
        }
}

// The recordings of AStrayEntryBesideTheRepeatedHour, every entry of the
// camera's index, begin and end, 6 minutes before the recorder's own (an
// index written by a clock a few minutes off): the first occurrence's file,
// and the one begun in the second, entered an hour early, in the repeated
// hour's folder and index. A frame save typed in the repeated hour, and one
// of the file before it, give the picture of their time before any opening
// and after one, on the fast index it wrote.
class AnIndexMinutesOffBesideTheRepeatedHour : public FirstRecordingInTheRepeatedHour {
protected:
    void ExpectTheTypedSavesPictures(const std::string& zone);
};

TEST_F(AnIndexMinutesOffBesideTheRepeatedHour, GivesTheTypedSavesPicturesInBerlin)
{
    ExpectTheTypedSavesPictures("Europe/Berlin");
}

TEST_F(AnIndexMinutesOffBesideTheRepeatedHour, GivesTheTypedSavesPicturesInNewYork)
{
    ExpectTheTypedSavesPictures("America/New_York");
}

void AnIndexMinutesOffBesideTheRepeatedHour::ExpectTheTypedSavesPictures(const std::string& zone)
{
    const AutumnChange& change = ChangeOf(zone);
    testsupport::ScopedZone inZone(zone);
    const int64_t c = change.changeMs, r = change.repeatMs;
    std::vector<File> files = Files(change);
    // Berlin: 01:30 CEST.
    files.push_back({1, 0x13, c - r - 30 * kMinute, 5, 52, change.biasBefore});
    const File &first = files[0], &before = files[4];
    const std::string source = MakeArchiveOf(change, files, false, 0, 6 * kMinute);
    // Berlin: 02:10:30 CEST, typed as 02:10:30; and 01:30:15.2 CEST.
    for (const auto& [file, at] : {std::pair{&first, first.beginMs + 2 * AutumnRecording::kStepMs},
                                   std::pair{&before, before.beginMs + AutumnRecording::kStepMs + 200}}) {
        fs::remove(FastIndexPath(source + "/VIDEO"));
        for (const bool openedBefore : {false, true}) {
            SCOPED_TRACE(zone + ", save at " + Described(at) + (openedBefore ? ", opened before" : ""));
            if (openedBefore) {
                ASSERT_TRUE(OpenSource(source));
                ASSERT_TRUE(fs::exists(FastIndexPath(source + "/VIDEO")));
            }
            ExpectCameraOneSaved(source, at, file->NumberAt(at));
        }
    }
}

}  // namespace
