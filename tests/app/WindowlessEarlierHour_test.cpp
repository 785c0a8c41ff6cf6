// A recorder's archive file lies in the hour folder of its first picture and
// runs on past that hour's end. The built program in windowless mode, given
// a time or a window in the later hour (or the later day), finds the picture
// due then in the file begun before it, whether or not the folder holds a
// fast index: the frame it saves and the copy it exports show the pictures
// of their times, known by the numbers drawn into them. So does a recording
// begun just after local midnight in a zone whose offset is not whole hours,
// and one in an hour under a re-index marker that no index lists.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FSImplementation/ChannelReader.h"
#include "FSImplementation/VindaraFileSystemFactory.h"
#include "archive/files/ArchiveSettings.h"
#include "archive/files/FastIndex.h"
#include "archive/fs/FileSystem.h"
#include "media/Decoder.h"
#include "media/FileSystemSource.h"
#include "media/MediaSample.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/FakedClock.h"
#include "support/FuseFolder.h"
#include "support/NumberedArchiveFrames.h"
#include "support/PictureNumbers.h"
#include "support/RunProgram.h"
#include "support/ScopedZone.h"
#include "support/TempDir.h"

#include "WindowlessSupport.h"

namespace {

namespace fs = std::filesystem;
using windowless::OpenSource;
using windowless::RunPlayer;
using windowless::SavedPictureNumber;
using windowless::ShotName;
using windowless::TimeArgument;

constexpr int64_t kStepMs = 200;  // 5 pictures a second
constexpr int kPictures = 50;     // 10 s, the longest recording below

// Numbered pictures as a recorder stores them: H.264, a key frame each
// second carrying the stream's parameter sets. Picture n carries the number n.
std::vector<testsupport::ArchiveFrame> NumberedH264Frames(const std::string& workDir)
{
    return testsupport::NumberedRecorderH264Frames(workDir, kPictures, kStepMs, static_cast<int>(1000 / kStepMs));
}

// A camera's recording: one archive file of `count` pictures from `beginMs`,
// in the hour folder of its first picture.
struct Recording {
    int camera;
    uint32_t fileId;
    int64_t beginMs;
    int count;

    int64_t EndMs() const { return beginMs + count * kStepMs; }
    // The number of the picture shown at a time inside the recording.
    int DueAt(int64_t ms) const { return static_cast<int>((ms - beginMs) / kStepMs); }
};

// Where the recording's archive file lies.
std::string RecordingFilePath(testsupport::ArchiveTree& tree, const Recording& recording)
{
    return tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(recording.beginMs) + "/" +
           testsupport::ArchiveFileName(recording.camera, recording.fileId);
}

// The recording's archive file alone, in no index; with `pictures`, only
// its first pictures and no trailer yet, as its recorder has them while it
// writes the file.
void WriteRecordingFile(testsupport::ArchiveTree& tree, const std::vector<testsupport::ArchiveFrame>& numbered,
                        const Recording& recording, std::optional<int> pictures = std::nullopt)
{
    std::vector<testsupport::ArchiveFrame> frames(numbered.begin(),
                                                  numbered.begin() + pictures.value_or(recording.count));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].unixMs = recording.beginMs + static_cast<int64_t>(i) * kStepMs;
    testsupport::ArchiveFileOptions options;
    if (pictures)
        options.index = testsupport::IndexForm::None;
    testsupport::WriteBytes(RecordingFilePath(tree, recording), testsupport::BuildArchiveFile(frames, options));
}

void AddRecording(testsupport::ArchiveTree& tree, const std::vector<testsupport::ArchiveFrame>& numbered,
                  const Recording& recording)
{
    testsupport::TreeRecord record;
    record.camera = recording.camera;
    record.fileId = recording.fileId;
    record.beginMs = recording.beginMs;
    record.endMs = recording.EndMs();
    tree.Add(record);
    WriteRecordingFile(tree, numbered, recording);
}

// Every picture of a channel as the player decodes it: its time (Unix ms)
// -> the number drawn into it (kNoNumber when it does not decode).
std::map<int64_t, int> ChannelPictures(Storage::IVindaraFileSystem& source, const std::string& channel)
{
    std::map<int64_t, int> pictures;
    auto reader = source.CreateChannelReader(channel);
    if (!reader)
        return pictures;
    filters::Decoder decoder;
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    for (VideoFramePtr frame = reader->GetCurrentFrame(); frame;) {
        const int64_t ms = (Storage::FrameInstant(frame.get()) - epoch).total_milliseconds();
        render::ImageMediaSample sample(true);
        int number = testsupport::kNoNumber;
        try {
            if (decoder.Decode(frame.get(), &sample, false, {}))
                number = testsupport::ReadPictureNumber(sample.Bytes().data(), sample.Pitch(), sample.Width(),
                                                        sample.Height());
        } catch (const std::exception&) {
        }
        pictures[ms] = number;
        if (reader->IsAtEnd())
            break;
        frame = reader->ReadNext(false);
    }
    return pictures;
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> bytes;
    for (const auto& item : fs::directory_iterator(folder))
        bytes[item.path().filename().string()] = gavex_test::ReadFileBytes(item.path().string());
    return bytes;
}

std::string Described(const std::map<int64_t, int>& pictures)
{
    std::string text;
    for (const auto& [ms, number] : pictures)
        text += "\n  " + TimeArgument(ms) + " #" + std::to_string(number);
    return text;
}

// One archive of the table below and what the runs over its later hour are
// to find.
struct Case {
    std::string name;
    std::vector<Recording> recordings;  // camera 1's first, begun before the later hour
    int64_t laterHour;                  // the save is 2 s into it, the export its first 4 s
    bool fastIndex;
    bool settings;  // the archive's settings name the recorded cameras, as a recorder's do
};

// Another recorder's recording of camera 2 from 11:00, which stands in a
// folder under the name this recorder's copy of its own 11:00 recording is
// meant for (recorders number each hour's files from 0 for each camera), and
// the state its copy is in there.
struct OtherCopy {
    enum class State { unfinished, cutToHalf, headZeroed, otherRateCut, zeroed } state;
    const char* name;
    int first;       // its pictures: the numbered ones from this one on,
    int count;       // this many,
    int64_t stepMs;  // this far apart
};

// The other recorder's pictures are a second (one group of pictures) on from
// this recorder's, or its pictures follow at another rate: other bytes from
// the first frame record on, or from the second one's time on. Its recording
// ends a second before this recorder's, and no state is larger than this
// recorder's whole file of kPictures pictures, so that no size tells it from
// a part of that file.
constexpr OtherCopy kOtherCopies[] = {
    {OtherCopy::State::unfinished, "exported while its recorder still wrote it", 5, 45, kStepMs},
    {OtherCopy::State::cutToHalf, "cut to half", 5, 45, kStepMs},
    {OtherCopy::State::headZeroed, "its first 4096 bytes zeroed", 5, 45, kStepMs},
    {OtherCopy::State::otherRateCut, "recorded at 4 pictures a second, cut to 40 %", 0, 36, 250},
};

class WindowlessEarlierHour : public ::testing::Test {
protected:
    void SetUp() override
    {
        numbered = NumberedH264Frames(dir.path());
        ASSERT_EQ(numbered.size(), static_cast<size_t>(kPictures)) << "ffmpeg made no numbered H.264 frames";
    }

    // Builds the case's archive (hour index files, no fast index unless the
    // case asks for one), saves the frame of every channel 2 s into the later
    // hour and exports every recorded channel over its first 4 s.
    void ExpectBothRunsFindEveryRecording(const Case& c);

    // The case's archive in a folder of its own; the source to name, empty
    // when it could not be made.
    std::string MakeArchive(const Case& c, const std::string& folder);
    // A windowless frame save at `at` from `source` into a new folder below
    // `folder` (its log beside it), which ends with 0; that folder.
    std::string SaveFrames(const std::string& source, const std::string& folder, int64_t at,
                           const std::string& runner = {})
    {
        const std::string log = folder + "/log.txt";
        const std::string shots = folder + "/shots";
        fs::remove_all(shots);
        const int saved =
            RunPlayer("--source '" + source + "' --destination '" + shots + "' --time '" + TimeArgument(at) + "'",
                      log, runner);
        EXPECT_EQ(saved, 0) << gavex_test::ReadFileString(log);
        return shots;
    }
    // Calls `save` with each of `times` and the command line's runner at four
    // openings of a folder: the first, the second, once the hour's index
    // `index` is lost (the opening writes it anew from the hour's files;
    // `afterIndexLost` then looks at it) and when the indexes are rebuilt
    // (the switch a rebuild cut short leaves set, in a registry of its own
    // below `folder`), which the run clears.
    void AtEveryOpening(const std::string& index, const std::string& folder, const std::vector<int64_t>& times,
                        const std::function<void(int64_t, const std::string&)>& save,
                        const std::function<void()>& afterIndexLost = {})
    {
        const std::string registry = folder + "/registry";
        fs::create_directories(registry);
        const std::string rebuilding = "GAVEX_REGISTRY_DIR='" + registry + "'";
        for (const std::string opening : {"first opening", "second opening", "its hour's index lost",
                                          "its indexes rebuilt"}) {
            SCOPED_TRACE(opening);
            if (opening == "its hour's index lost") {
                ASSERT_TRUE(fs::remove(index));
            }
            for (const int64_t at : times) {
                // Each run that rebuilds clears the switch.
                if (opening == "its indexes rebuilt")
                    gavex_test::WriteFileString(registry + "/machine.reg",
                                                "[SOFTWARE\\QOR\\Vindara\\Video]\n\"IndexRebuilding\"=\"1\"\n");
                save(at, opening == "its indexes rebuilt" ? rebuilding : std::string());
            }
            if (opening == "its hour's index lost" && afterIndexLost)
                afterIndexLost();
        }
        EXPECT_NE(gavex_test::ReadFileString(registry + "/machine.reg").find("\"IndexRebuilding\"=\"0\""),
                  std::string::npos)
            << "the indexes were not rebuilt";
    }
    // A windowless frame save at `at`: every recording's frame of that time
    // is saved, showing the picture due then.
    // `runner` goes before the program on the command line (an environment).
    void ExpectSaveFindsEveryRecording(const Case& c, const std::string& source, const std::string& folder,
                                       int64_t at, const std::string& runner = {});
    // A windowless export of [from, to] of every recorded channel: its copy,
    // opened again, shows each channel's pictures of the window.
    void ExpectExportFindsEveryRecording(const Case& c, const std::string& source, const std::string& folder,
                                         int64_t from, int64_t to);

    // A windowless export of the recording's camera over its pictures from
    // `source` into `destination`; true when it ended with 0.
    bool ExportRecording(const std::string& source, const std::string& destination, const Recording& recording,
                         const std::string& folder)
    {
        const std::string log = folder + "/log.txt";
        const int status = RunPlayer("--source '" + source + "' --channels '" + std::to_string(recording.camera) +
                                         "' --destination '" + destination + "' --from '" +
                                         TimeArgument(recording.beginMs) + "' --to '" +
                                         TimeArgument(recording.EndMs() - kStepMs) + "'",
                                     log);
        EXPECT_EQ(status, 0) << gavex_test::ReadFileString(log);
        return status == 0;
    }

    // A recorder's archive "<root>/vol0" holding these recordings of
    // numbered pictures, its settings naming their cameras; the volume
    // folder.
    std::string RecorderArchive(const std::string& root, const std::vector<Recording>& recordings)
    {
        testsupport::ArchiveTree tree(root + "/vol0");
        Settings settings;
        for (const Recording& recording : recordings) {
            AddRecording(tree, numbered, recording);
            settings.GetChannel(recording.camera);
        }
        tree.WriteIndexes();
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
        return tree.Root();
    }

    // The other recorder's recording of `other`, in its own archive below
    // `folder`, exported into `destination` (its file 0._02 of 11:00's
    // folder), and its copy there brought into the row's state: the bytes
    // that stand under the name then, empty when the export failed.
    std::vector<uint8_t> StandOtherRecordersCopy(const OtherCopy& other, const std::string& folder,
                                                 const std::string& destination);

    // The recordings' archive `tree` at `source`, opened once as a player
    // opens it, so that it holds a fast index, and then without the index of
    // the hour of `hourMs`: that index's path, empty when it was not made so.
    std::string ArchiveWithoutHourIndex(testsupport::ArchiveTree& tree, const std::string& source,
                                        const std::vector<Recording>& recordings, int64_t hourMs)
    {
        for (const Recording& recording : recordings)
            AddRecording(tree, numbered, recording);
        tree.WriteIndexes();
        const std::string index = tree.IndexFolder() + "/" + testsupport::LocalIndexName(hourMs) + ".idx";
        const bool made = OpenSource(source) && fs::exists(tree.IndexFolder() + "/fastIndex.index") &&
                          fs::remove(index);
        EXPECT_TRUE(made) << source;
        return made ? index : std::string();
    }

    gavex_test::TempDir dir{"windowless-earlier-hour"};
    std::vector<testsupport::ArchiveFrame> numbered;
    int run = 0;

    const int64_t tenToEleven = testsupport::LocalUnixMs(2024, 1, 15, 10, 59, 55);
    const int64_t beforeMidnight = testsupport::LocalUnixMs(2024, 1, 14, 23, 59, 55);
    const int64_t eleven = testsupport::LocalUnixMs(2024, 1, 15, 11);
    const int64_t midnight = testsupport::LocalUnixMs(2024, 1, 15, 0);
};

std::string WindowlessEarlierHour::MakeArchive(const Case& c, const std::string& folder)
{
    const std::string source = folder + "/archive";
    testsupport::ArchiveTree tree(source);
    for (const Recording& recording : c.recordings)
        AddRecording(tree, numbered, recording);
    tree.WriteIndexes();
    if (c.settings) {
        Settings settings;
        for (const Recording& recording : c.recordings)
            settings.GetChannel(recording.camera);
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
    }
    const std::string fastIndex = tree.IndexFolder() + "/fastIndex.index";
    // Opened without a window, the engine reads every hour and keeps what
    // it found in the fast index.
    const bool opened = !c.fastIndex || OpenSource(source);
    EXPECT_TRUE(opened) << source;
    EXPECT_EQ(fs::exists(fastIndex), c.fastIndex);
    EXPECT_EQ(fs::exists(tree.ArchiveFolder() + "/Settings.xml"), c.settings);
    return opened && fs::exists(fastIndex) == c.fastIndex ? source : std::string();
}

void WindowlessEarlierHour::ExpectSaveFindsEveryRecording(const Case& c, const std::string& source,
                                                          const std::string& folder, int64_t at,
                                                          const std::string& runner)
{
    SCOPED_TRACE("frame save at " + TimeArgument(at));
    const std::string shots = SaveFrames(source, folder, at, runner);
    std::vector<std::string> files;
    for (const Recording& recording : c.recordings)
        files.push_back(ShotName(at, recording.camera));
    EXPECT_EQ(fs::exists(shots) ? gavex_test::FolderNames(shots) : std::vector<std::string>{}, files);
    for (const Recording& recording : c.recordings) {
        const std::string shot = shots + "/" + ShotName(at, recording.camera);
        if (!fs::exists(shot))
            continue;
        EXPECT_EQ(SavedPictureNumber(shot), recording.DueAt(at)) << "camera " << recording.camera;
    }
}

void WindowlessEarlierHour::ExpectExportFindsEveryRecording(const Case& c, const std::string& source,
                                                            const std::string& folder, int64_t from, int64_t to)
{
    SCOPED_TRACE("export from " + TimeArgument(from) + " to " + TimeArgument(to));
    const std::string log = folder + "/log.txt";
    std::string channels;
    std::vector<std::string> ids;
    for (const Recording& recording : c.recordings) {
        channels += (channels.empty() ? "" : " ") + std::to_string(recording.camera);
        ids.push_back(std::to_string(recording.camera));
    }
    const std::string copy = folder + "/copy";
    fs::remove_all(copy);
    const int exported = RunPlayer("--source '" + source + "' --channels '" + channels + "' --destination '" + copy +
                                       "' --from '" + TimeArgument(from) + "' --to '" + TimeArgument(to) + "'",
                                   log);
    EXPECT_EQ(exported, 0) << gavex_test::ReadFileString(log);
    if (exported != 0)
        return;
    const auto opened = OpenSource(copy);
    ASSERT_TRUE(opened) << copy;
    std::vector<std::string> shown;
    opened->GetChannels(shown);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, ids);
    for (const Recording& recording : c.recordings) {
        SCOPED_TRACE("channel " + std::to_string(recording.camera));
        // The player shows what the periods of the channel's record days
        // hold: one of them holds the window's pictures.
        const int64_t first = std::max(from, recording.beginMs);
        const int64_t last = std::min(to, recording.EndMs() - kStepMs);
        const filters::FileSystemSource played(opened, std::to_wstring(recording.camera));
        std::string periods;
        bool shown = false;
        for (const filters::RecordPeriod& period : played.GetPeriods()) {
            periods += "\n  " + TimeArgument(period.start) + " for " + std::to_string(period.length) + " ms";
            // A recording that ends inside the window is copied whole: its
            // period ends at its last picture.
            const bool endsInside = last == recording.EndMs() - kStepMs;
            shown = shown || (period.start <= first && (period.start + period.length > last ||
                                                        (endsInside && period.start + period.length == last)));
        }
        EXPECT_TRUE(shown) << "played periods:" << periods;
        const auto pictures = ChannelPictures(*opened, std::to_string(recording.camera));
        // Each picture of the copy is the source's picture of its time, and
        // every picture of the window is there.
        for (const auto& [ms, number] : pictures) {
            EXPECT_TRUE(ms >= recording.beginMs && ms < recording.EndMs() && (ms - recording.beginMs) % kStepMs == 0)
                << TimeArgument(ms) << Described(pictures);
            EXPECT_EQ(number, recording.DueAt(ms)) << TimeArgument(ms) << Described(pictures);
        }
        for (int64_t ms = std::max(from, recording.beginMs); ms < std::min(to, recording.EndMs()); ms += kStepMs)
            EXPECT_EQ(pictures.count(ms), 1u) << TimeArgument(ms) << Described(pictures);
    }
}

void WindowlessEarlierHour::ExpectBothRunsFindEveryRecording(const Case& c)
{
    SCOPED_TRACE(c.name);
    const std::string folder = dir / ("run" + std::to_string(run++));
    const std::string source = MakeArchive(c, folder);
    ASSERT_FALSE(source.empty());
    ExpectSaveFindsEveryRecording(c, source, folder, c.laterHour + 2000);
    ExpectExportFindsEveryRecording(c, source, folder, c.laterHour, c.laterHour + 4000);
}

// A recorder's archive: its settings name its cameras.
TEST_F(WindowlessEarlierHour, FindsTheRecordingWhoseFileBeganInTheHourBefore)
{
    const Case cases[] = {
        {"camera 1 from 10:59:55", {{1, 0x10, tenToEleven, 50}}, eleven, false, true},
        {"camera 1 from 23:59:55 the day before", {{1, 0x10, beforeMidnight, 50}}, midnight, false, true},
        {"camera 1 from 10:59:55, fast index", {{1, 0x10, tenToEleven, 50}}, eleven, true, true},
        {"camera 1 from 23:59:55 the day before, fast index", {{1, 0x10, beforeMidnight, 50}}, midnight, true, true},
        {"camera 1 from 10:59:55, camera 2's own file from 11:00:01",
         {{1, 0x10, tenToEleven, 50}, {2, 0x11, eleven + 1000, 20}},
         eleven,
         false,
         true},
        {"camera 1 from 10:59:55, camera 2's own file from 11:00:01, fast index",
         {{1, 0x10, tenToEleven, 50}, {2, 0x11, eleven + 1000, 20}},
         eleven,
         true,
         true},
    };
    for (const Case& c : cases)
        ExpectBothRunsFindEveryRecording(c);
}

// An archive without a settings file (the sample archive has none): the
// cameras are known only by their records.
TEST_F(WindowlessEarlierHour, FindsTheRecordingWhoseFileBeganInTheHourBeforeWithoutASettingsFile)
{
    const Case cases[] = {
        {"camera 1 from 10:59:55", {{1, 0x10, tenToEleven, 50}}, eleven, false, false},
        {"camera 1 from 23:59:55 the day before", {{1, 0x10, beforeMidnight, 50}}, midnight, false, false},
        {"camera 1 from 10:59:55, camera 2's own file from 11:00:01",
         {{1, 0x10, tenToEleven, 50}, {2, 0x11, eleven + 1000, 20}},
         eleven,
         false,
         false},
        {"camera 1 from 10:59:55, fast index", {{1, 0x10, tenToEleven, 50}}, eleven, true, false},
    };
    for (const Case& c : cases)
        ExpectBothRunsFindEveryRecording(c);
}

// A frame save takes a picture of its own whole second. Saved 40 ms into the
// second in which a file begun in the hour before ends, the frame is the
// file's last picture, due at that second's start, whether or not the folder
// holds a fast index; a file whose last picture is a millisecond before that
// second gives no frame either way, and the run ends with 22. In January and
// in July.
TEST_F(WindowlessEarlierHour, ASaveInTheSecondItsFileEndsFindsTheLastPicture)
{
    const struct {
        const char* name;
        int64_t lastPictureMs;  // from 11:00
        bool fastIndex;
        int exitCode;
    } cases[] = {
        {"the file ends at 11:00:05.000", 5000, false, 0},
        {"the file ends at 11:00:05.000, fast index", 5000, true, 0},
        {"the file ends at 11:00:04.999", 4999, false, 22},
        {"the file ends at 11:00:04.999, fast index", 4999, true, 22},
    };
    for (const int64_t hour : {eleven, testsupport::LocalUnixMs(2024, 7, 15, 11)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(TimeArgument(hour) + ", " + c.name);
            const int64_t at = hour + 5040;
            const std::string folder = dir / ("run" + std::to_string(run++));
            const std::string source = folder + "/archive";
            testsupport::ArchiveTree tree(source);
            // Every numbered picture, the last at lastPictureMs, where the file's
            // index entry ends as a recorder's does.
            const int64_t lastPictureMs = hour + c.lastPictureMs;
            const int64_t beginMs = lastPictureMs - (kPictures - 1) * kStepMs;
            std::vector<testsupport::ArchiveFrame> frames = numbered;
            for (size_t i = 0; i < frames.size(); ++i)
                frames[i].unixMs = beginMs + static_cast<int64_t>(i) * kStepMs;
            tree.Add({1, 0x10, beginMs, lastPictureMs});
            testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(beginMs) + "/" +
                                        testsupport::ArchiveFileName(1, 0x10),
                                    testsupport::BuildArchiveFile(frames));
            tree.WriteIndexes();
            Settings settings;
            settings.GetChannel(1);
            settings.Save(tree.ArchiveFolder() + "/Settings.xml");
            const std::string fastIndex = tree.IndexFolder() + "/fastIndex.index";
            if (c.fastIndex) {
                ASSERT_TRUE(OpenSource(source)) << source;
            }
            ASSERT_EQ(fs::exists(fastIndex), c.fastIndex);

            const std::string log = folder + "/log.txt";
            const std::string shots = folder + "/shots";
            const int saved = RunPlayer(
                "--source '" + source + "' --destination '" + shots + "' --time '" + TimeArgument(at) + "'", log);
            EXPECT_EQ(saved, c.exitCode) << gavex_test::ReadFileString(log);
            const std::string shot = shots + "/" + ShotName(at, 1);
            EXPECT_EQ(fs::exists(shot), c.exitCode == 0);
            if (!fs::exists(shot))
                continue;
            EXPECT_EQ(SavedPictureNumber(shot), kPictures - 1);
        }
    }
}

// A recorder that stops trusting an hour's index leaves a re-index marker
// beside it and appends no more to it: camera 2's file, recorded after
// that, is in no index. Every run, the first as the later ones, reads the
// hour from its files: the frame saved 5 s into the hour and the export of
// channel 2 show camera 2's pictures each time (camera 3's file of the
// hour, in the index, begins later), and the marker and the index stay as
// they are.
TEST_F(WindowlessEarlierHour, AMarkedHourIsReadFromItsFilesAtEveryRun)
{
    const std::string folder = dir / "marked";
    const std::string source = folder + "/archive";
    testsupport::ArchiveTree tree(source);
    AddRecording(tree, numbered, {3, 0x30, eleven + 1800000, kPictures});
    tree.WriteIndexes();
    const Recording unindexed{2, 0x20, eleven, 45};
    WriteRecordingFile(tree, numbered, unindexed);
    const std::string marker = tree.IndexFolder() + "/" + testsupport::LocalIndexName(eleven) + ".ndx";
    const std::string index = tree.IndexFolder() + "/" + testsupport::LocalIndexName(eleven) + ".idx";
    testsupport::WriteBytes(marker, {});
    const std::vector<uint8_t> indexBytes = gavex_test::ReadFileBytes(index);

    const Case c{"camera 2's file in no index", {unindexed}, eleven, false, false};
    for (int runs = 1; runs <= 3; ++runs) {
        SCOPED_TRACE("run " + std::to_string(runs));
        ExpectSaveFindsEveryRecording(c, source, folder, eleven + 5000);
        ExpectExportFindsEveryRecording(c, source, folder, eleven, eleven + 4000);
        ASSERT_TRUE(fs::exists(marker));
        EXPECT_TRUE(gavex_test::ReadFileBytes(marker).empty());
        EXPECT_EQ(gavex_test::ReadFileBytes(index), indexBytes);
    }
}

// An export whose window holds every hour, run while an hour's index and
// its folder cannot be read (a drive failing those calls, modes the user
// could not read), leaves no fast index that lacks the hour: once the hour
// reads again, the frame saved 2 s into it shows camera 1's file begun in
// the hour before and camera 2's of the hour. The archive lies on the test
// FUSE drive, which refuses the index and the folder even to root.
TEST_F(WindowlessEarlierHour, AnExportThatCouldNotReadAnHourLeavesItToTheNextRun)
{
    const std::string folder = dir / "unreadable";
    const std::string indexName = testsupport::LocalIndexName(eleven) + ".idx";
    gavex_test::FuseFolder drive("windowless-unreadable-hour",
                                 {.failOn = "open|opendir",
                                  .failErrno = EACCES,
                                  .failMatch = "/archive/VIDEO/INDEX/" + indexName + "|/archive/VIDEO/" +
                                               testsupport::LocalHourFolder(eleven) + "$"});
    if (!drive.mounted())
        GTEST_SKIP() << drive.whyNot();
    const std::string backing = drive.backing() + "/archive";
    testsupport::ArchiveTree tree(backing);
    const Recording later{3, 0x30, eleven + 3600000, 45};
    const Case c{"cameras 1 and 2 at 11:00:02", {{1, 0x10, tenToEleven, 50}, {2, 0x20, eleven, 45}}, eleven, false,
                 true};
    Settings settings;
    for (const Recording& recording : {c.recordings[0], c.recordings[1], later}) {
        AddRecording(tree, numbered, recording);
        settings.GetChannel(recording.camera);
    }
    tree.WriteIndexes();
    settings.Save(tree.ArchiveFolder() + "/Settings.xml");
    const std::string index = tree.IndexFolder() + "/" + indexName;
    const std::vector<uint8_t> indexBytes = gavex_test::ReadFileBytes(index);

    const std::string log = folder + "/log.txt";
    fs::create_directories(folder);
    RunPlayer("--source '" + drive / "archive" + "' --channels '1 2 3' --destination '" + folder + "/copy' --from '" +
                  TimeArgument(tenToEleven) + "' --to '" + TimeArgument(later.EndMs()) + "'",
              log);
    EXPECT_FALSE(fs::exists(tree.IndexFolder() + "/fastIndex.index")) << gavex_test::ReadFileString(log);
    EXPECT_EQ(gavex_test::ReadFileBytes(index), indexBytes);

    ExpectSaveFindsEveryRecording(c, backing, folder, eleven + 2000);
}

// A marker on the hour before the window: the hour's index lists camera 1's
// file of 10:00 and camera 2's of 10:20, not camera 2's file begun at
// 10:59:55 after the marker, which runs into 11:00. Every run over 11:00,
// with the recorder's fast index made before the marker, with one an
// opening made while the marker stood, or with none, reads the marked hour
// from its files: the frame saved 2 s into 11:00 and the export of its first
// 4 s show camera 2's pictures beside camera 1's; the marker, the index and
// the fast index stay as they are.
TEST_F(WindowlessEarlierHour, AMarkerOnTheHourBeforeTheWindowIsHonouredAtEveryRun)
{
    enum class FastIndex { beforeTheMarker, openedWithTheMarker, none };
    const struct {
        const char* name;
        FastIndex fastIndex;
    } cases[] = {
        {"fast index made before the marker", FastIndex::beforeTheMarker},
        {"fast index made by an opening while the marker stands", FastIndex::openedWithTheMarker},
        {"no fast index", FastIndex::none},
    };
    const int64_t ten = testsupport::LocalUnixMs(2024, 1, 15, 10);
    const Recording unindexed{2, 0x22, tenToEleven, 50};
    const Case c{"cameras 1 and 2 at 11:00:02", {{1, 0x11, eleven, 50}, unindexed}, eleven, false, false};
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        const std::string folder = dir / ("marked-before" + std::to_string(run++));
        const std::string source = folder + "/archive";
        testsupport::ArchiveTree tree(source);
        for (const Recording& recording : {Recording{1, 0x10, ten, 50}, Recording{2, 0x20, ten + 1200000, 50},
                                           c.recordings[0]})
            AddRecording(tree, numbered, recording);
        tree.WriteIndexes();
        WriteRecordingFile(tree, numbered, unindexed);
        const std::string fastIndex = tree.IndexFolder() + "/fastIndex.index";
        if (r.fastIndex == FastIndex::beforeTheMarker) {
            ASSERT_TRUE(OpenSource(source));
        }
        const std::string marker = tree.IndexFolder() + "/" + testsupport::LocalIndexName(ten) + ".ndx";
        const std::string index = tree.IndexFolder() + "/" + testsupport::LocalIndexName(ten) + ".idx";
        testsupport::WriteBytes(marker, {});
        if (r.fastIndex == FastIndex::openedWithTheMarker) {
            ASSERT_TRUE(OpenSource(source));
        }
        ASSERT_EQ(fs::exists(fastIndex), r.fastIndex != FastIndex::none);
        const std::vector<uint8_t> indexBytes = gavex_test::ReadFileBytes(index);
        const std::vector<uint8_t> fastIndexBytes =
            r.fastIndex != FastIndex::none ? gavex_test::ReadFileBytes(fastIndex) : std::vector<uint8_t>{};

        for (int runs = 1; runs <= 3; ++runs) {
            SCOPED_TRACE("run " + std::to_string(runs));
            ExpectSaveFindsEveryRecording(c, source, folder, eleven + 2000);
            ExpectExportFindsEveryRecording(c, source, folder, eleven, eleven + 4000);
            ASSERT_TRUE(fs::exists(marker));
            EXPECT_TRUE(gavex_test::ReadFileBytes(marker).empty());
            EXPECT_EQ(gavex_test::ReadFileBytes(index), indexBytes);
            EXPECT_EQ(fs::exists(fastIndex), r.fastIndex != FastIndex::none);
            if (r.fastIndex != FastIndex::none) {
                EXPECT_EQ(gavex_test::ReadFileBytes(fastIndex), fastIndexBytes);
            }
        }
    }
}

// An hour's index refused after two records (cut inside its third), while
// the hour's folder cannot be listed (the test FUSE drive refuses its
// opening even to root, as modes the user could not read would): every run
// shows cameras 1 and 2 from what the index gave, the index stays byte for
// byte, and no fast index is written that would hide the rest of the hour.
// Once the folder lists again, a save at 11:30:02 finds camera 3's file, the
// one the cut record named.
TEST_F(WindowlessEarlierHour, AnIndexRefusedAfterRecordsOfAnUnlistableHourStaysInUse)
{
    const std::string folder = dir / "unlistable";
    gavex_test::FuseFolder drive("windowless-unlistable-hour",
                                 {.failOn = "opendir",
                                  .failErrno = EACCES,
                                  .failMatch = "/archive/VIDEO/" + testsupport::LocalHourFolder(eleven) + "$"});
    if (!drive.mounted())
        GTEST_SKIP() << drive.whyNot();
    const std::string backing = drive.backing() + "/archive";
    testsupport::ArchiveTree tree(backing);
    const Recording third{3, 0x30, eleven + 1800000, 45};
    const Case c{"cameras 1 and 2 at 11:00:02", {{1, 0x10, eleven, 50}, {2, 0x20, eleven, 45}}, eleven, false, false};
    for (const Recording& recording : {c.recordings[0], c.recordings[1], third})
        AddRecording(tree, numbered, recording);
    tree.WriteIndexes();
    const std::string index = tree.IndexFolder() + "/" + testsupport::LocalIndexName(eleven) + ".idx";
    std::vector<uint8_t> indexBytes = gavex_test::ReadFileBytes(index);
    ASSERT_EQ(indexBytes.size(), 79u) << "three records";
    indexBytes.resize(77);
    testsupport::WriteBytes(index, indexBytes);
    const std::string fastIndex = tree.IndexFolder() + "/fastIndex.index";
    fs::create_directories(folder);

    for (int runs = 1; runs <= 3; ++runs) {
        SCOPED_TRACE("run " + std::to_string(runs));
        ExpectSaveFindsEveryRecording(c, drive / "archive", folder, eleven + 2000);
        EXPECT_EQ(gavex_test::ReadFileBytes(index), indexBytes);
        EXPECT_FALSE(fs::exists(fastIndex));
    }
    const Case later{"camera 3 at 11:30:02", {third}, eleven, false, false};
    ExpectSaveFindsEveryRecording(later, backing, folder, third.beginMs + 2000);
}

// An hour read from its files (its index missing or refused) on a drive
// whose every listing of the hour's folder fails after its first name,
// camera 2's file, as a failing drive's may: every run shows camera 2's
// file beside camera 1's begun the hour before, and writes nothing, neither
// the hour's index nor a fast index, that would hide camera 3's file the
// listing did not reach. Once the folder lists whole, that file shows too.
TEST_F(WindowlessEarlierHour, AnHourListedInPartShowsWhatItsListingGaveAndWritesNothing)
{
    const struct {
        const char* name;
        bool missing;    // else refused: of a version below those read
        bool fastIndex;  // made by an opening before the fault
    } cases[] = {
        {"index missing, fast index", true, true},
        {"index refused, fast index", false, true},
        {"index refused, no fast index", false, false},
    };
    const Recording first{1, 0x10, tenToEleven, 50};
    const Recording listed{2, 0x20, eleven, 45};
    const Recording notListed{3, 0x30, eleven, 45};
    const Case shown{"cameras 1 and 2 at 11:00:02", {first, listed}, eleven, false, false};
    const Case whole{"cameras 1, 2 and 3 at 11:00:02", {first, listed, notListed}, eleven, false, false};
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        const std::string folder = dir / ("hour-listed-in-part" + std::to_string(run++));
        fs::create_directories(folder);
        gavex_test::FuseFolder drive("windowless-hour-listed-in-part",
                                     {.failOn = "readdir",
                                      .failErrno = EIO,
                                      .failMatch = "/archive/VIDEO/" + testsupport::LocalHourFolder(eleven) + "$",
                                      .failAfter = 1});
        if (!drive.mounted())
            GTEST_SKIP() << drive.whyNot();
        const std::string backing = drive.backing() + "/archive";
        testsupport::ArchiveTree tree(backing);
        for (const Recording& recording : whole.recordings)
            AddRecording(tree, numbered, recording);
        tree.WriteIndexes();
        if (r.fastIndex) {
            ASSERT_TRUE(OpenSource(backing));
        }
        const std::string index = tree.IndexFolder() + "/" + testsupport::LocalIndexName(eleven) + ".idx";
        if (r.missing)
            fs::remove(index);
        else
            testsupport::WriteBytes(index, testsupport::EncodeIdxFile(0xAAFF, {}));
        const auto before = FolderBytes(tree.IndexFolder());
        ASSERT_EQ(before.count("fastIndex.index"), r.fastIndex ? 1u : 0u);

        for (int runs = 1; runs <= 2; ++runs) {
            SCOPED_TRACE("run " + std::to_string(runs));
            ExpectSaveFindsEveryRecording(shown, drive / "archive", folder, eleven + 2000);
            EXPECT_EQ(FolderBytes(tree.IndexFolder()), before);
        }
        ExpectSaveFindsEveryRecording(whole, backing, folder, eleven + 2000);
    }
}

// A drive whose every listing of the volume folder, or of its INDEX folder,
// fails after the first name (10:00's folder, or its index), with camera
// 1's recordings of 10:00, 11:00 and 12:00, their indexes and no fast index.
// The player's opening of the source reads what the listings gave, and the
// index of an hour whose folder the volume's listing did not give, found by
// its path (a save at 12:00:02 shows it); it deletes and writes nothing: no
// index of an hour not listed, no fast index that would lack those hours.
// Once the folders list whole, the saves at 11:00:02 and 12:00:02 show
// camera 1.
TEST_F(WindowlessEarlierHour, AVolumeListedInPartLosesNoHour)
{
    const struct {
        const char* name;
        const char* listedInPart;  // below the archive folder
        bool laterHoursRead;       // through the drive
    } cases[] = {
        {"volume folder", "", true},
        {"INDEX folder", "/INDEX", false},
    };
    const int64_t ten = testsupport::LocalUnixMs(2024, 1, 15, 10);
    const int64_t twelve = eleven + 3600000;
    const std::vector<Recording> recordings{{1, 0x10, ten, 45}, {1, 0x11, eleven, 45}, {1, 0x12, twelve, 45}};
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        const std::string folder = dir / ("volume-listed-in-part" + std::to_string(run++));
        fs::create_directories(folder);
        gavex_test::FuseFolder drive("windowless-volume-listed-in-part",
                                     {.failOn = "readdir",
                                      .failErrno = EIO,
                                      .failMatch = std::string("/archive/VIDEO") + r.listedInPart + "$",
                                      .failAfter = 1});
        if (!drive.mounted())
            GTEST_SKIP() << drive.whyNot();
        const std::string backing = drive.backing() + "/archive";
        testsupport::ArchiveTree tree(backing);
        for (const Recording& recording : recordings)
            AddRecording(tree, numbered, recording);
        tree.WriteIndexes();
        const auto before = FolderBytes(tree.IndexFolder());
        ASSERT_EQ(before.size(), 3u);

        EXPECT_TRUE(OpenSource(drive / "archive"));
        EXPECT_EQ(FolderBytes(tree.IndexFolder()), before);
        if (r.laterHoursRead) {
            ExpectSaveFindsEveryRecording({"camera 1 at 12:00:02", {recordings[2]}, twelve, false, false},
                                          drive / "archive", folder, twelve + 2000);
            EXPECT_EQ(FolderBytes(tree.IndexFolder()), before);
        }
        for (const Recording& recording : {recordings[1], recordings[2]})
            ExpectSaveFindsEveryRecording({"camera 1", {recording}, recording.beginMs, false, false}, backing, folder,
                                          recording.beginMs + 2000);
    }
}

// The fast index lists an hour whose index is missing: the opening that
// reads the hour from its files writes its index anew, whole, so that the
// hour stays known once the fast index is gone. An export of camera 3's
// 12:00 file from another archive into the folder removes the fast index;
// the saves 2 s into 11:00 after it show camera 2's file of the hour beside
// camera 1's begun before it, an export over every hour copies all three
// cameras, and the opening after it writes a fast index that lists the hour.
// A read-only volume keeps every byte and shows the hour all the same.
TEST_F(WindowlessEarlierHour, AnHourWhoseIndexIsMissingGetsItWrittenFromItsFiles)
{
    const Recording first{1, 0x10, tenToEleven, 50};
    const Recording inHour{2, 0x20, eleven, 45};
    const Recording exported{3, 0x30, eleven + 3600000, 45};
    const Case saved{"cameras 1 and 2 at 11:00:02", {first, inHour}, eleven, false, false};
    const Case everyHour{"every camera", {first, inHour, exported}, eleven, false, false};
    const std::string indexName = testsupport::LocalIndexName(eleven) + ".idx";
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        const std::string folder = dir / ("missing" + std::to_string(run++));
        const std::string source = folder + "/archive";
        testsupport::ArchiveTree tree(source);
        for (const Recording& recording : saved.recordings)
            AddRecording(tree, numbered, recording);
        tree.WriteIndexes();
        ASSERT_TRUE(OpenSource(source));
        const std::string fastIndex = tree.IndexFolder() + "/fastIndex.index";
        ASSERT_TRUE(fs::exists(fastIndex));
        const std::string index = tree.IndexFolder() + "/" + indexName;
        fs::remove(index);
        if (readOnly) {
            for (const auto& e : fs::recursive_directory_iterator(tree.Root()))
                if (e.is_directory())
                    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::remove);
            fs::permissions(tree.Root(), fs::perms::owner_write, fs::perm_options::remove);
            const auto before = testsupport::FolderListing(tree.Root());
            const std::vector<uint8_t> fastIndexBytes = gavex_test::ReadFileBytes(fastIndex);
            for (int runs = 1; runs <= 2; ++runs) {
                ExpectSaveFindsEveryRecording(saved, source, folder, eleven + 2000);
                ExpectExportFindsEveryRecording(saved, source, folder, tenToEleven, inHour.EndMs());
                EXPECT_EQ(testsupport::FolderListing(tree.Root()), before);
                EXPECT_EQ(gavex_test::ReadFileBytes(fastIndex), fastIndexBytes);
            }
            for (const auto& e : fs::recursive_directory_iterator(tree.Root()))
                if (e.is_directory())
                    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
            fs::permissions(tree.Root(), fs::perms::owner_write, fs::perm_options::add);
            continue;
        }

        ExpectSaveFindsEveryRecording(saved, source, folder, eleven + 2000);
        const std::vector<testsupport::IndexRecord> written{{2, 0x20, inHour.beginMs}};
        EXPECT_EQ(testsupport::ReadIdxRecords(index), written);

        // The export's source: another archive whose volume folder bears the
        // same name, so that its copy lands in this one.
        const std::string other = dir / ("other" + std::to_string(run++) + "/archive");
        testsupport::ArchiveTree otherTree(other);
        AddRecording(otherTree, numbered, exported);
        otherTree.WriteIndexes();
        const std::string log = folder + "/log.txt";
        ASSERT_EQ(RunPlayer("--source '" + other + "' --channels '3' --destination '" + folder + "' --from '" +
                                TimeArgument(exported.beginMs) + "' --to '" + TimeArgument(exported.EndMs()) + "'",
                            log),
                  0)
            << gavex_test::ReadFileString(log);
        ASSERT_TRUE(fs::exists(source + "/VIDEO/" + testsupport::LocalHourFolder(exported.beginMs) + "/" +
                               testsupport::ArchiveFileName(3, 0x30)));
        ASSERT_FALSE(fs::exists(fastIndex));

        ExpectSaveFindsEveryRecording(saved, source, folder, eleven + 2000);
        ExpectExportFindsEveryRecording(everyHour, source, folder, tenToEleven, exported.EndMs());
        ASSERT_TRUE(OpenSource(source));
        uint64_t size = 0;
        FastIndexMap hours;
        ASSERT_TRUE(LoadFastIndex(tree.ArchiveFolder(), size, hours));
        EXPECT_EQ(hours[2], std::set<int32_t>{static_cast<int32_t>(eleven / 3600000)});
        ExpectSaveFindsEveryRecording(saved, source, folder, eleven + 2000);
    }
}

// Every recorder numbers each hour's files from 0 for each camera, and an
// export keeps the name of the volume folder it copies: two recorders'
// recordings of one camera and hour meet under one name in a folder both
// were exported into, or in the other recorder's own archive. Both stay,
// byte for byte, each listed by the hour's index and saved from the folder
// at every opening; exporting the first again leaves one copy of it.
TEST_F(WindowlessEarlierHour, TwoRecordersRecordingsOfOneCameraAndHourBothStayInTheFolderExportedInto)
{
    const Recording atEleven{2, 0, eleven, 50};
    const Recording atHalfPast{2, 0, eleven + 1'800'000, 50};
    // The other recorder's pictures of the same times, a second (one group
    // of pictures) on: other bytes, the same entry times.
    std::vector<testsupport::ArchiveFrame> later = numbered;
    std::rotate(later.begin(), later.begin() + 1000 / kStepMs, later.end());
    struct Row {
        const char* name;
        bool intoTheOtherArchive;  // else into a new folder, one export after the other
        bool sameTimes;            // the other recorder's recording is of 11:00 too
    };
    for (const Row row : {Row{"two exports into one folder", false, false},
                          Row{"into the other recorder's archive", true, false},
                          Row{"two exports of the same times into one folder", false, true}}) {
        SCOPED_TRACE(row.name);
        const std::string folder = dir / ("recorders" + std::to_string(run++));
        const Recording& other = row.sameTimes ? atEleven : atHalfPast;
        const auto makeArchive = [&](const std::string& root, const Recording& recording,
                                     const std::vector<testsupport::ArchiveFrame>& pictures) {
            testsupport::ArchiveTree tree(root + "/vol0");
            AddRecording(tree, pictures, recording);
            tree.WriteIndexes();
            Settings settings;
            settings.GetChannel(recording.camera);
            settings.Save(tree.ArchiveFolder() + "/Settings.xml");
            return tree.Root();
        };
        const std::string a = makeArchive(folder + "/a", atEleven, numbered);
        const std::string b = makeArchive(folder + "/b", other, row.sameTimes ? later : numbered);
        const std::string hour = "/VIDEO/" + testsupport::LocalHourFolder(eleven);
        const std::vector<uint8_t> aBytes = gavex_test::ReadFileBytes(a + hour + "/0._02");
        const std::vector<uint8_t> bBytes = gavex_test::ReadFileBytes(b + hour + "/0._02");
        ASSERT_NE(aBytes, bBytes);
        const std::string out = row.intoTheOtherArchive ? folder + "/b" : folder + "/out";
        // The other recorder's archive was opened before, as a player does:
        // it holds a fast index.
        if (row.intoTheOtherArchive) {
            ASSERT_TRUE(OpenSource(b));
        }
        ExportRecording(a, out, atEleven, folder);
        if (!row.intoTheOtherArchive)
            ExportRecording(b, out, other, folder);
        ExportRecording(a, out, atEleven, folder);

        // Both recordings, each once, under their own numbers.
        const std::string copies = out + "/vol0" + hour;
        std::map<std::string, std::vector<uint8_t>> files;
        for (const std::string& name : gavex_test::FolderNames(copies))
            files[name] = gavex_test::ReadFileBytes(copies + "/" + name);
        EXPECT_EQ(files.size(), 2u);
        std::vector<std::vector<uint8_t>> held;
        for (const auto& [name, bytes] : files)
            held.push_back(bytes);
        EXPECT_TRUE((held == std::vector<std::vector<uint8_t>>{aBytes, bBytes}) ||
                    (held == std::vector<std::vector<uint8_t>>{bBytes, aBytes}));
        // The index names each file with its own recording's times.
        std::vector<testsupport::IndexRecord> listed;
        for (const auto& [name, bytes] : files)
            listed.emplace_back(2, static_cast<uint32_t>(std::stoul(name, nullptr, 16)),
                                bytes == aBytes ? atEleven.beginMs : other.beginMs);
        auto indexed = testsupport::ReadIdxRecords(out + "/vol0/VIDEO/INDEX/" + testsupport::LocalIndexName(eleven) +
                                                   ".idx");
        std::sort(listed.begin(), listed.end());
        std::sort(indexed.begin(), indexed.end());
        EXPECT_EQ(indexed, listed);
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            if (row.sameTimes) {
                // The player shows one recording of a camera at a time: the
                // save gives the picture of either.
                const int64_t at = atEleven.beginMs + 5000;
                const std::string shots = folder + "/shots", log = folder + "/log.txt";
                fs::remove_all(shots);
                EXPECT_EQ(RunPlayer("--source '" + out + "/vol0' --destination '" + shots + "' --time '" +
                                        TimeArgument(at) + "'",
                                    log),
                          0)
                    << gavex_test::ReadFileString(log);
                const int shown = SavedPictureNumber(shots + "/" + ShotName(at, 2));
                EXPECT_TRUE(shown == atEleven.DueAt(at) || shown == atEleven.DueAt(at) + 1000 / kStepMs) << shown;
                continue;
            }
            ExpectSaveFindsEveryRecording({"11:00", {atEleven}, eleven, false, true}, out + "/vol0", folder,
                                          atEleven.beginMs + 5000);
            ExpectSaveFindsEveryRecording({"11:30", {atHalfPast}, eleven, false, true}, out + "/vol0", folder,
                                          atHalfPast.beginMs + 5000);
        }
    }
}

// A recording exported again into the folder that holds an earlier copy of
// it, zeroed as an unclean unmount leaves a file (its size kept), cut to
// half, or made while the recorder was still writing the file, which has
// grown since. The second export replaces the copy under its own name: the
// hour folder holds that one file with the source's bytes, and saves at the
// recording's times show its pictures at the first and the second opening.
// A copy that already holds the recording whole is not written again.
TEST_F(WindowlessEarlierHour, AReExportReplacesAnEarlierCopyThatIsDamagedOrShorterAndKeepsAWholeOne)
{
    const std::string longerDir = dir / "longer";
    fs::create_directories(longerDir);
    const auto longer = testsupport::NumberedRecorderH264Frames(longerDir, 2 * kPictures, kStepMs,
                                                                static_cast<int>(1000 / kStepMs));
    ASSERT_EQ(longer.size(), 2u * kPictures) << "ffmpeg made no numbered H.264 frames";
    enum class Before { whole, zeroed, cutToHalf, stillBeingWritten };
    const struct {
        const char* name;
        Before before;  // what became of the first copy, or of its source
    } rows[] = {
        {"the copy stands whole", Before::whole},
        {"the copy zeroed", Before::zeroed},
        {"the copy cut to half", Before::cutToHalf},
        {"the source grew after the first copy", Before::stillBeingWritten},
    };
    const Recording first{2, 0, eleven, kPictures};
    const Recording grown{2, 0, eleven, 2 * kPictures};
    const std::string hour = testsupport::LocalHourFolder(eleven);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool grows = row.before == Before::stillBeingWritten;
        const Recording& recorded = grows ? grown : first;
        const std::string folder = dir / ("re-export" + std::to_string(run++));
        testsupport::ArchiveTree tree(folder + "/src/vol0");
        AddRecording(tree, longer, recorded);
        tree.WriteIndexes();
        Settings settings;
        settings.GetChannel(2);
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
        const std::string file = tree.ArchiveFolder() + "/" + hour + "/0._02";
        if (grows) {
            // The recorder has written the first 10 s and no trailer yet; it
            // enters the file in the hour's index once it is closed.
            ASSERT_TRUE(fs::remove(tree.IndexFolder() + "/" + testsupport::LocalIndexName(eleven) + ".idx"));
            std::vector<testsupport::ArchiveFrame> begun(longer.begin(), longer.begin() + kPictures);
            for (size_t i = 0; i < begun.size(); ++i)
                begun[i].unixMs = first.beginMs + static_cast<int64_t>(i) * kStepMs;
            testsupport::ArchiveFileOptions noTrailer;
            noTrailer.index = testsupport::IndexForm::None;
            testsupport::WriteBytes(file, testsupport::BuildArchiveFile(begun, noTrailer));
        }
        const std::string out = folder + "/out";
        ASSERT_TRUE(ExportRecording(tree.Root(), out, first, folder));
        const std::string copies = out + "/vol0/VIDEO/" + hour;
        const std::string copy = copies + "/0._02";
        ASSERT_EQ(gavex_test::FolderNames(copies), std::vector<std::string>{"0._02"});
        const uint64_t size = fs::file_size(copy);
        switch (row.before) {
        case Before::whole:
            break;
        case Before::zeroed:
            testsupport::WriteBytes(copy, std::vector<uint8_t>(size, 0));
            break;
        case Before::cutToHalf:
            fs::resize_file(copy, size / 2);
            break;
        case Before::stillBeingWritten:
            // The recorder closes the file and lists it in the hour's index,
            // whatever an opening wrote there while the file was unfinished.
            WriteRecordingFile(tree, longer, grown);
            tree.WriteIndexes();
            break;
        }
        struct stat before {};
        ASSERT_EQ(::stat(copy.c_str(), &before), 0);

        ASSERT_TRUE(ExportRecording(tree.Root(), out, recorded, folder));
        EXPECT_EQ(gavex_test::FolderNames(copies), std::vector<std::string>{"0._02"});
        EXPECT_EQ(gavex_test::ReadFileBytes(copy), gavex_test::ReadFileBytes(file));
        if (row.before == Before::whole) {
            struct stat after {};
            ASSERT_EQ(::stat(copy.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            for (const int64_t at : {eleven + 5000, eleven + 15000}) {
                if (at < recorded.EndMs())
                    ExpectSaveFindsEveryRecording({"camera 2", {recorded}, eleven, false, true}, out + "/vol0",
                                                  folder, at);
            }
        }
    }
}

std::vector<uint8_t> WindowlessEarlierHour::StandOtherRecordersCopy(const OtherCopy& other, const std::string& folder,
                                                                    const std::string& destination)
{
    testsupport::ArchiveTree tree(folder + "/b/vol0");
    tree.Add({2, 0, eleven, eleven + other.count * other.stepMs});
    tree.WriteIndexes();
    const std::string hour = "/VIDEO/" + testsupport::LocalHourFolder(eleven);
    const std::string file = tree.Root() + hour + "/0._02";
    // Exported while its recorder still wrote it: 9 frame records and no
    // trailer yet; the recorder enters the file in the hour's index once it
    // is closed.
    const bool unfinished = other.state == OtherCopy::State::unfinished;
    std::vector<testsupport::ArchiveFrame> frames(numbered.begin() + other.first,
                                                  numbered.begin() + other.first + (unfinished ? 9 : other.count));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].unixMs = eleven + static_cast<int64_t>(i) * other.stepMs;
    testsupport::ArchiveFileOptions options;
    if (unfinished) {
        options.index = testsupport::IndexForm::None;
        fs::remove(tree.IndexFolder() + "/" + testsupport::LocalIndexName(eleven) + ".idx");
    }
    testsupport::WriteBytes(file, testsupport::BuildArchiveFile(frames, options));
    Settings settings;
    settings.GetChannel(2);
    settings.Save(tree.ArchiveFolder() + "/Settings.xml");

    // The window holds the recording in each state.
    if (!ExportRecording(tree.Root(), destination, {2, 0, eleven, kPictures}, folder))
        return {};
    const std::string copy = destination + "/vol0" + hour + "/0._02";
    std::vector<uint8_t> bytes = gavex_test::ReadFileBytes(copy);
    if (bytes.empty() || bytes != gavex_test::ReadFileBytes(file)) {
        ADD_FAILURE() << "the other recorder's copy is not its file: " << copy;
        return {};
    }
    switch (other.state) {
    case OtherCopy::State::unfinished:
        break;
    case OtherCopy::State::cutToHalf:
        bytes.resize(bytes.size() / 2);
        break;
    case OtherCopy::State::headZeroed:
        if (bytes.size() <= 4096) {
            ADD_FAILURE() << "the other recorder's file ends within its first 4096 bytes";
            return {};
        }
        std::fill(bytes.begin(), bytes.begin() + 4096, 0);
        break;
    case OtherCopy::State::otherRateCut:
        bytes.resize(bytes.size() * 2 / 5);
        break;
    case OtherCopy::State::zeroed:
        std::fill(bytes.begin(), bytes.end(), 0);
        break;
    }
    testsupport::WriteBytes(copy, bytes);
    return bytes;
}

// The command line of a windowless export of camera 2 over [from, to].
std::string Camera2Export(const std::string& source, const std::string& destination, int64_t from, int64_t to)
{
    return "--source '" + source + "' --channels '2' --destination '" + destination + "' --from '" +
           TimeArgument(from) + "' --to '" + TimeArgument(to) + "'";
}

// Recorders number each hour's files from 0 for each camera, so another
// recorder's recording of camera 2 that begins at 11:00 too stands under
// 0._02 in the folder an export of this recorder's 11:00 recording goes
// into; not whole: exported while its recorder still wrote it, cut to half,
// its first 4096 bytes zeroed, or, recorded at another rate, cut to 40 %.
// Holding bytes of its own, it is no part of the exported recording in any
// of these states: the export ends with 0, the other copy stays byte for
// byte, the new copy takes 1._02 with the source's bytes, and the hour's
// index lists both from 11:00. The player shows one recording of a camera
// for each begin: the exported one, which runs longer, is shown at 11:00:02
// and 11:00:05 at the first and the second opening, once the hour's index is
// lost (the opening writes it anew from the files) and when the indexes are
// rebuilt from the files (the switch a rebuild cut short leaves set), which
// list the other recorder's copy first by name.
TEST_F(WindowlessEarlierHour, AnotherRecordersCopyOfTheSameBeginStaysWhateverItsState)
{
    const Recording exported{2, 0, eleven, kPictures};
    const std::string hour = "/VIDEO/" + testsupport::LocalHourFolder(eleven);
    const std::string index = "/VIDEO/INDEX/" + testsupport::LocalIndexName(eleven) + ".idx";
    for (const OtherCopy& other : kOtherCopies) {
        SCOPED_TRACE(other.name);
        const std::string folder = dir / ("other-recorder" + std::to_string(run++));
        const std::string out = folder + "/out";
        const std::vector<uint8_t> standing = StandOtherRecordersCopy(other, folder, out);
        ASSERT_FALSE(standing.empty());
        const std::string a = RecorderArchive(folder + "/a", {exported});
        ASSERT_LE(standing.size(), fs::file_size(a + hour + "/0._02"));

        ASSERT_TRUE(ExportRecording(a, out, exported, folder));
        const std::string copies = out + "/vol0" + hour;
        EXPECT_EQ(gavex_test::FolderNames(copies), (std::vector<std::string>{"0._02", "1._02"}));
        EXPECT_TRUE(gavex_test::ReadFileBytes(copies + "/0._02") == standing) << "the other recorder's copy changed";
        EXPECT_TRUE(gavex_test::ReadFileBytes(copies + "/1._02") == gavex_test::ReadFileBytes(a + hour + "/0._02"))
            << "1._02 does not hold the exported recording";
        std::vector<testsupport::IndexRecord> listed = testsupport::ReadIdxRecords(out + "/vol0" + index);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<testsupport::IndexRecord>{{2, 0, eleven}, {2, 1, eleven}}));
        AtEveryOpening(out + "/vol0" + index, folder, {eleven + 2000, eleven + 5000},
                       [&](int64_t at, const std::string& runner) {
                           ExpectSaveFindsEveryRecording({"camera 2", {exported}, eleven, false, true}, out + "/vol0",
                                                         folder, at, runner);
                       });
    }
}

// The same copies of the other recorder's recording, on a drive that fails
// the rename of the hour's new day index into place: the export of this
// recorder's 11:00 recording ends with 40 and leaves the folder as it was,
// the other recorder's copy byte for byte, the index unchanged and no copy
// of its own under any name.
TEST_F(WindowlessEarlierHour, AnExportFailingAtItsEndLeavesAnotherRecordersCopyAsItWas)
{
    const Recording exported{2, 0, eleven, kPictures};
    const std::string hour = "/VIDEO/" + testsupport::LocalHourFolder(eleven);
    const std::string index = "/VIDEO/INDEX/" + testsupport::LocalIndexName(eleven) + ".idx";
    for (const OtherCopy& other : kOtherCopies) {
        SCOPED_TRACE(other.name);
        gavex_test::FuseFolder drive("windowless-index-not-placed",
                                     {.failOn = "rename", .failErrno = EIO, .failMatch = "/out/vol0" + index + "$"});
        if (!drive.mounted())
            GTEST_SKIP() << drive.whyNot();
        const std::string folder = dir / ("index-not-placed" + std::to_string(run++));
        const std::string out = drive.backing() + "/out";
        const std::vector<uint8_t> standing = StandOtherRecordersCopy(other, folder, out);
        ASSERT_FALSE(standing.empty());
        const std::string a = RecorderArchive(folder + "/a", {exported});
        const std::vector<std::string> listing = testsupport::FolderListing(out);
        const std::vector<uint8_t> indexBytes = gavex_test::ReadFileBytes(out + "/vol0" + index);
        ASSERT_FALSE(indexBytes.empty());

        const std::string log = folder + "/failed.txt";
        EXPECT_EQ(RunPlayer(Camera2Export(a, drive / "out", exported.beginMs, exported.EndMs() - kStepMs), log), 40)
            << gavex_test::ReadFileString(log);
        EXPECT_EQ(testsupport::FolderListing(out), listing);
        EXPECT_TRUE(gavex_test::ReadFileBytes(out + "/vol0" + hour + "/0._02") == standing)
            << "the other recorder's copy changed";
        EXPECT_TRUE(gavex_test::ReadFileBytes(out + "/vol0" + index) == indexBytes) << "the index changed";
    }
}

// Another recorder's copy of camera 2's 11:00 recording, larger than this
// recorder's file (more pictures, at 10 a second: it ends first) and listed
// by the hour's index, zeroed whole as an unclean unmount may leave a file:
// it holds nothing the copy would lose. The export of this recorder's
// recording ends with 0 and puts its copy in its place, 0._02 with the
// source's bytes and no 1._02; the index lists that one file, and saves at
// 11:00:02 and 11:00:05 show its pictures at the first and the second
// opening.
TEST_F(WindowlessEarlierHour, AZeroedCopyLargerThanTheExportedRecordingIsReplacedByIt)
{
    const Recording exported{2, 0, eleven, 40};
    const std::string hour = "/VIDEO/" + testsupport::LocalHourFolder(eleven);
    const std::string index = "/vol0/VIDEO/INDEX/" + testsupport::LocalIndexName(eleven) + ".idx";
    const std::string folder = dir / "zeroed-larger";
    const std::string out = folder + "/out";
    const std::vector<uint8_t> standing =
        StandOtherRecordersCopy({OtherCopy::State::zeroed, "zeroed", 0, kPictures, 100}, folder, out);
    ASSERT_FALSE(standing.empty());
    const std::string a = RecorderArchive(folder + "/a", {exported});
    const std::vector<uint8_t> source = gavex_test::ReadFileBytes(a + hour + "/0._02");
    ASSERT_GT(standing.size(), source.size());
    ASSERT_EQ(testsupport::ReadIdxRecords(out + index), (std::vector<testsupport::IndexRecord>{{2, 0, eleven}}));

    ASSERT_TRUE(ExportRecording(a, out, exported, folder));
    const std::string copies = out + "/vol0" + hour;
    EXPECT_EQ(gavex_test::FolderNames(copies), std::vector<std::string>{"0._02"});
    EXPECT_TRUE(gavex_test::ReadFileBytes(copies + "/0._02") == source) << "0._02 does not hold the recording";
    EXPECT_EQ(testsupport::ReadIdxRecords(out + index), (std::vector<testsupport::IndexRecord>{{2, 0, eleven}}));
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        for (const int64_t at : {eleven + 2000, eleven + 5000})
            ExpectSaveFindsEveryRecording({"camera 2", {exported}, eleven, false, true}, out + "/vol0", folder, at);
    }
}

// The files below `folder` named like an export's temporaries and lock
// files ("....exporting").
std::vector<std::string> ExportingBelow(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& file : gavex_test::FilesBelow(folder))
        if (file.size() > 10 && file.compare(file.size() - 10, 10, ".exporting") == 0)
            found.push_back(file);
    return found;
}

// The folders below `folder` ("." for itself) that hold an export's lock
// file (".<pid>-<n>.exporting").
std::set<std::string> LockFileFolders(const std::string& folder)
{
    std::set<std::string> found;
    for (const std::string& file : ExportingBelow(folder)) {
        const std::string name = fs::path(file).filename().string();
        const std::string token = name.substr(1, name.size() - 11);
        if (name[0] == '.' && !token.empty() &&
            std::all_of(token.begin(), token.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); }))
            found.insert(fs::path(file).parent_path().lexically_relative(folder).string());
    }
    return found;
}

// An export of camera 2's recording over its copy cut short (a copy of the
// volume broken off by hand), killed (SIGKILL) at a step the drive holds
// until then: once its copy is written, before it is renamed in; once the
// copy has replaced the cut one, while it claims the destination's .volumes
// marker (over one hour, and over two whose copies both stand then); or
// while it claims the hour's new day index. It leaves one to three lock
// files with the temporaries they name. The same export run again ends with
// 0, each copy holds its source's bytes under its own name and is listed by
// its hour's index, and nothing named like a temporary is left below the
// destination: not in a folder whose copy the second run finds standing
// whole and writes nothing into either.
TEST_F(WindowlessEarlierHour, AnExportKilledOverACutCopyLeavesNothingOnceRunAgain)
{
    const Recording first{2, 0, eleven, kPictures};
    const Recording next{2, 0, eleven + 3'600'000, kPictures};
    const auto hourOf = [](const Recording& recording) {
        return "vol0/VIDEO/" + testsupport::LocalHourFolder(recording.beginMs);
    };
    const auto indexOf = [](const Recording& recording) {
        return "vol0/VIDEO/INDEX/" + testsupport::LocalIndexName(recording.beginMs) + ".idx";
    };
    const struct {
        const char* name;
        std::string held;                   // the exclusive create the drive holds at its close
        bool twoHours;                      // the export takes `next` too
        bool copyPlaced;                    // the copy has replaced the cut one when killed
        std::set<std::string> lockFolders;  // where lock files are left, below the destination
    } rows[] = {
        {"its copy written, not renamed in", "/0._02.", false, false, {hourOf(first)}},
        {"claiming the .volumes marker", "/out/.volumes$", false, true, {".", hourOf(first)}},
        {"claiming the .volumes marker, over two hours",
         "/out/.volumes$",
         true,
         true,
         {".", hourOf(first), hourOf(next)}},
        {"claiming the hour's day index",
         "/out/" + indexOf(first) + "$",
         false,
         true,
         {"vol0/VIDEO", "vol0/VIDEO/INDEX"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        gavex_test::FuseFolder drive("windowless-killed-export",
                                     {.log = true, .holdUntil = "go", .holdCreate = row.held});
        if (!drive.mounted())
            GTEST_SKIP() << drive.whyNot();
        const std::string folder = dir / ("killed" + std::to_string(run++));
        fs::create_directories(folder);
        const std::vector<Recording> recordings =
            row.twoHours ? std::vector<Recording>{first, next} : std::vector<Recording>{first};
        RecorderArchive(folder + "/a", recordings);
        const std::vector<uint8_t> whole = gavex_test::ReadFileBytes(folder + "/a/" + hourOf(first) + "/0._02");
        // The copy of the volume broke off in its first file.
        const std::string out = drive.backing() + "/out";
        testsupport::WriteFileBytes(out + "/" + hourOf(first) + "/0._02",
                                    std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
        const std::string arguments =
            Camera2Export(folder + "/a/vol0", drive / "out", first.beginMs, recordings.back().EndMs() - kStepMs);

        // A shell starts the program, as RunPlayer's does (the program looks
        // at its parent's file for a portable player's video), and tells its
        // process id; what the shell says of the kill goes to a file too.
        const std::string log = folder + "/killed.txt", pidFile = folder + "/pid.txt";
        const pid_t shell =
            gavex_test::StartProgram({"sh", "-c",
                                      "exec 2>'" + folder + "/shell.txt'; '" GAVEX_PLAYER_PROGRAM "' " + arguments +
                                          " > '" + log + "' 2>&1 & echo $! > '" + pidFile + "'; wait $!"});
        ASSERT_GT(shell, 0);
        const auto held = [&drive] {
            for (const std::string& call : drive.Calls())
                if (call.rfind("held ", 0) == 0)
                    return call;
            return std::string();
        };
        // Until the drive holds the step, or the program has ended; a
        // deadline only against a hung run.
        bool ended = false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (held().empty() && std::chrono::steady_clock::now() < deadline &&
               !(ended = ::waitpid(shell, &status, WNOHANG) == shell))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string call = held();
        if (!ended) {
            const pid_t pid = static_cast<pid_t>(std::atol(gavex_test::ReadFileString(pidFile).c_str()));
            std::error_code error;
            EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error),
                      fs::canonical(GAVEX_PLAYER_PROGRAM));
            if (pid > 0)
                ::kill(pid, SIGKILL);
            // The killed program waits for the close the drive holds.
            gavex_test::WriteFileString(drive.backing() + "/go", "");
            EXPECT_EQ(gavex_test::WaitProgram(shell), 128 + SIGKILL);
        }
        ASSERT_FALSE(call.empty()) << "the drive held no step\n" << gavex_test::ReadFileString(log);
        const std::string path = row.held.back() == '$' ? row.held.substr(0, row.held.size() - 1) : row.held;
        EXPECT_NE(call.find(path), std::string::npos) << call;
        EXPECT_EQ(gavex_test::ReadFileBytes(out + "/" + hourOf(first) + "/0._02") == whole, row.copyPlaced);
        EXPECT_EQ(LockFileFolders(out), row.lockFolders) << gavex_test::Listed(gavex_test::FilesBelow(out));

        const std::string again = folder + "/again.txt";
        EXPECT_EQ(RunPlayer(arguments, again), 0) << gavex_test::ReadFileString(again);
        for (const Recording& recording : recordings) {
            SCOPED_TRACE(hourOf(recording));
            const std::string copies = out + "/" + hourOf(recording);
            EXPECT_EQ(gavex_test::FolderNames(copies), std::vector<std::string>{"0._02"});
            EXPECT_TRUE(gavex_test::ReadFileBytes(copies + "/0._02") ==
                        gavex_test::ReadFileBytes(folder + "/a/" + hourOf(recording) + "/0._02"))
                << "the copy does not hold the recording";
            EXPECT_EQ(testsupport::ReadIdxRecords(out + "/" + indexOf(recording)),
                      (std::vector<testsupport::IndexRecord>{{2, 0, recording.beginMs}}));
        }
        const std::vector<std::string> left = ExportingBelow(out);
        EXPECT_TRUE(left.empty()) << gavex_test::Listed(left);
    }
}

// An export into an hour folder that holds recordings but lost its index
// (the fast index may still name the hour) writes the hour's index whole:
// the folder's own files with the copied one. Every file of the hour is
// shown afterwards, at every opening.
TEST_F(WindowlessEarlierHour, AnExportIntoAnHourWhoseIndexIsMissingListsTheHoursOwnFilesToo)
{
    const Recording first{1, 0x10, tenToEleven, 50};
    const Recording inHour{2, 0, eleven, 50};
    const Recording later{3, 0, eleven + 3'600'000, 50};
    const Recording exported{2, 1, eleven + 20'000, 50};
    for (const bool fastIndex : {true, false}) {
        SCOPED_TRACE(fastIndex ? "with a fast index" : "without a fast index");
        const std::string folder = dir / ("missing-export" + std::to_string(run++));
        const std::string source = folder + "/archive";
        testsupport::ArchiveTree tree(source);
        for (const Recording& recording : {first, inHour, later})
            AddRecording(tree, numbered, recording);
        tree.WriteIndexes();
        if (fastIndex) {
            ASSERT_TRUE(OpenSource(source));
        }
        const std::string index = tree.IndexFolder() + "/" + testsupport::LocalIndexName(eleven) + ".idx";
        ASSERT_TRUE(fs::remove(index));

        // Its source: another copy whose volume folder bears the same name.
        const std::string other = dir / ("other" + std::to_string(run++) + "/archive");
        testsupport::ArchiveTree otherTree(other);
        AddRecording(otherTree, numbered, exported);
        otherTree.WriteIndexes();
        ASSERT_TRUE(ExportRecording(other, folder, exported, folder));

        std::vector<testsupport::IndexRecord> listed = testsupport::ReadIdxRecords(index);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<testsupport::IndexRecord>{{2, 0, inHour.beginMs}, {2, 1, exported.beginMs}}));
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            ExpectSaveFindsEveryRecording({"11:00:02", {first, inHour}, eleven, false, false}, source, folder,
                                          eleven + 2000);
            ExpectSaveFindsEveryRecording({"11:00:25", {exported}, eleven, false, false}, source, folder,
                                          exported.beginMs + 5000);
            ExpectSaveFindsEveryRecording({"12:00:05", {later}, eleven, false, false}, source, folder,
                                          later.beginMs + 5000);
        }
    }
}

// An hour's index damaged as a recorder's archive may show it, or missing
// where a fast index lists the hour: every run shows the hour's recordings,
// the first as the later ones. A save 2 s into 11:00 shows camera 1's file
// begun in the hour before and camera 2's of the hour, an export over every
// hour copies all three cameras, and the save after it shows both again.
TEST_F(WindowlessEarlierHour, ADamagedIndexHidesNoHourFromTheRunsAfterIt)
{
    const Recording first{1, 0x10, tenToEleven, 50};
    const Recording inHour{2, 0x20, eleven, 45};
    const Recording later{3, 0x30, eleven + 3600000, 45};
    const Case saved{"cameras 1 and 2 at 11:00:02", {first, inHour}, eleven, false, false};
    const Case everyHour{"every camera", {first, inHour, later}, eleven, false, false};
    const std::string indexName = testsupport::LocalIndexName(eleven) + ".idx";
    enum class Damage { zeroBytes, garbage, allA5, headerCut, recordCut, garbageAfterHeader, unknownVersion,
                        firstRecordCut, versionAlone, missing };
    const struct {
        const char* name;
        Damage damage;
        bool fastIndex;  // an opening before the damage wrote one
    } cases[] = {
        {"zero bytes", Damage::zeroBytes, false},
        {"a few garbage bytes", Damage::garbage, false},
        {"64 bytes of 0xA5", Damage::allA5, false},
        {"header cut short", Damage::headerCut, false},
        {"record cut short", Damage::recordCut, false},
        {"garbage after the header", Damage::garbageAfterHeader, false},
        {"unknown version", Damage::unknownVersion, false},
        {"valid header, first record cut short", Damage::firstRecordCut, false},
        {"version word alone", Damage::versionAlone, false},
        {"missing under a fast index", Damage::missing, true},
        {"64 bytes of 0xA5 under a fast index", Damage::allA5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / ("damaged" + std::to_string(run++));
        const std::string source = folder + "/archive";
        testsupport::ArchiveTree tree(source);
        for (const Recording& recording : everyHour.recordings)
            AddRecording(tree, numbered, recording);
        tree.WriteIndexes();
        if (c.fastIndex) {
            ASSERT_TRUE(OpenSource(source));
            ASSERT_TRUE(fs::exists(tree.IndexFolder() + "/fastIndex.index"));
        }
        const std::string index = tree.IndexFolder() + "/" + indexName;
        const std::vector<uint8_t> whole = gavex_test::ReadFileBytes(index);
        ASSERT_EQ(whole.size(), 29u) << "one record of camera 2";
        std::vector<uint8_t> bytes;
        switch (c.damage) {
        case Damage::zeroBytes:
        case Damage::missing:
            break;
        case Damage::garbage:
            bytes = {0x5A, 0x17, 0x90};
            break;
        case Damage::allA5:
            bytes.assign(64, 0xA5);
            break;
        case Damage::headerCut:
            bytes.assign(whole.begin(), whole.begin() + 2);
            break;
        case Damage::recordCut:
            bytes.assign(whole.begin(), whole.end() - 2);
            break;
        case Damage::garbageAfterHeader:
            bytes.assign(whole.begin(), whole.begin() + 4);
            bytes.insert(bytes.end(), 40, 0xA5);
            break;
        case Damage::unknownVersion:
            bytes = whole;
            bytes[0] = 0x02;  // 0xAB02
            break;
        case Damage::firstRecordCut:
            bytes.assign(whole.begin(), whole.begin() + 14);
            break;
        case Damage::versionAlone:
            bytes.assign(whole.begin(), whole.begin() + 4);
            break;
        }
        if (c.damage == Damage::missing)
            fs::remove(index);
        else
            testsupport::WriteBytes(index, bytes);

        ExpectSaveFindsEveryRecording(saved, source, folder, eleven + 2000);
        ExpectExportFindsEveryRecording(everyHour, source, folder, tenToEleven, later.EndMs());
        ExpectSaveFindsEveryRecording(saved, source, folder, eleven + 2000);
    }
}

// Every file and folder from `root` down given to owner:group, with these
// modes.
void GiveTree(const std::string& root, uid_t owner, gid_t group, fs::perms folders, fs::perms files)
{
    const auto give = [&](const fs::path& path) {
        ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
        fs::permissions(path, fs::is_directory(path) ? folders : files);
    };
    give(root);
    for (const auto& item : fs::recursive_directory_iterator(root))
        give(item.path());
}

// The recorder's entry of a recording, as it appends it to its hour's index
// once the file is closed.
IndexEntry RecorderEntry(const Recording& recording)
{
    IndexEntry entry;
    entry.cameraId = recording.camera;
    entry.entry.fileId = recording.fileId;
    entry.entry.begin = static_cast<uint64_t>(recording.beginMs);
    entry.entry.end = static_cast<uint64_t>(recording.EndMs() - kStepMs);
    return entry;
}

// The recorder's append of `entry` to the index at `indexPath`, made by a
// process of its own running as owner:group alone; whether it appended.
bool AppendAsRecorder(FileSystem& recorder, const std::string& indexPath, const IndexEntry& entry, uid_t owner,
                      gid_t group)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool appended = ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 &&
                              ::setresuid(owner, owner, owner) == 0 && recorder.AppendIndexEntry(indexPath, entry);
        ::_exit(appended ? 0 : 1);
    }
    return pid > 0 && gavex_test::WaitProgram(pid) == 0;
}

// A recorder running as a user of its own appends each closed file's entry
// to its hour's index, where one stands. The fast index lists an hour whose
// index is missing: the opening that reads the hour from its files writes
// the index only as the recorder's, with the owner, group and mode of the
// index beside it. Run as root it gives it them; run as a viewer in the
// recorder's group, who may not, it writes nothing. Either way the
// recorder's next file of the hour is found: its entry lands in the index
// root wrote, or, refused while the index is missing, the hour is read from
// its files, and a frame saved in the file shows its picture.
TEST_F(WindowlessEarlierHour, AMissingIndexIsWrittenOnlyAsOneTheRecorderAppendsTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the recorder's files can be given to its user only by root";
    const std::string asViewer = "setpriv --reuid=2000 --regid=1235 --clear-groups";
    if (!gavex_test::RunProgram({"setpriv", "--reuid=2000", "--regid=1235", "--clear-groups", "true"}))
        GTEST_SKIP() << "setpriv (util-linux) is missing or cannot run a program as another user";
    constexpr uid_t kRecorder = 1234;
    constexpr gid_t kRecorders = 1235;
    const Recording before{1, 0x10, tenToEleven, 50};
    const Recording inHour{2, 0x20, eleven, 45};
    const Recording next{2, 0x21, eleven + 60000, 45};
    const fs::perms groupWrites = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                  fs::perms::others_exec;
    const fs::perms folderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    const fs::perms fileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read;
    const fs::perms groupFileMode = fileMode | fs::perms::group_write;
    const struct {
        const char* name;
        std::string runner;  // starts the first opening; root runs it when empty
        fs::perms folders;   // the recorder's tree
        fs::perms files;
        bool written;  // the first opening writes the index
    } cases[] = {
        {"run as root", "", folderMode, fileMode, true},
        {"run as a viewer in the recorder's group", asViewer, groupWrites, groupFileMode, false},
    };
    FileSystem recorder;
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / ("owned" + std::to_string(run++));
        const std::string source = folder + "/archive";
        testsupport::ArchiveTree tree(source);
        const std::string index = ArchiveWithoutHourIndex(tree, source, {before, inHour}, eleven);
        ASSERT_FALSE(index.empty());
        GiveTree(tree.Root(), kRecorder, kRecorders, c.folders, c.files);
        // The viewer saves its frames here.
        fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);

        const std::string log = folder + "/log.txt";
        EXPECT_EQ(RunPlayer("--source '" + source + "' --destination '" + folder + "/first' --time '" +
                                TimeArgument(eleven + 2000) + "'",
                            log, c.runner),
                  0)
            << gavex_test::ReadFileString(log);
        struct stat written {};
        EXPECT_EQ(::stat(index.c_str(), &written) == 0, c.written);
        if (c.written) {
            EXPECT_EQ(written.st_uid, kRecorder);
            EXPECT_EQ(written.st_gid, kRecorders);
            EXPECT_EQ(written.st_mode & 07777, static_cast<mode_t>(c.files));
        }

        WriteRecordingFile(tree, numbered, next);
        GiveTree(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(next.beginMs), kRecorder, kRecorders,
                 c.folders, c.files);
        EXPECT_EQ(AppendAsRecorder(recorder, index, RecorderEntry(next), kRecorder, kRecorders), c.written);
        const Case saved{"camera 2's next file", {next}, eleven, false, false};
        ExpectSaveFindsEveryRecording(saved, source, folder, next.beginMs + 5000);
    }
}

// A file still being written (a copy in progress: its first pictures, no
// trailer yet) in an hour whose index is missing, where the fast index
// lists the hour: no opening gives it the end it has then in a written
// index. Once the file is whole and the recorder has tried to append its
// entry, an export of a window inside it copies its pictures, and so does
// every export after it.
TEST_F(WindowlessEarlierHour, AFileStillBeingWrittenGetsNoStaleEndInAMissingIndex)
{
    const int64_t ten = eleven - 3600000;
    const Recording first{1, 0x10, ten, 45};
    const Recording growing{1, 0x11, ten + 5 * 60000, kPictures};
    const std::string folder = dir / "growing";
    const std::string source = folder + "/archive";
    testsupport::ArchiveTree tree(source);
    const std::string index = ArchiveWithoutHourIndex(tree, source, {first}, ten);
    ASSERT_FALSE(index.empty());
    WriteRecordingFile(tree, numbered, growing, 20);

    ExpectSaveFindsEveryRecording({"camera 1's first file", {first}, ten, false, false}, source, folder, ten + 2000);

    WriteRecordingFile(tree, numbered, growing);
    FileSystem recorder;
    recorder.AppendIndexEntry(index, RecorderEntry(growing));
    const Case whole{"camera 1's file once whole", {growing}, ten, false, false};
    for (int runs = 1; runs <= 2; ++runs) {
        SCOPED_TRACE("run " + std::to_string(runs));
        ExpectExportFindsEveryRecording(whole, source, folder, growing.beginMs + 2000, growing.beginMs + 6000);
    }
}

// A recorder that finishes a file while an opening writes the hour's
// missing index, after its listing and before the rename, has its append
// refused: the index is not there yet. The test drive holds the index's
// write until the file is placed (or, begun before the listing, made whole)
// and the append refused. The file is in the index then, and a frame saved
// in it shows its picture.
TEST_F(WindowlessEarlierHour, AFileFinishedWhileAMissingIndexIsWrittenIsInIt)
{
    const std::string indexName = testsupport::LocalIndexName(eleven) + ".idx";
    const Recording inHour{2, 0x20, eleven, 45};
    const Recording finished{2, 0x21, eleven + 60000, 45};
    const struct {
        const char* name;
        bool begunBeforeTheListing;  // its first pictures, no trailer yet
    } cases[] = {{"a file placed meanwhile", false}, {"a file begun before the listing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gavex_test::FuseFolder drive("windowless-finished-meanwhile" + std::to_string(run++),
                                     {.holdMatch = indexName + ".tmp", .holdUntil = "written"});
        if (!drive.mounted())
            GTEST_SKIP() << drive.whyNot();
        const std::string folder = dir / ("finished-meanwhile" + std::to_string(run++));
        fs::create_directories(folder);
        testsupport::ArchiveTree tree(drive.backing() + "/archive");
        AddRecording(tree, numbered, inHour);
        tree.WriteIndexes();
        const std::string source = drive / "archive";
        ASSERT_TRUE(OpenSource(source));
        const std::string index = source + "/VIDEO/INDEX/" + indexName;
        ASSERT_TRUE(fs::remove(index));
        if (c.begunBeforeTheListing)
            WriteRecordingFile(tree, numbered, finished, 20);

        int opened = -1;
        const std::string log = folder + "/opening.txt";
        std::thread opening([&] {
            opened = RunPlayer("--source '" + source + "' --destination '" + folder + "/first' --time '" +
                                   TimeArgument(eleven + 2000) + "'",
                               log);
        });
        const auto writing = [&tree, &indexName] {
            for (const auto& item : fs::directory_iterator(tree.IndexFolder()))
                if (item.path().filename().string().rfind(indexName + ".tmp", 0) == 0)
                    return true;
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!writing() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const bool held = writing();
        WriteRecordingFile(tree, numbered, finished);
        FileSystem recorder;
        const bool appended = recorder.AppendIndexEntry(index, RecorderEntry(finished));
        testsupport::WriteFileBytes(drive.backing() + "/written", {});
        opening.join();
        ASSERT_TRUE(held) << gavex_test::ReadFileString(log);
        EXPECT_FALSE(appended);
        EXPECT_EQ(opened, 0) << gavex_test::ReadFileString(log);

        const std::vector<testsupport::IndexRecord> indexed{{2, 0x20, inHour.beginMs}, {2, 0x21, finished.beginMs}};
        EXPECT_EQ(testsupport::ReadIdxRecords(index), indexed);
        ExpectSaveFindsEveryRecording({"camera 2's finished file", {finished}, eleven, false, false}, source, folder,
                                      finished.beginMs + 5000);
    }
}

// A recorder killed mid-file leaves a file that never gets its trailer, and
// a link named like a recording may point nowhere. The fast index lists an
// hour whose index is missing and which holds such a name beside camera 2's
// whole file: the first opening writes the index with the whole file, so
// that once an export of another hour into the folder has removed the fast
// index, a save 5 s into the hour still shows camera 1's file begun before
// it and camera 2's, at every opening.
TEST_F(WindowlessEarlierHour, ANameThatIsNoWholeFileKeepsNoOtherOutOfAMissingIndex)
{
    const Recording first{1, 0x10, eleven - 2000, 50};
    const Recording inHour{2, 0, eleven, 50};
    const Recording cut{2, 1, eleven + 30000, 20};
    const Recording exported{3, 0, eleven + 3'600'000, 45};
    const Case saved{"cameras 1 and 2 at 11:00:05", {first, inHour}, eleven, false, false};
    const struct {
        const char* name;
        bool danglingLink;  // else the recording cut without its trailer
    } cases[] = {{"a file cut without its trailer", false}, {"a dangling link named like a recording", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / ("never-finished" + std::to_string(run++));
        const std::string source = folder + "/archive";
        testsupport::ArchiveTree tree(source);
        const std::string index = ArchiveWithoutHourIndex(tree, source, {first, inHour}, eleven);
        ASSERT_FALSE(index.empty());
        if (c.danglingLink)
            fs::create_symlink(folder + "/gone", RecordingFilePath(tree, cut));
        else
            WriteRecordingFile(tree, numbered, cut, cut.count);

        ExpectSaveFindsEveryRecording(saved, source, folder, eleven + 5000);
        EXPECT_EQ(testsupport::ReadIdxRecords(index),
                  (std::vector<testsupport::IndexRecord>{{inHour.camera, inHour.fileId, inHour.beginMs}}));

        const std::string other = dir / ("other" + std::to_string(run++) + "/archive");
        testsupport::ArchiveTree otherTree(other);
        AddRecording(otherTree, numbered, exported);
        otherTree.WriteIndexes();
        ASSERT_TRUE(ExportRecording(other, folder, exported, folder));
        ASSERT_FALSE(fs::exists(tree.IndexFolder() + "/fastIndex.index"));
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            ExpectSaveFindsEveryRecording(saved, source, folder, eleven + 5000);
        }
    }
}

// An export into an hour whose index is missing, while a file of that hour
// is still being written there, writes the hour's index without that file.
// Once the file is whole and its recorder has appended its entry, a save
// inside it shows its picture and an export of the minute around it copies
// its pictures, at every opening.
TEST_F(WindowlessEarlierHour, AnExportLeavesAFileStillBeingWrittenToItsRecordersEntry)
{
    const int64_t ten = eleven - 3'600'000;
    const Recording first{1, 0x10, ten, 45};
    const Recording growing{1, 0x11, ten + 7 * 60000 + 25000, kPictures};
    const Recording exported{2, 0, ten + 20000, 50};
    const std::string folder = dir / "growing-export";
    const std::string source = folder + "/archive";
    testsupport::ArchiveTree tree(source);
    const std::string index = ArchiveWithoutHourIndex(tree, source, {first}, ten);
    ASSERT_FALSE(index.empty());
    WriteRecordingFile(tree, numbered, growing, 20);

    const std::string other = dir / "growing-export-source/archive";
    testsupport::ArchiveTree otherTree(other);
    AddRecording(otherTree, numbered, exported);
    otherTree.WriteIndexes();
    ASSERT_TRUE(ExportRecording(other, folder, exported, folder));
    std::vector<testsupport::IndexRecord> listed = testsupport::ReadIdxRecords(index);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<testsupport::IndexRecord>{{1, 0x10, first.beginMs}, {2, 0, exported.beginMs}}));

    WriteRecordingFile(tree, numbered, growing);
    FileSystem recorder;
    EXPECT_TRUE(recorder.AppendIndexEntry(index, RecorderEntry(growing)));
    const Case whole{"camera 1's file once whole", {growing}, ten, false, false};
    const int64_t minute = ten + 7 * 60000;
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        ExpectSaveFindsEveryRecording(whole, source, folder, growing.beginMs + 5000);
        ExpectExportFindsEveryRecording(whole, source, folder, minute, minute + 60000);
    }
}

// India's zone (+5:30 all year): the hour that holds 00:10 local began at
// 23:30 the day before. Fixed here, whatever zone the run gives.
class WindowlessAfterMidnight : public WindowlessEarlierHour {
protected:
    testsupport::ScopedZone zone{"Asia/Kolkata"};
};

// A recording begun just after local midnight is found on its own day: saved
// at its first instant and later, and exported; the same file at 00:40 as
// well. In winter and in summer, with and without a fast index.
TEST_F(WindowlessAfterMidnight, FindsTheRecordingJustAfterMidnightInAHalfHourZone)
{
    const struct {
        int month;
        int minute;
        bool fastIndex;
    } cases[] = {
        {1, 10, false},
        {7, 10, true},
        {1, 40, true},
        {7, 40, false},
    };
    for (const auto& r : cases) {
        const int64_t begin = testsupport::LocalUnixMs(2024, r.month, 15, 0, r.minute);
        const Case c{"camera 1 from " + TimeArgument(begin) + (r.fastIndex ? ", fast index" : ""),
                     {{1, 0x10, begin, kPictures}},
                     begin,
                     r.fastIndex,
                     true};
        SCOPED_TRACE(c.name);
        const std::string folder = dir / ("run" + std::to_string(run++));
        const std::string source = MakeArchive(c, folder);
        ASSERT_FALSE(source.empty());
        for (const int64_t at : {begin, begin + 1000, begin + 5000})
            ExpectSaveFindsEveryRecording(c, source, folder, at);
        ExpectExportFindsEveryRecording(c, source, folder, begin, begin + 4000);
    }
}

// Berlin, camera 1 recording from 02:10:00 summer time on the day the clocks
// go back: --time, --from and --to in the repeated hour name its first
// occurrence, as the archive's own names do, whichever half of the year the
// program runs in (the zone cases run this on a summer and on a winter day
// too). The save shows the picture of 02:10:05, the export those of its
// window.
TEST_F(WindowlessEarlierHour, ATimeInTheRepeatedAutumnHourIsItsFirstOccurrence)
{
    ASSERT_TRUE(testsupport::ClockShowsTheFakedDay());
    testsupport::ScopedZone berlin("Europe/Berlin");
    const int64_t tenPastTwoSummerTime = 1'729'987'800'000;  // 2024-10-27 00:10:00 UTC
    const Case c{"camera 1 from 02:10:00 summer time", {{1, 0x10, tenPastTwoSummerTime, 50}},
                 tenPastTwoSummerTime + 3000, false, true};
    ASSERT_EQ(TimeArgument(c.laterHour + 2000), "2024-10-27 02:10:05.000");
    ExpectBothRunsFindEveryRecording(c);
}

// Zones whose clocks skip time at the spring change; each test fixes its own,
// whatever zone the run gives.
class WindowlessSkippedTime : public WindowlessEarlierHour {
protected:
    // Builds an archive of `recordings` and runs a frame save at `at` and an
    // export of [from, to], which are to find `found` alone, with and without
    // a fast index.
    void ExpectRunsFindOnly(const std::vector<Recording>& recordings, const Recording& found, int64_t at,
                            int64_t from, int64_t to)
    {
        for (const bool fastIndex : {false, true}) {
            const Case archive{"recordings", recordings, found.beginMs, fastIndex, true};
            const Case wanted{"camera 1 from " + TimeArgument(found.beginMs) + (fastIndex ? ", fast index" : ""),
                              {found},
                              found.beginMs,
                              fastIndex,
                              true};
            SCOPED_TRACE(wanted.name);
            const std::string folder = dir / ("run" + std::to_string(run++));
            const std::string source = MakeArchive(archive, folder);
            ASSERT_FALSE(source.empty());
            ExpectSaveFindsEveryRecording(wanted, source, folder, at);
            ExpectExportFindsEveryRecording(wanted, source, folder, from, to);
        }
    }
};

// Lord Howe Island skips 02:00 to 02:30 on 6 October 2024, so the hour folder
// "06-10-24 02" holds what was recorded from 02:30 on. Files at 01:50 and
// 02:40, numbered alike in their folders: a save in the 02:40 file shows its
// picture, and an export of 02:39 to 02:41 copies that file alone.
TEST_F(WindowlessSkippedTime, AnHourFolderBegunInTheSkippedTimeHoldsItsOwnFiles)
{
    testsupport::ScopedZone inZone("Australia/Lord_Howe");
    const Recording early{1, 0x10, testsupport::LocalUnixMs(2024, 10, 6, 1, 50), kPictures};
    const Recording late{1, 0x10, testsupport::LocalUnixMs(2024, 10, 6, 2, 40), kPictures};
    ExpectRunsFindOnly({early, late}, late, late.beginMs + 2000, late.beginMs - 60000, late.beginMs + 60000);
}

// Santiago skips midnight on 8 September 2024 (00:00 to 01:00): 7 September
// keeps its last hour. A camera that records at noon and at 23:30 of the 7th
// and nothing on the 8th: a save at 23:30:00.400 shows the 23:30 recording's
// picture, and an export of its first seconds copies it.
TEST_F(WindowlessSkippedTime, TheLastHourBeforeASkippedMidnightIsItsDays)
{
    testsupport::ScopedZone inZone("America/Santiago");
    const Recording noon{1, 0x10, testsupport::LocalUnixMs(2024, 9, 7, 12, 0), kPictures};
    const Recording late{1, 0x11, testsupport::LocalUnixMs(2024, 9, 7, 23, 30), kPictures};
    ExpectRunsFindOnly({noon, late}, late, late.beginMs + 400, late.beginMs, late.beginMs + 4000);
}

// One windowless run with typed local times over camera 1's files (of
// kPictures each, numbered alike): a frame save at `time`, whose frame shows
// the picture of file found[0] due at the instant `at`; or an export of
// [from, to], whose copy holds exactly the files `found`, each whole.
struct TypedRun {
    const char* name;
    const char* time;
    const char* from;
    const char* to;
    std::vector<size_t> found;
    int64_t at = 0;
};

struct TypedCase {
    const char* zone;
    std::vector<int64_t> begins;  // camera 1's files
    std::vector<TypedRun> runs;
};

class WindowlessTypedSkippedTime : public WindowlessEarlierHour {
protected:
    void ExpectRunFinds(const std::string& source, const std::string& folder, const std::vector<Recording>& files,
                        const TypedRun& r);
};

void WindowlessTypedSkippedTime::ExpectRunFinds(const std::string& source, const std::string& folder,
                                                const std::vector<Recording>& files, const TypedRun& r)
{
    SCOPED_TRACE(r.name);
    const std::string log = folder + "/log.txt";
    if (r.time != nullptr) {
        const std::string shots = folder + "/shots";
        fs::remove_all(shots);
        const int saved = RunPlayer(
            "--source '" + source + "' --destination '" + shots + "' --time '" + r.time + "'", log);
        EXPECT_EQ(saved, 0) << gavex_test::ReadFileString(log);
        const std::string shot = shots + "/" + ShotName(r.at, 1);
        EXPECT_EQ(fs::exists(shots) ? gavex_test::FolderNames(shots) : std::vector<std::string>{},
                  std::vector<std::string>{ShotName(r.at, 1)});
        if (fs::exists(shot)) {
            EXPECT_EQ(SavedPictureNumber(shot), files[r.found.at(0)].DueAt(r.at));
        }
        return;
    }
    const std::string copy = folder + "/copy";
    fs::remove_all(copy);
    const int exported = RunPlayer("--source '" + source + "' --channels '1' --destination '" + copy + "' --from '" +
                                       r.from + "' --to '" + r.to + "'",
                                   log);
    ASSERT_EQ(exported, 0) << gavex_test::ReadFileString(log);
    const auto opened = OpenSource(copy);
    ASSERT_TRUE(opened) << copy;
    // Each picture of the copy is its file's picture of its time; the files
    // it comes from are the ones wanted, each whole.
    const auto pictures = ChannelPictures(*opened, "1");
    std::vector<size_t> shown;
    for (size_t i = 0; i < files.size(); ++i) {
        int count = 0;
        for (const auto& [ms, number] : pictures) {
            if (ms < files[i].beginMs || ms >= files[i].EndMs())
                continue;
            ++count;
            EXPECT_EQ(number, files[i].DueAt(ms)) << TimeArgument(ms) << Described(pictures);
        }
        if (count > 0) {
            shown.push_back(i);
            EXPECT_EQ(count, files[i].count) << "file " << i << Described(pictures);
        }
    }
    EXPECT_EQ(shown, r.found) << Described(pictures);
}

// Santiago skips 00:00 to 01:00 on 8 September 2024, Berlin 02:00 to 03:00 on
// 31 March 2024. Typed in skipped time, --time, --from and --to name the
// change instant: the day's 00:00 ends the eve's last hour and begins the
// day; a window that ends in the gap ends at the change, one that begins
// there begins at it; a save there shows the picture due at the change. The
// zone cases run this on a summer and on a winter day too.
TEST_F(WindowlessTypedSkippedTime, ATypedTimeTheClockSkippedIsTheChangeInstant)
{
    ASSERT_TRUE(testsupport::ClockShowsTheFakedDay());
    const TypedCase cases[] = {
        {"America/Santiago",
         {1'725'767'400'000, 1'725'768'000'000},  // 7 Sep 23:50 (-04), 8 Sep 01:00 (-03)
         {
             {"the eve's last hour", nullptr, "2024-09-07 23:00:00", "2024-09-08 00:00:00", {0}},
             {"the day from its 00:00", nullptr, "2024-09-08 00:00:00", "2024-09-08 01:05:00", {1}},
             {"a save at the day's 00:00", "2024-09-08 00:00:00.000", nullptr, nullptr, {1}, 1'725'768'000'000},
         }},
        {"Europe/Berlin",
         {1'711'846'200'000, 1'711'846'800'000},  // 01:50 winter time, 03:00 summer time
         {
             {"a window ending in the gap", nullptr, "2024-03-31 01:45:00", "2024-03-31 02:30:00", {0}},
             {"a window begun in the gap", nullptr, "2024-03-31 02:30:00", "2024-03-31 03:05:00", {1}},
             {"a save in the gap", "2024-03-31 02:30:00.000", nullptr, nullptr, {1}, 1'711'846'800'000},
         }},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.zone);
        testsupport::ScopedZone inZone(c.zone);
        std::vector<Recording> files;
        for (const auto begin : c.begins)
            files.push_back({1, 0x10, begin, kPictures});
        const std::string folder = dir / ("run" + std::to_string(run++));
        const std::string source = folder + "/archive";
        testsupport::ArchiveTree tree(source);
        for (const Recording& file : files)
            AddRecording(tree, numbered, file);
        tree.WriteIndexes();
        Settings settings;
        settings.GetChannel(1);
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
        for (const TypedRun& r : c.runs)
            ExpectRunFinds(source, folder, files, r);
    }
}


// Two recorders' recordings of camera 2 that both begin at 11:00 meet in
// the folder exported into: this recorder's A (kPictures pictures, 200 ms
// apart) and another recorder's B, whose copy is damaged or whole. The
// player shows one recording of a camera for each begin, the first its
// index lists; every index the program writes lists first the file found
// whole and longest as the files stand, then the lower number.
struct BeginAlikeRow {
    enum class State { cut, unfinished, unfinishedWhenExported, headZeroed, unreadable, whole } state;
    const char* name;
    bool otherFirst;  // B reaches the folder first (0._02), else A does
    int first;        // B's pictures: the numbered ones from this one on,
    int count;        // this many,
    int64_t stepMs;   // this far apart
};

std::string BeginAlikeRowName(const ::testing::TestParamInfo<BeginAlikeRow>& info)
{
    return info.param.name;
}

// A row as a failure names it.
void PrintTo(const BeginAlikeRow& row, std::ostream* out)
{
    *out << row.name;
}

// B's end as its recorder lists it: before A's (9 s), with it (10 s), after
// it (11.25 s); or its last frame at 9.8 s as A's, listed after A's end; or
// B is A's own recording, exported by this recorder before.
constexpr BeginAlikeRow kBeginAlikeRows[] = {
    {BeginAlikeRow::State::cut, "CutEndingBeforeExportedFirst", true, 5, 45, kStepMs},
    {BeginAlikeRow::State::cut, "CutEndingWithExportedFirst", true, 5, 40, 250},
    {BeginAlikeRow::State::cut, "CutEndingAfterExportedFirst", true, 5, 45, 250},
    {BeginAlikeRow::State::cut, "CutEndingWithExportedSecond", false, 5, 40, 250},
    {BeginAlikeRow::State::cut, "CutEndingAfterExportedSecond", false, 5, 45, 250},
    {BeginAlikeRow::State::unfinished, "UnfinishedEndingBeforeExportedFirst", true, 5, 45, kStepMs},
    {BeginAlikeRow::State::unfinished, "UnfinishedEndingWithExportedFirst", true, 5, 40, 250},
    {BeginAlikeRow::State::unfinished, "UnfinishedEndingAfterExportedSecond", false, 5, 45, 250},
    {BeginAlikeRow::State::unfinishedWhenExported, "UnfinishedWhenExportedFirst", true, 5, 45, 250},
    {BeginAlikeRow::State::unfinishedWhenExported, "UnfinishedWhenExportedSecond", false, 5, 45, 250},
    {BeginAlikeRow::State::headZeroed, "HeadZeroedEndingBeforeExportedFirst", true, 5, 45, kStepMs},
    {BeginAlikeRow::State::headZeroed, "HeadZeroedEndingAfterExportedFirst", true, 5, 45, 250},
    {BeginAlikeRow::State::headZeroed, "HeadZeroedEndingBeforeExportedSecond", false, 5, 45, kStepMs},
    {BeginAlikeRow::State::headZeroed, "HeadZeroedEndingAfterExportedSecond", false, 5, 45, 250},
    {BeginAlikeRow::State::unreadable, "UnreadableEndingWithExportedFirst", true, 5, 40, 250},
    {BeginAlikeRow::State::unreadable, "UnreadableEndingAfterExportedSecond", false, 5, 45, 250},
    {BeginAlikeRow::State::unreadable, "UnreadableOwnEarlierCopy", true, 0, kPictures, kStepMs},
    {BeginAlikeRow::State::whole, "WholeEndingBeforeExportedFirst", true, 5, 45, kStepMs},
    {BeginAlikeRow::State::whole, "WholeEndingAfterExportedFirst", true, 5, 45, 250},
    {BeginAlikeRow::State::whole, "WholeEndingAfterExportedSecond", false, 5, 45, 250},
    {BeginAlikeRow::State::whole, "WholeAsLongExportedFirst", true, 5, 36, 280},
    {BeginAlikeRow::State::whole, "WholeAsLongExportedSecond", false, 5, 36, 280},
};

class WindowlessBeginAlike : public WindowlessEarlierHour, public ::testing::WithParamInterface<BeginAlikeRow> {
protected:
    // B's frames as its recorder wrote them: all of them, or its first 9
    // with no trailer yet while it still writes the file.
    std::vector<uint8_t> OtherFile(const BeginAlikeRow& row, bool unfinished) const
    {
        std::vector<testsupport::ArchiveFrame> frames(numbered.begin() + row.first,
                                                      numbered.begin() + row.first + (unfinished ? 9 : row.count));
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i].unixMs = eleven + static_cast<int64_t>(i) * row.stepMs;
        testsupport::ArchiveFileOptions options;
        if (unfinished)
            options.index = testsupport::IndexForm::None;
        return testsupport::BuildArchiveFile(frames, options);
    }

    // B's archive below `folder`: its file 0._02 of 11:00, whole, or still
    // being written when it is exported (then in no index yet); the volume
    // folder.
    std::string OtherArchive(const BeginAlikeRow& row, const std::string& folder)
    {
        testsupport::ArchiveTree tree(folder + "/b/vol0");
        tree.Add({2, 0, eleven, eleven + row.count * row.stepMs});
        tree.WriteIndexes();
        const bool unfinished = row.state == BeginAlikeRow::State::unfinishedWhenExported;
        if (unfinished)
            fs::remove(tree.IndexFolder() + "/" + testsupport::LocalIndexName(eleven) + ".idx");
        testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(eleven) + "/0._02",
                                OtherFile(row, unfinished));
        Settings settings;
        settings.GetChannel(2);
        settings.Save(tree.ArchiveFolder() + "/Settings.xml");
        return tree.Root();
    }

    // B's copy brought into the row's state where it stands: cut to half;
    // holding what its recorder had written of the file when the copy was
    // taken, its first 9 frame records, though the recorder's index lists
    // the whole file; or its first 4096 bytes zeroed and its last change
    // three hours after its hour began, as a failing drive and a later look
    // at it may leave it.
    void Damage(const BeginAlikeRow& row, const std::string& copy)
    {
        std::vector<uint8_t> bytes = gavex_test::ReadFileBytes(copy);
        if (row.state == BeginAlikeRow::State::unfinished) {
            testsupport::WriteBytes(copy, OtherFile(row, true));
        } else if (row.state == BeginAlikeRow::State::cut) {
            bytes.resize(bytes.size() / 2);
            testsupport::WriteBytes(copy, bytes);
        } else if (row.state == BeginAlikeRow::State::headZeroed) {
            ASSERT_GT(bytes.size(), 4096u);
            std::fill(bytes.begin(), bytes.begin() + 4096, 0);
            testsupport::WriteBytes(copy, bytes);
            const time_t changed = static_cast<time_t>((eleven + 3 * 3'600'000 - 60'000) / 1000);
            const timespec times[2] = {{changed, 0}, {changed, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0) << copy;
        }
    }

    // A windowless frame save at `at` from `source` shows camera 2's picture
    // `number`.
    void ExpectSaveShows(const std::string& source, const std::string& folder, int64_t at, int number,
                         const std::string& runner)
    {
        SCOPED_TRACE("frame save at " + TimeArgument(at));
        const std::string shot = SaveFrames(source, folder, at, runner) + "/" + ShotName(at, 2);
        EXPECT_EQ(fs::exists(shot) ? SavedPictureNumber(shot) : -2, number)
            << gavex_test::ReadFileString(folder + "/log.txt");
    }
};

// In each row B's copy is damaged once it stands (cut to half, or its head
// zeroed), was taken while its recorder still wrote the file (under the
// whole file's entry, or exported so), cannot be read at all (a drive that
// fails every read of it), or is whole. Where A reaches
// the folder first, B follows, and A is exported once more after B's copy
// came into its state: the last export writes the day index from the files
// as they stand then. B's copy stays byte for byte under its name and A's
// copy holds A's bytes; the index lists both, A first unless B is whole and
// runs longer, or as long under the lower number. That recording is shown
// about 2 s and 9 s in at the first and the second opening, once the hour's
// index is lost (the opening writes it from the hour's files) and when the
// indexes are rebuilt.
TEST_P(WindowlessBeginAlike, TheWholeAndLongestRecordingIsShownAtEveryOpening)
{
    const BeginAlikeRow& row = GetParam();
    const Recording exported{2, 0, eleven, kPictures};
    const std::string hour = "/VIDEO/" + testsupport::LocalHourFolder(eleven);
    const std::string index = "/vol0/VIDEO/INDEX/" + testsupport::LocalIndexName(eleven) + ".idx";
    const std::string folder = dir / "begin-alike";
    const std::string a = RecorderArchive(folder + "/a", {exported});
    const bool own = row.first == 0 && row.count == kPictures && row.stepMs == kStepMs;
    const std::string b = own ? a : OtherArchive(row, folder);
    const uint32_t otherId = row.otherFirst ? 0 : 1, ownId = row.otherFirst ? 1 : 0;

    // B's copy fails every read on the drive of the last export and of the
    // openings; what comes before goes to the drive's folder directly.
    std::optional<gavex_test::FuseFolder> drive;
    std::string out = folder + "/out";
    std::string through = out;
    if (row.state == BeginAlikeRow::State::unreadable) {
        drive.emplace("windowless-begin-alike",
                      gavex_test::FuseFolderOptions{.failOn = "read",
                                                    .failErrno = EIO,
                                                    .failMatch = "/out/vol0" + hour + "/" +
                                                                 testsupport::ArchiveFileName(2, otherId) + "$"});
        if (!drive->mounted())
            GTEST_SKIP() << drive->whyNot();
        out = drive->backing() + "/out";
        through = *drive / "out";
    }
    const std::string copies = out + "/vol0" + hour;
    const std::string otherCopy = copies + "/" + testsupport::ArchiveFileName(2, otherId);
    if (row.otherFirst) {
        ASSERT_TRUE(ExportRecording(b, out, exported, folder));
        Damage(row, otherCopy);
    } else {
        ASSERT_TRUE(ExportRecording(a, out, exported, folder));
        ASSERT_TRUE(ExportRecording(b, out, exported, folder));
        Damage(row, otherCopy);
    }
    if (HasFatalFailure())
        return;
    const std::vector<uint8_t> standing = gavex_test::ReadFileBytes(otherCopy);
    ASSERT_FALSE(standing.empty());
    ASSERT_TRUE(ExportRecording(a, through, exported, folder));

    EXPECT_EQ(gavex_test::FolderNames(copies), (std::vector<std::string>{"0._02", "1._02"}));
    EXPECT_TRUE(gavex_test::ReadFileBytes(otherCopy) == standing) << "B's copy changed";
    EXPECT_TRUE(gavex_test::ReadFileBytes(copies + "/" + testsupport::ArchiveFileName(2, ownId)) ==
                gavex_test::ReadFileBytes(a + hour + "/0._02"))
        << "A's copy does not hold A's bytes";
    // The one shown: A, unless B is whole and its frames run longer, or as
    // long under the lower number.
    const int64_t otherRun = (row.count - 1) * row.stepMs, ownRun = (kPictures - 1) * kStepMs;
    const bool otherShown = row.state == BeginAlikeRow::State::whole &&
                            (otherRun > ownRun || (otherRun == ownRun && otherId < ownId));
    const uint32_t shownId = otherShown ? otherId : ownId;
    const std::vector<testsupport::IndexRecord> listed = testsupport::ReadIdxRecords(out + index);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (testsupport::IndexRecord{2, shownId, eleven}));
    EXPECT_EQ(listed[1], (testsupport::IndexRecord{2, 1 - shownId, eleven}));
    // Saves about 2 s and 9 s in, at instants of a picture of both.
    const int64_t both = std::lcm(kStepMs, row.stepMs);
    const int64_t saves[] = {eleven + (2000 + both - 1) / both * both, eleven + 9000 / both * both};
    const auto due = [&](int64_t at) {
        return otherShown ? row.first + static_cast<int>((at - eleven) / row.stepMs) : exported.DueAt(at);
    };

    AtEveryOpening(
        out + index, folder, {saves[0], saves[1]},
        [&](int64_t at, const std::string& runner) { ExpectSaveShows(through + "/vol0", folder, at, due(at), runner); },
        [&] {
            const std::vector<testsupport::IndexRecord> written = testsupport::ReadIdxRecords(out + index);
            ASSERT_FALSE(written.empty()) << "no index written from the hour's files";
            EXPECT_EQ(written[0], (testsupport::IndexRecord{2, shownId, eleven}));
        });
    EXPECT_TRUE(gavex_test::ReadFileBytes(otherCopy) == standing) << "B's copy changed";
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowlessBeginAlike, ::testing::ValuesIn(kBeginAlikeRows), BeginAlikeRowName);

}  // namespace
