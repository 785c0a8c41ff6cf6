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
#include <string>
#include <vector>

#include "FSImplementation/ChannelReader.h"
#include "FSImplementation/VindaraFileSystemFactory.h"
#include "archive/files/ArchiveSettings.h"
#include "media/Decoder.h"
#include "media/MediaSample.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/AutumnChange.h"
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
        // Every picture a key frame with the stream's parameter sets, so that
        // any file, and any picture of it, decodes on its own.
        const std::string stream = dir.path() + "/numbered.h264";
        ASSERT_TRUE(testsupport::MakeNumberedVideo(stream, count, 5,
                                                   {"-c:v", "libx264", "-preset", "ultrafast", "-g", "1",
                                                    "-x264-params", "aud=1:scenecut=0:bframes=0:repeat-headers=1",
                                                    "-bsf:v", "h264_mp4toannexb"},
                                                   320, 240, {"-f", "h264"}))
            << "ffmpeg made no numbered H.264 stream";
        numbered = testsupport::H264FramesOfStream(gavex_test::ReadFileBytes(stream), 0, 200);
        ASSERT_EQ(numbered.size(), static_cast<size_t>(count));
    }

    // The archive of camera 1's recording through the change, with its
    // settings, in a folder of its own; the source to name.
    std::string MakeArchive(const AutumnChange& change, bool storeBias, AutumnRecording& recording)
    {
        const std::string source = dir / ("run" + std::to_string(run++) + "/archive");
        testsupport::ArchiveTree tree(source);
        recording = testsupport::AddAutumnRecording(tree, 1, change, numbered, storeBias);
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

// The number drawn into a frame; kNoNumber when it does not decode.
int PictureNumberOf(const VideoFramePtr& frame)
{
    filters::Decoder decoder;
    render::ImageMediaSample sample(true);
    try {
        if (frame && decoder.Decode(frame.get(), &sample, false, {}))
            return testsupport::ReadPictureNumber(sample.Bytes().data(), sample.Pitch(), sample.Width(),
                                                  sample.Height());
    } catch (const std::exception&) {
    }
    return testsupport::kNoNumber;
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
                const std::string folder = fs::path(source).parent_path().string();
                const std::string shots = folder + "/shots";
                fs::remove_all(shots);
                const std::string log = folder + "/log.txt";
                const int saved = RunPlayer(
                    "--source '" + source + "' --destination '" + shots + "' --time '" + TimeArgument(at) + "'",
                    log);
                EXPECT_EQ(saved, 0) << gavex_test::ReadFileString(log);
                const std::string shot = shots + "/" + ShotName(at, 1);
                ASSERT_TRUE(fs::exists(shot)) << gavex_test::ReadFileString(log);
                EXPECT_EQ(SavedPictureNumber(shot), recording.NumberAt(at));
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
                EXPECT_EQ(PictureNumberOf(frame), recording.NumberAt(at));
            }
        }
    }
}

}  // namespace
