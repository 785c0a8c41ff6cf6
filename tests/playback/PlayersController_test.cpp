// The players controller over two scripted channels on simulated time: the
// audio player's clock runs on a tick counter that a driver thread moves to
// the earliest sleeper's wake time, so frames come exactly when due.

#include "playback/PlayersController.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <cmath>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "PlaybackTestSupport.h"
#include "archive/files/PlayInfo.h"
#include "base/PtimeConversion.h"
#include "media/TimeConversion.h"
#include "playback/SourcePin.h"
#include "playback/TimeSynchronizer.h"
#include "media/SourceConfiguration.h"
#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "render/BasicRenderer.h"
#include "render/Renderer.h"
#include "render/RendererPin.h"
#include "support/MediaFiles.h"
#include "support/RecordingDevice.h"
#include "support/TempDir.h"

using playbacktest::Application;
using playbacktest::ClockDriver;
using playbacktest::Eventually;
using playbacktest::SilentSink;
using playbacktest::ScriptedSource;
using playbacktest::SimTicks;

namespace {

// Base archive time, in ms, of the scripted channels; every expected time in these tests is kT0
// plus an offset.
constexpr int64_t kT0 = 1'700'000'000'000;
// Frame spacing in ms: one frame every 40 ms is 25 frames a second, so 50 frames span 50 * 40 =
// 2000 ms.
constexpr int64_t kStep = 40;

// Builds count frame times from start, one step apart; for example Times(3, kT0) gives kT0, kT0 +
// 40 and kT0 + 80. A count of zero or less gives an empty list.
std::vector<int64_t> Times(int count, int64_t start, int64_t step = kStep)
{
    std::vector<int64_t> t;
    for (int i = 0; i < count; ++i)
        t.push_back(start + i * step);
    return t;
}

// Fixture of two scripted channels on simulated ticks: SetUp builds the audio player, the
// controller and its players, and only then starts the clock driver on the audio player's clock.
class PlayersControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application();
        // The audio player reads time from the simulated tick source, and its clock is the one the
        // synchronizer uses, as BuildsOnePlayerPerChannel checks.
        audio = std::make_shared<filters::AudioPlayer>(std::make_unique<SilentSink>(), ticks.Source(), false);
        controller = std::make_unique<playback::PlayersController>(
            playback::HeadlessGui::Bundle(gui),
            playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()), audio);
        // Channel 0: 2 s at 25 fps; channel 1: its last 800 ms.
        first = boost::make_shared<ScriptedSource>(Times(50, kT0),
                                                   std::vector<filters::RecordPeriod>{{kT0, 50 * kStep}});
        // The second channel has 20 frames from kT0 + 1200, so it ends with the first channel at
        // kT0 + 2000. Its last frame is at kT0 + 1960, and before kT0 + 1200 it has nothing to
        // show.
        second = boost::make_shared<ScriptedSource>(Times(20, kT0 + 1200),
                                                    std::vector<filters::RecordPeriod>{{kT0 + 1200, 20 * kStep}});
        // The null entry yields no player: the tests expect two players, and index 1 of GetPlayers
        // is the second source.
        controller->BuildPlayers({first, nullptr, second});
        // The driver is made after the players exist, so the clock only starts moving once there
        // are pins to wait on it.
        driver = std::make_unique<ClockDriver>(ticks, audio->GetClock());
    }

    // The controller is destroyed first, while the clock driver still exists; the driver goes
    // after it.
    void TearDown() override
    {
        controller.reset();
        driver.reset();
    }

    // True when every player's pin thread has reached kIdle; with no players it is true at once.
    bool AllIdle()
    {
        for (const auto& player : controller->GetPlayers())
            if (player->pinThread->GetState() != filters::SourcePin::kIdle)
                return false;
        return true;
    }

    // Archive time of the frame in a channel's renderer sample.
    int64_t Shown(size_t channel)
    {
        // The channel index counts players, not entries of the list given to BuildPlayers, so
        // index 1 is the second scripted source.
        return controller->GetPlayers()[channel]->rendererPin->GetSample().GetTime();
    }

    SimTicks ticks;
    std::shared_ptr<playback::HeadlessGui> gui = std::make_shared<playback::HeadlessGui>();
    std::shared_ptr<filters::AudioPlayer> audio;
    std::unique_ptr<playback::PlayersController> controller;
    boost::shared_ptr<ScriptedSource> first;
    boost::shared_ptr<ScriptedSource> second;
    std::unique_ptr<ClockDriver> driver;
};

// Checks what one BuildPlayers call produces: two players, the first current, one merged play time
// line and the order of the panel calls.
TEST_F(PlayersControllerTest, BuildsOnePlayerPerChannel)
{
    ASSERT_EQ(controller->GetPlayers().size(), 2u);
    EXPECT_EQ(controller->GetCurrentPlayer(), controller->GetPlayers()[0]);
    // Channel 1 lies inside channel 0's period, so the play time line is the single period kT0 to
    // kT0 + 2000.
    const auto& archive = controller->GetPlayConverter()->GetArchivePeriods();
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0].start, kT0);
    EXPECT_EQ(archive[0].length, 2000);
    EXPECT_EQ(controller->GetSynchronizer()->GetClock(), audio->GetClock());
    EXPECT_EQ(controller->GetRenderer()->GetCount(), 2);
    const auto calls = gui->Calls();
    // Position of a call's first occurrence in the recorded list; a missing call gets the list's
    // size, so it ranks after every recorded call.
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    // The controls are first all disabled and are enabled before the grid items are created; a
    // channel is selected only after that.
    EXPECT_LT(at("SetEnabledState 0 0 0 0 0 0"), at("SetEnabledState 1 1 0 0 1 0"));
    EXPECT_LT(at("SetEnabledState 1 1 0 0 1 0"), at("CreateItems 2"));
    EXPECT_LT(at("CreateItems 2"), at("SelectChannel 0"));
    EXPECT_EQ(gui->Calls("SelectCamera").size(), 1u);
}

// Checks that a seek and the steps move every channel together, and that the frames shown match
// the new position.
TEST_F(PlayersControllerTest, SeekAndStepsMoveEveryChannel)
{
    // Frames fall every 40 ms, so kT0 + 1310 lies between 1280 and 1320. Each channel shows 1280,
    // its last frame not after the position; channel 1 has 1200, 1240 and 1280 by then.
    controller->Seek(kT0 + 1310);
    EXPECT_FALSE(controller->IsPlaying());
    EXPECT_EQ(controller->CurrentPosition(), kT0 + 1310);
    ASSERT_TRUE(Eventually([&] { return AllIdle(); }));
    EXPECT_EQ(Shown(0), kT0 + 1280);
    EXPECT_EQ(Shown(1), kT0 + 1280);
    // The cursor keeps the exact time that was asked for, not the shown frame's time.
    EXPECT_EQ(gui->CursorTime(), kT0 + 1310);

    // The first step goes to the next frame after 1310, which is 1320. The second goes to 1360,
    // and a step back returns to 1320.
    controller->StepForward();
    EXPECT_EQ(controller->CurrentPosition(), kT0 + 1320);
    controller->StepForward();
    EXPECT_EQ(controller->CurrentPosition(), kT0 + 1360);
    controller->StepBackward();
    EXPECT_EQ(controller->CurrentPosition(), kT0 + 1320);
    // The steps move the position at once; the pins catch up on their own threads, hence the wait
    // until both show 1320.
    ASSERT_TRUE(Eventually([&] { return AllIdle() && Shown(0) == kT0 + 1320 && Shown(1) == kT0 + 1320; }));
    EXPECT_FALSE(controller->IsPlaying());
    // A seek while paused fades the previous frame out.
    EXPECT_EQ(gui->Calls("StartPrevFrameAlpha").size(), 1u);

    // Before the recording: the first frame.
    controller->Seek(kT0 - 5000);
    // A time before the recording clamps to its first frame.
    EXPECT_EQ(controller->CurrentPosition(), kT0);
}

// Checks that play moves the position on the clock, pause freezes it, and the speed becomes the
// clock's rate.
TEST_F(PlayersControllerTest, PlayPauseAndSpeed)
{
    controller->Seek(kT0);
    // Play is called twice, yet only one SetPrevFrameAlpha 0 call is expected below.
    controller->Play();
    controller->Play();
    EXPECT_TRUE(controller->IsPlaying());
    EXPECT_EQ(gui->Calls("SetPrevFrameAlpha 0").size(), 1u) << "a second Play acts again";
    // The driver moves the simulated ticks to each pin's wake time, so the position reaches kT0 +
    // 1300 without real waiting.
    ASSERT_TRUE(Eventually([&] { return controller->CurrentPosition() >= kT0 + 1300; }));
    // By kT0 + 1300 the second channel, which starts at kT0 + 1200, has shown at least its first
    // frame.
    EXPECT_GE(Shown(1), kT0 + 1200) << "the second channel plays along";

    controller->Pause();
    EXPECT_FALSE(controller->IsPlaying());
    const int64_t paused = controller->CurrentPosition();
    // While paused, moving the ticks and waking the clock's waiters must leave the position where
    // it was.
    ticks.Advance(500);
    audio->GetClock()->Poke();
    EXPECT_EQ(controller->CurrentPosition(), paused);

    // A step while playing plays on.
    controller->Play();
    // A step taken while playing leaves play running.
    controller->StepForward();
    EXPECT_TRUE(controller->IsPlaying());

    // The speed becomes the rate of the audio clock the synchronizer runs on.
    controller->SetSpeed(2.0);
    EXPECT_EQ(controller->GetSpeed(), 2.0);
    EXPECT_EQ(audio->GetClock()->GetRate(), 2.0);
    controller->Pause();
}

// Runs the end of play twice, first without play cycle and then with it; the cycle setting is
// switched off again afterwards.
TEST_F(PlayersControllerTest, EndOfPlayPausesOrCycles)
{
    for (bool cycle : {false, true}) {
        SCOPED_TRACE(cycle);
        controller->SetPlayCycle(cycle);
        gui->ClearCalls();
        // 200 ms before the end at kT0 + 2000, so the end is reached after a few frames.
        controller->Seek(kT0 + 1800);
        controller->Play();
        bool restarted = false;
        ASSERT_TRUE(Eventually([&] {
            // Past the last frame nobody waits for the clock: move it on.
            ticks.Advance(5);
            const int64_t before = controller->CurrentPosition();
            controller->Tick();
            // A cycle shows as the position dropping below its value before the Tick, a jump back
            // to the start.
            restarted = cycle && controller->CurrentPosition() < before;
            return cycle ? restarted : !controller->IsPlaying();
        }));
        if (cycle) {
            EXPECT_TRUE(controller->IsPlaying());
            EXPECT_TRUE(gui->Calls("SetPlaying 0").empty());
            controller->Pause();
        } else {
            EXPECT_EQ(gui->Calls("SetPlaying 0").size(), 1u);
            // kT0 + 1960 is the last frame, 49 steps of 40 ms after kT0.
            EXPECT_GE(controller->CurrentPosition(), kT0 + 1960);
        }
    }
    controller->SetPlayCycle(false);
}

// The channel without a recording at the playing time fades out and back.
TEST_F(PlayersControllerTest, ChannelOutOfRecordFades)
{
    // At kT0 + 200 the second channel has no recording yet, so Tick fades its grid item 1 out.
    controller->Seek(kT0 + 200);
    controller->Tick();
    EXPECT_EQ(gui->Calls("FadeItem"), std::vector<std::string>{"FadeItem 1 0 150"});
    // At kT0 + 1900 both channels are recorded, so item 1 fades back, with the two fade values in
    // the opposite order.
    controller->Seek(kT0 + 1900);
    controller->Tick();
    EXPECT_EQ(gui->Calls("FadeItem"), (std::vector<std::string>{"FadeItem 1 0 150", "FadeItem 1 150 0"}));
    // Without grid items nothing throws and nothing fades.
    gui->RemoveItems();
    // Out of its recording again, but with no grid items the fade list stays at two.
    controller->Seek(kT0 + 200);
    EXPECT_NO_THROW(controller->Tick());
    EXPECT_EQ(gui->Calls("FadeItem").size(), 2u);
}

// The files a channel plays: the current one and the one after it.
class FilesPlayInfo : public Storage::IPlayInfo {
public:
    // which == 1 asks for the file after the current one; any other value gives the current one.
    Storage::PlayFileInfo GetCurrentFileInfo(int which) override { return records[which == 1 ? 1 : 0]; }
    Storage::PlayFileInfo records[2];
};

class SoundSource : public ScriptedSource {
public:
    using ScriptedSource::ScriptedSource;
    // Hands the controller this source's own file records, so the tests can set which files the
    // sound requests must name.
    Storage::IPlayInfo* GetPlayInfo() override { return &info; }
    FilesPlayInfo info;
};

// Builds one file record with the same path for pictures and sound. Its period runs from begin to
// end in archive ms, and startOffset is kept in microseconds, as the parameter's name says.
Storage::PlayFileInfo Record(const std::string& path, int64_t begin, int64_t end, int64_t offsetUs)
{
    Storage::PlayFileInfo record;
    record.videoPath = path;
    record.audioPath = path;
    record.streamTitle = "voice";
    record.period = boost::posix_time::time_period(utils::PtimeFromMilliseconds(begin), utils::PtimeFromMilliseconds(end));
    record.startOffset = offsetUs;
    return record;
}

// Sound requests follow the current channel's files on the play time line,
// and sound plays only while playing at speed 1 with the volume up.
TEST_F(PlayersControllerTest, SoundFollowsTheCurrentFile)
{
    auto channel = boost::make_shared<SoundSource>(Times(50, kT0), std::vector<filters::RecordPeriod>{{kT0, 2000}});
    // The current file covers kT0 + 500 to kT0 + 1500 and carries a 2'000'000 µs (2000 ms) start
    // offset.
    channel->info.records[0] = Record("/media/a.mkv", kT0 + 500, kT0 + 1500, 2'000'000);
    channel->info.records[1] = Record("/media/b.mkv", kT0 + 1500, kT0 + 2000, 0);
    controller->BuildPlayers({channel});

    // One position to seek to, with the start and duration expected in the current file's request
    // and the expected audio start time.
    struct Case {
        int64_t at;  // archive ms
        int64_t start;
        int64_t duration;
        int64_t audioStart;
    };
    // Inside the file: from where the play position is; before it: nothing
    // yet, sound starts when the position gets there; after it: nothing.
    for (const Case& c : {Case{kT0 + 1000, 2500, 1000, 0}, Case{kT0 + 200, 0, 0, 500}, Case{kT0 + 1600, 0, 0, 0}}) {
        SCOPED_TRACE(c.at - kT0);
        controller->Seek(c.at);
        // UpdateAudio runs before the requests are built; GetAudioStartTime below reads the value
        // it leaves.
        controller->UpdateAudio(false);
        // true builds the request for the current file and false the one for the next file; the
        // next file's request comes out the same at every position.
        const filters::AudioRequest current = controller->BuildAudioRequest(channel->info.records[0], true);
        EXPECT_EQ(current.path, c.duration != 0 ? "/media/a.mkv" : "");
        EXPECT_EQ(current.start, c.start);
        EXPECT_EQ(current.duration, c.duration);
        EXPECT_EQ(controller->GetAudioStartTime(), c.audioStart);
        const filters::AudioRequest next = controller->BuildAudioRequest(channel->info.records[1], false);
        EXPECT_EQ(next.path, "/media/b.mkv");
        EXPECT_EQ(next.streamTitle, "voice");
        EXPECT_EQ(next.start, 0);
        // The recording's end maps to its last millisecond.
        EXPECT_EQ(next.duration, 499);
    }

    controller->Seek(kT0 + 1000);
    controller->Play();
    // With the volume at 0 nothing is queued, even while playing at speed 1.
    EXPECT_EQ(audio->QueuedRequests(), 0u) << "sound at volume 0";
    controller->OnVolumeChanged(50);
    // Two requests are queued, one for the current file and one for the next.
    EXPECT_EQ(audio->QueuedRequests(), 2u);
    controller->SetSpeed(2.0);
    EXPECT_EQ(audio->QueuedRequests(), 0u) << "sound at speed 2";
    controller->SetSpeed(1.0);
    EXPECT_EQ(audio->QueuedRequests(), 2u);
    controller->Pause();
    EXPECT_EQ(audio->QueuedRequests(), 0u) << "sound while paused";
}

// Volume 0 stops the sound at once and leaving 0 restarts it; a move between
// two levels keeps it. A channel's new file reaches the controls
// layer, whose answer moves the sound only for the current channel.
TEST_F(PlayersControllerTest, VolumeAndNewFilesDriveTheSound)
{
    // Two channels with the same current file; only the first holds a next file.
    auto channel = boost::make_shared<SoundSource>(Times(50, kT0), std::vector<filters::RecordPeriod>{{kT0, 2000}});
    channel->info.records[0] = Record("/media/a.mkv", kT0 + 500, kT0 + 1500, 0);
    channel->info.records[1] = Record("/media/b.mkv", kT0 + 1500, kT0 + 2000, 0);
    auto other = boost::make_shared<SoundSource>(Times(50, kT0), std::vector<filters::RecordPeriod>{{kT0, 2000}});
    other->info.records[0] = channel->info.records[0];
    controller->BuildPlayers({channel, other});
    controller->Seek(kT0 + 1000);
    controller->OnVolumeChanged(50);
    controller->Play();
    EXPECT_EQ(audio->QueuedRequests(), 2u);

    // Volume 0 stops the sound and clears the queue; slider values map to a 0 to 1 volume, so 30
    // becomes 0.3.
    controller->OnVolumeChanged(0);
    EXPECT_EQ(audio->GetVolume(), 0.0);
    EXPECT_EQ(audio->QueuedRequests(), 0u);
    controller->OnVolumeChanged(30);
    EXPECT_DOUBLE_EQ(audio->GetVolume(), 0.3);
    EXPECT_EQ(audio->QueuedRequests(), 2u);
    // Moving between two nonzero levels changes only the volume; the two queued requests stay.
    controller->OnVolumeChanged(60);
    EXPECT_DOUBLE_EQ(audio->GetVolume(), 0.6);
    EXPECT_EQ(audio->QueuedRequests(), 2u);

    gui->ClearCalls();
    // Each file change is passed to the controls layer as NewFile with the channel's index, in the
    // order the signals fire.
    other->info.ChangeSignal();
    channel->info.ChangeSignal();
    EXPECT_EQ(gui->Calls("NewFile"), (std::vector<std::string>{"NewFile 1", "NewFile 0"}));
    // Empties the queue, so the checks below see only what FileOpened queues.
    audio->Stop();  // as if the queue had been played
    // The answer for channel 1 queues nothing, because channel 0 is the current channel.
    gui->FileOpened(1);
    EXPECT_EQ(audio->QueuedRequests(), 0u);
    gui->FileOpened(0);
    EXPECT_EQ(audio->QueuedRequests(), 2u);
    controller->Pause();
}

// A channel whose camera view cannot be read.
class BrokenSource : public ScriptedSource {
public:
    using ScriptedSource::ScriptedSource;
    // Throws for every read of the camera view, which BuildPlayers does while making the players.
    const filters::CameraViewSettings& GetCameraSettings() const override
    {
        throw std::runtime_error("camera view unreadable");
    }
};

// Checks that one unreadable channel fails the whole build: no player, no renderer item, the
// controls left enabled, and a later build still works.
TEST_F(PlayersControllerTest, FailedBuildLeavesNoPlayerAndTheGuiEnabled)
{
    auto broken = boost::make_shared<BrokenSource>(Times(5, kT0), std::vector<filters::RecordPeriod>{{kT0, 200}});
    gui->ClearCalls();
    controller->BuildPlayers({first, broken});
    EXPECT_TRUE(controller->GetPlayers().empty());
    EXPECT_FALSE(controller->GetCurrentPlayer());
    EXPECT_EQ(controller->GetRenderer()->GetCount(), 0);
    const auto enabled = gui->Calls("SetEnabledState");
    ASSERT_FALSE(enabled.empty());
    // The last enabled state after the failure; the build made no players.
    EXPECT_EQ(enabled.back(), "SetEnabledState 1 1 0 0 0 0");
    // Commands without players do nothing.
    controller->Play();
    controller->StepForward();
    controller->Seek(kT0);
    controller->Tick();
    // Without players Play, StepForward, Seek and Tick change nothing, and the position stays 0.
    EXPECT_EQ(controller->CurrentPosition(), 0);

    // A build after the failed one still yields players.
    controller->BuildPlayers({second});
    EXPECT_EQ(controller->GetPlayers().size(), 1u);
}

// Two channels of ffmpeg-made Matroska files with pictures and sound, loaded
// from a source configuration, on the machine's clock.
class SourceLoadingTest : public ::testing::Test {
protected:
    // Makes two 3 s Matroska files, Gate and Yard; their names carry times one second apart.
    // Unlike the scripted fixture, the audio player runs on the machine's monotonic tick.
    void SetUp() override
    {
        Application();
        for (const char* name : {"Gate 2019-03-04 05-06-00_000.mkv", "Yard 2019-03-04 05-06-01_000.mkv"}) {
            std::vector<std::string> args = gavex_test::TestVideoInput(3.0);
            const auto sound = gavex_test::TestAudioInput(3.0);
            args.insert(args.end(), sound.begin(), sound.end());
            args.insert(args.end(), {"-c:v", "mpeg4", "-c:a", "aac", dir / name});
            ASSERT_TRUE(gavex_test::RunFfmpeg(args)) << name;
        }
        // The tests change the shared Live settings; TearDown writes this copy back.
        saved = QApplicationSettings::Instance().Live;
        audio = std::make_shared<filters::AudioPlayer>(std::make_unique<SilentSink>(), utils::MonotonicTick, false);
        controller = std::make_unique<playback::PlayersController>(
            playback::HeadlessGui::Bundle(gui),
            playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()), audio);
    }
    void TearDown() override
    {
        controller.reset();
        QApplicationSettings::Instance().Live = saved;
    }

    // True when every player's renderer pin has a frame; with no players it is true at once.
    bool AllShowAFrame()
    {
        for (const auto& player : controller->GetPlayers())
            if (!player->rendererPin->HasFrame())
                return false;
        return true;
    }

    gavex_test::TempDir dir{"source-loading"};
    SettingsProfile saved;
    std::shared_ptr<playback::HeadlessGui> gui = std::make_shared<playback::HeadlessGui>();
    std::shared_ptr<filters::AudioPlayer> audio;
    std::unique_ptr<playback::PlayersController> controller;
};

TEST_F(SourceLoadingTest, LoadsOnePlayerPerChannelAndShowsTheirFrames)
{
    SourceConfiguration configuration;
    configuration.SetupWithDefaults(dir.path(), ISourceConfiguration::AVI_FILES);
    QApplicationSettings::Instance().Live.SourceMode = ISourceConfiguration::AVI_FILES;
    // A stored view for a channel that is not in the source; the expected count of views shows
    // such views are kept.
    QApplicationSettings::Instance().Live.CamSettings[L"Gone"] = {};
    controller->LoadSources(configuration, 0, true);

    ASSERT_EQ(controller->GetPlayers().size(), 2u);
    // Loading records the source's channel names in the Live settings, in this order.
    EXPECT_EQ(QApplicationSettings::Instance().Live.Channels, (std::vector<std::wstring>{L"Gate", L"Yard"}));
    EXPECT_EQ(QApplicationSettings::Instance().Live.CamSettings.size(), 2u) << "views of channels no longer listed stay";
    EXPECT_EQ(gui->Calls("SetCameras"), std::vector<std::string>{"SetCameras Gate Yard"});
    EXPECT_EQ(gui->Calls("ResetTasks").size(), 1u);
    EXPECT_EQ(gui->Calls("ResetSpeed").size(), 1u);
    // Yard starts a second later: the time line starts with Gate.
    const auto& archive = controller->GetPlayConverter()->GetArchivePeriods();
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(controller->CurrentPosition(), archive.front().start);
    // The pins decode on their own threads on real time, so the test waits for each of them to
    // show a frame.
    EXPECT_TRUE(Eventually([&] { return AllShowAFrame(); }));

    // The current channel's sound is asked for while playing at speed 1.
    controller->OnVolumeChanged(50);
    controller->Play();
    EXPECT_EQ(audio->QueuedRequests(), 1u);
    controller->Pause();
    EXPECT_EQ(audio->QueuedRequests(), 0u);
}

// OpenSource builds players from the folder and mode stored in the Live settings.
TEST_F(SourceLoadingTest, OpenSourceTakesTheSettingsSource)
{
    SettingsProfile& selection = QApplicationSettings::Instance().Live;
    selection.SourceMode = ISourceConfiguration::AVI_FILES;
    selection.VideoFolders[ISourceConfiguration::AVI_FILES] = {std::wstring(dir.path().begin(), dir.path().end())};
    selection.Channels.clear();
    controller->OpenSource(StartOptions{});
    EXPECT_EQ(controller->GetPlayers().size(), 2u);
    EXPECT_TRUE(Eventually([&] { return AllShowAFrame(); }));
}

// A windowed start restores the stored export tasks of the loaded channels,
// follows the task list from then on and sets the volume slider.
TEST_F(SourceLoadingTest, WindowedStartRestoresTasksAndVolume)
{
    QApplicationSettings& settings = QApplicationSettings::Instance();
    const int32_t savedVolume = settings.SoundVolume;
    SettingsProfile& selection = settings.Live;
    selection.SourceMode = ISourceConfiguration::AVI_FILES;
    selection.VideoFolders[ISourceConfiguration::AVI_FILES] = {std::wstring(dir.path().begin(), dir.path().end())};
    selection.Channels.clear();
    Storage::ExportTask stored;
    // The stored task names Yard and Gone; only Yard is a loaded channel, and the restored task
    // keeps only Yard.
    stored.ChannelIds = {"Yard", "Gone"};
    selection.ExportTasks = {stored};
    settings.SoundVolume = 40;
    playback::PlayersController windowed(
        playback::HeadlessGui::Bundle(gui),
        playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()), audio);
    windowed.Initialize(StartOptions{}, nullptr, QRect(0, 0, 320, 240));
    // Initialize has already read the volume, so the stored value is put back at once.
    settings.SoundVolume = savedVolume;

    ASSERT_EQ(windowed.GetPlayers().size(), 2u);
    std::vector<Storage::ExportTask> tasks;
    gui->GetTasks(tasks);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].ChannelIds, std::vector<std::string>{"Yard"});
    EXPECT_EQ(gui->Calls("SetVolume"), std::vector<std::string>{"SetVolume 40"});
    // The task's channel is the export time line's.
    ASSERT_EQ(windowed.GetExportConverter()->GetArchivePeriods().size(), 1u);
    EXPECT_EQ(windowed.GetExportConverter()->GetArchivePeriods()[0].start,
              windowed.GetPlayers()[1]->converter->GetArchivePeriods()[0].start);

    gui->ClearCalls();
    // Adding Gate to the task moves the export time line's start to Gate's, which is player 0's.
    gui->AddChannel(L"Gate", L"Gate");
    gui->CurrentTaskChanged();
    EXPECT_EQ(gui->Calls("SetEnabledState"), std::vector<std::string>{"SetEnabledState 1 1 1 1 1 0"});
    EXPECT_EQ(windowed.GetExportConverter()->GetArchivePeriods()[0].start,
              windowed.GetPlayers()[0]->converter->GetArchivePeriods()[0].start);
}

// Each channel's picture pin takes the dewarping of its stored camera view,
// again whenever the settings are applied.
TEST_F(SourceLoadingTest, CameraSettingsReachThePicturePins)
{
    // Gate gets a stored view that yields a dewarper and display mode 1; Yard's default view
    // yields none.
    SettingsProfile& live = QApplicationSettings::Instance().Live;
    live.CamSettings[L"Gate"] = CameraSettings{3, 1, 1, 0, {}};
    live.CamSettings[L"Yard"] = CameraSettings{};
    SourceConfiguration configuration;
    configuration.SetupWithDefaults(dir.path(), ISourceConfiguration::AVI_FILES);
    controller->LoadSources(configuration, 0, false);
    ASSERT_EQ(controller->GetPlayers().size(), 2u);
    const auto dewarping = [&](size_t channel) {
        // The dewarper is read under the renderer's lock.
        boost::mutex::scoped_lock lock(controller->GetRenderer()->GetLock());
        return controller->GetPlayers()[channel]->rendererPin->GetDewarper() != nullptr;
    };
    EXPECT_TRUE(dewarping(0));
    EXPECT_EQ(controller->GetPlayers()[0]->rendererPin->GetDisplayMode(), 1);
    EXPECT_FALSE(dewarping(1));

    // Lens 0 takes Gate's dewarper away and Lens 2 gives Yard one, once hiding the settings panel
    // applies the settings.
    live.CamSettings[L"Gate"].Lens = 0;
    live.CamSettings[L"Yard"].Lens = 2;
    gui->SettingsPanelHidden();
    EXPECT_FALSE(dewarping(0));
    EXPECT_TRUE(dewarping(1));
}

// A portable start without a source opens the folder of the executable:
// it shows the source browser when the executable carries no video.
TEST_F(SourceLoadingTest, PortableStartOpensTheExecutablesFolder)
{
    SettingsProfile& live = QApplicationSettings::Instance().Live;
    live.VideoFolders.erase(ISourceConfiguration::AVI_FILES);
    live.SourceMode = ISourceConfiguration::DRIVES;
    gavex_test::TempDir empty("no-video");
    // An empty path and a folder without video both leave the settings as they were and open no
    // source browser.
    controller->OpenFolderOf("");
    controller->OpenFolderOf(empty / "player");
    EXPECT_TRUE(gui->Calls("BrowseSources").empty());
    EXPECT_EQ(live.VideoFolders.count(ISourceConfiguration::AVI_FILES), 0u);

    live.Channels = {L"Old"};
    controller->OpenFolderOf(dir / "player");
    EXPECT_EQ(gui->Calls("BrowseSources").size(), 1u);
    // The folder expected in the settings is the parent of the executable's path, which is the
    // test folder holding the two files.
    const std::wstring folder = QFileInfo(QString::fromStdString(dir / "player")).absolutePath().toStdWString();
    EXPECT_EQ(live.VideoFolders[ISourceConfiguration::AVI_FILES], std::vector<std::wstring>{folder});
    EXPECT_EQ(live.SourceMode.load(), static_cast<int>(ISourceConfiguration::AVI_FILES));
    // Opening the executable's folder sets the mode to media files and clears the stored channel
    // list.
    EXPECT_TRUE(live.Channels.empty());

    // With a source loaded it does nothing.
    SourceConfiguration configuration;
    configuration.SetupWithDefaults(dir.path(), ISourceConfiguration::AVI_FILES);
    controller->LoadSources(configuration, 0, false);
    // With players loaded OpenFolderOf does nothing, and the browser call count stays at 1.
    controller->OpenFolderOf(dir / "player");
    EXPECT_EQ(gui->Calls("BrowseSources").size(), 1u);
}

TEST_F(SourceLoadingTest, ASourceWithoutChannelsBuildsNothing)
{
    gavex_test::TempDir empty("empty-source");
    SourceConfiguration configuration;
    configuration.SetupWithDefaults(empty.path(), ISourceConfiguration::AVI_FILES);
    // A folder with no media files gives no players and no camera or task calls, and the stored
    // channel list ends up empty.
    controller->LoadSources(configuration, 0, false);
    EXPECT_TRUE(controller->GetPlayers().empty());
    EXPECT_TRUE(gui->Calls("SetCameras").empty());
    EXPECT_TRUE(gui->Calls("ResetTasks").empty());
    EXPECT_EQ(QApplicationSettings::Instance().Live.Channels, std::vector<std::wstring>{});
}

// Peak signal-to-noise ratio of two pictures of one size over R, G and B.
double Psnr(const QImage& a, const QImage& b)
{
    // Both pictures are compared as RGB32, whatever format they were loaded in.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // A size mismatch or a null picture scores 0, which fails any check that needs more than 40
    // dB.
    if (x.size() != y.size() || x.isNull())
        return 0.0;
    double sum = 0.0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            const double dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q), db = qBlue(p) - qBlue(q);
            sum += dr * dr + dg * dg + db * db;
        }
    // Mean squared error over the three colour values of each pixel.
    const double mse = sum / (3.0 * x.width() * x.height());
    // Equal pictures score 99 rather than an infinite value. An error of 6.5 gives 10 *
    // log10(65025 / 6.5), about 40 dB, the threshold used below.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class FrameSaveTest : public SourceLoadingTest {
protected:
    // Points the Live settings at the test folder in media-file mode, with no stored channels, so
    // Initialize opens both files.
    void UseDirAsSource()
    {
        SettingsProfile& selection = QApplicationSettings::Instance().Live;
        selection.SourceMode = ISourceConfiguration::AVI_FILES;
        selection.VideoFolders[ISourceConfiguration::AVI_FILES] = {std::wstring(dir.path().begin(), dir.path().end())};
        selection.Channels.clear();
    }
    // Runs the windowless start with these options; the completion code.
    int Run(playback::PlayersController& target, const StartOptions& options)
    {
        int code = -1;
        target.Completed.connect([&code](int c, playback::ResultCodeKind kind) {
            EXPECT_EQ(kind, playback::ResultCodeKind::Named) << "frame saves end with a named code";
            code = c;
        });
        target.Initialize(options, nullptr, QRect(0, 0, 320, 240));
        return code;
    }
    // Archive ms of the Gate recording's start (the first on the time line).
    int64_t GateStart()
    {
        SourceConfiguration configuration;
        configuration.SetupWithDefaults(dir / "Gate 2019-03-04 05-06-00_000.mkv", ISourceConfiguration::AVI_FILES);
        const auto sources = configuration.GetVideoSources();
        return sources.empty() || sources[0]->GetPeriods().empty() ? 0 : sources[0]->GetPeriods().front().start;
    }
    gavex_test::TempDir out{"frame-save"};
};

TEST_F(FrameSaveTest, SavesEachChannelsFrameAsFfmpegShowsIt)
{
    UseDirAsSource();
    const int64_t start = GateStart();
    StartOptions options;
    // Each channel's frame is saved under this name with a space and the channel name added before
    // the extension.
    options.destination = out / "shot.png";
    // 1.5 s into Gate is 0.5 s into Yard, because Yard starts one second later.
    options.time = utils::PtimeFromMilliseconds(start + 1500);
    EXPECT_EQ(Run(*controller, options), 0);

    const QImage gate(QString::fromStdString(out / "shot Gate.png"));
    const QImage yard(QString::fromStdString(out / "shot Yard.png"));
    ASSERT_FALSE(gate.isNull());
    ASSERT_FALSE(yard.isNull());
    // The size of the ffmpeg test pictures.
    EXPECT_EQ(gate.size(), QSize(64, 48));
    // The same moment from ffmpeg: 1.5 s into Gate, 0.5 s into Yard, with
    // the same colours (a blank, shifted or channel-swapped picture scores
    // below 10 dB).
    const struct {
        const QImage& saved;
        std::string file;
        std::string at;
    } checks[] = {{gate, "Gate 2019-03-04 05-06-00_000.mkv", "1.5"}, {yard, "Yard 2019-03-04 05-06-01_000.mkv", "0.5"}};
    for (const auto& check : checks) {
        SCOPED_TRACE(check.file);
        const std::string reference = out / (check.file + ".png");
        ASSERT_TRUE(gavex_test::RunFfmpeg({"-ss", check.at, "-i", dir / check.file, "-frames:v", "1", reference}));
        const QImage picture(QString::fromStdString(reference));
        EXPECT_GT(Psnr(check.saved, picture), 40.0);
        // The same picture with red and blue swapped must score low, so a swap in the saved frame
        // would not pass.
        EXPECT_LT(Psnr(check.saved.rgbSwapped(), picture), 10.0);
    }
}

TEST_F(FrameSaveTest, NamesForOneChannelAndForAFolder)
{
    const int64_t start = GateStart();
    StartOptions options;
    options.time = utils::PtimeFromMilliseconds(start + 700);
    {
        SourceConfiguration configuration;
        configuration.SetupWithDefaults(dir / "Gate 2019-03-04 05-06-00_000.mkv", ISourceConfiguration::AVI_FILES);
        controller->LoadSources(configuration, 0, false);
        // With one channel the destination is used as the file name, unchanged.
        options.destination = out / "one/single.jpg";
        EXPECT_EQ(controller->SaveFrames(options), 0);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(out / "one/single.jpg")));
    }
    SourceConfiguration both;
    both.SetupWithDefaults(dir.path(), ISourceConfiguration::AVI_FILES);
    controller->LoadSources(both, 0, false);
    options.destination = out / "folder";
    // Only Yard has no frame in that second (it starts a second later).
    EXPECT_EQ(controller->SaveFrames(options), 0);
    // With a folder as the destination, each file is named by the moment in local time plus the
    // channel name.
    const QString base =
        QDateTime::fromMSecsSinceEpoch(start + 700, Qt::UTC).toLocalTime().toString("dd-MM-yyyy hh-mm-ss-zzz");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(out / "folder/") + base + " Gate.jpg")) << base.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out / "folder/") + base + " Yard.jpg"));
}

TEST_F(FrameSaveTest, RunsThatSaveNothingEndWith22)
{
    UseDirAsSource();
    const int64_t start = GateStart();
    struct Case {
        std::string name;
        std::string destination;
        int64_t at;
    };
    // A plain file named a-file makes the folder a-file/sub impossible to create.
    gavex_test::WriteFileString(out / "a-file", "x");
    // 60 s after Gate's start lies past the end of both 3 s files.
    const std::vector<Case> cases = {
        {"no frame in that second", out / "late.png", start + 60'000},
        {"unwritable folder", out / "a-file/sub/shot.png", start + 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playback::PlayersController target(
            playback::HeadlessGui::Bundle(gui),
            playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()), audio);
        StartOptions options;
        options.destination = c.destination;
        options.time = utils::PtimeFromMilliseconds(c.at);
        // Each run that saves nothing completes with code 22 and writes no file.
        EXPECT_EQ(Run(target, options), 22);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.destination)));
    }

    // A render device that cannot be made: nothing opens, the run ends.
    {
        auto failing = boost::make_shared<testsupport::RecordingDevice>();
        // The render device throws when it is created, so no player can be built.
        failing->createMode = testsupport::RecordingDevice::CreateMode::Throw;
        playback::PlayersController target(playback::HeadlessGui::Bundle(gui), playback::MakePlaybackRenderer(failing),
                                           audio);
        StartOptions options;
        options.destination = out / "no-device.png";
        options.time = utils::PtimeFromMilliseconds(start + 1500);
        EXPECT_EQ(Run(target, options), 22);
        EXPECT_TRUE(target.GetPlayers().empty());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(options.destination)));
    }

    // An export without a window: no export engine runs it, and no player
    // is built for it.
    playback::PlayersController target(
        playback::HeadlessGui::Bundle(gui),
        playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()), audio);
    StartOptions options;
    options.destination = out / "never.png";
    // Options with a destination but no time complete with 22 and build no player.
    EXPECT_EQ(Run(target, options), 22);
    EXPECT_TRUE(target.GetPlayers().empty());
}

// Checks that IsSameSecond matches the date and the whole second, ignores the fraction of the
// second, and is false for not_a_date_time.
TEST(IsSameSecond, ComparesDateAndWholeSecond)
{
    using boost::posix_time::ptime;
    using boost::posix_time::time_from_string;
    const ptime a = time_from_string("2019-03-04 05:06:07.000");
    EXPECT_TRUE(playback::IsSameSecond(a, time_from_string("2019-03-04 05:06:07.999999")));
    EXPECT_FALSE(playback::IsSameSecond(a, time_from_string("2019-03-04 05:06:06.999999")));
    EXPECT_FALSE(playback::IsSameSecond(a, time_from_string("2019-03-05 05:06:07.000")));
    EXPECT_FALSE(playback::IsSameSecond(a, ptime(boost::posix_time::not_a_date_time)));
}

}  // namespace
