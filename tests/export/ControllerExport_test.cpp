// The players controller's windowless export through the installed engine
// maker, over the native fixture archive: the stored tasks run, progress
// reaches the controller and the run completes with the engine's final code;
// a failure has a code, a message and a log line of its own, a success reads
// as one; a media file is exported by the media-file engine. On the window's
// export panel, a task whose copies a batch failing at its end took away is
// not shown done.

#include "playback/PlayersController.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include <QApplication>
#include <cstdlib>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "LogLines.h"
#include "NativeFixture.h"
#include "base/Log.h"
#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "export/WindowlessExport.h"
#include "gui/panels/ExportPanels.h"
#include "media/MediaFileVideoSource.h"
#include "media/SourceConfiguration.h"
#include "playback/AudioPlayer.h"
#include "playback/AudioSink.h"
#include "playback/PlaybackGui.h"
#include "render/Renderer.h"
#include "support/ArchiveTree.h"
#include "support/FuseFolder.h"
#include "support/MediaFiles.h"
#include "support/RecordingDevice.h"
#include "support/SilentSink.h"

namespace {

using namespace exporttest;

using testsupport::SilentSink;

// The export control panel as the controller reports to it.
class ProgressRecorder final : public playback::IExportControlPanel {
public:
    ProgressRecorder(std::function<void(int)> processed, std::function<void(const std::string&)> message)
        : processed(std::move(processed)), message(std::move(message))
    {
    }
    void PostProcessed(int percent) override { processed(percent); }
    void PostComplete() override {}
    void PostMessage(const std::string& text) override { message(text); }

private:
    std::function<void(int)> processed;
    std::function<void(const std::string&)> message;
};

class ControllerExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        Storage::InstallExportEngineFactory();
        SettingsProfile& live = QApplicationSettings::Instance().Live;
        saved = live;
        live.SourceMode = ISourceConfiguration::DRIVES;
        live.VideoFolders[ISourceConfiguration::DRIVES] = {Wide(archive.first), Wide(archive.second)};
        live.Channels.clear();
        live.SourceNativeVideo = false;
    }
    void TearDown() override
    {
        playback::SetExportEngineFactory({});
        QApplicationSettings::Instance().Live = saved;
    }

    struct Outcome {
        int code = -1;
        playback::ResultCodeKind codeKind = playback::ResultCodeKind::Named;
        std::vector<int> overall;  // every batch percent the controller reported
        std::vector<std::string> enabled;
        std::vector<std::string> messages;  // the control panel's, one a run
        std::vector<std::string> leftOut;   // what the run told it left out
        int runningDuringExport = 0;
    };

    // The windowless start with `folder` as the export folder setting and
    // the stored `tasks`; waits (running the controller's thread) until the
    // run completes.
    // `onProcessed` sees each batch percent on the engine's worker, before
    // the export goes on.
    Outcome Run(const std::string& folder, const std::vector<Storage::ExportTask>& tasks,
                const std::string& source = {}, const std::function<void(int)>& onProcessed = {})
    {
        SettingsProfile& live = QApplicationSettings::Instance().Live;
        live.ExportFolder = Wide(folder);
        live.ExportTasks = tasks;
        auto gui = std::make_shared<playback::HeadlessGui>();
        Outcome outcome;
        std::mutex lock;
        std::atomic<bool> completed{false};
        playback::PlayersController* running = nullptr;
        playback::PlaybackGui bundle = playback::HeadlessGui::Bundle(gui);
        bundle.exportControl = std::make_shared<ProgressRecorder>([&](int percent) {
            std::lock_guard<std::mutex> guard(lock);
            outcome.overall.push_back(percent);
            if (running)
                outcome.runningDuringExport = std::max(outcome.runningDuringExport, running->RunningExportTasks());
            if (onProcessed)
                onProcessed(percent);
        }, [&](const std::string& text) {
            std::lock_guard<std::mutex> guard(lock);
            outcome.messages.push_back(text);
        });
        playback::PlayersController controller(
            bundle,
            playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()),
            std::make_shared<filters::AudioPlayer>(std::make_unique<SilentSink>()));
        running = &controller;
        controller.LeftOut.connect([&](const std::string& text) { outcome.leftOut.push_back(text); });
        controller.Completed.connect([&](int code, playback::ResultCodeKind codeKind) {
            outcome.code = code;
            outcome.codeKind = codeKind;
            completed = true;
        });
        StartOptions options;
        options.source = source.empty() ? archive.Source() : source;
        options.destination = folder.empty() ? archive.dir / "command-line" : folder;
        controller.Initialize(options, nullptr, QRect(0, 0, 320, 240));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!completed && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(completed) << "the run never completed";
        EXPECT_EQ(controller.RunningExportTasks(), 0);
        outcome.enabled = gui->Calls("SetEnabledState");
        return outcome;
    }

    TwoVolumeArchive archive;
    SettingsProfile saved;
};

TEST_F(ControllerExportTest, WindowlessRunExportsTheStoredTasksAndCompletesWithZero)
{
    const std::string out = archive.dir / "out";
    LogLines log;
    const Outcome outcome = Run(out, {Task({"1", "2"}, Base(), Base() + 3'600'000, 0), Task({}, Base(), Base() + 1, 1),
                                      Task({"1", "2"}, Base() + 3'600'000, Base() + 7'200'000, 2)});
    EXPECT_EQ(outcome.code, 0);
    // A success reads as one, in the log and on the panel (no message).
    const std::string lines = log.Text(archive.dir / "log.txt");
    EXPECT_NE(lines.find("Export completed."), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Export error"), std::string::npos) << lines;
    EXPECT_EQ(outcome.messages, std::vector<std::string>{""});
    // Two tasks kept: the first ends at half of the batch, the second at all.
    ASSERT_FALSE(outcome.overall.empty());
    EXPECT_EQ(outcome.overall.front(), 0);
    EXPECT_TRUE(std::is_sorted(outcome.overall.begin(), outcome.overall.end()));
    EXPECT_EQ(std::count(outcome.overall.begin(), outcome.overall.end(), 50), 1);
    EXPECT_EQ(outcome.overall.back(), 100);
    EXPECT_EQ(outcome.runningDuringExport, 2);
    EXPECT_EQ(outcome.enabled.size(), 2u);

    auto copy = Open(out);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Channels(*copy), (std::vector<std::string>{"1", "2"}));
    auto source = Open(archive.Source());
    for (const char* channel : {"1", "2"})
        EXPECT_TRUE(ReadChannel(*copy, channel) == ReadChannel(*source, channel)) << channel;
}

// A windowless batch that fails in its second task: the log line is the
// engine's report as ever, the message names the task and the one not run.
TEST_F(ControllerExportTest, AFailedTaskOfABatchIsNamedInTheMessageNotInTheLog)
{
    const int64_t nothing = Base() + 30LL * 24 * 3'600'000;
    LogLines log;
    const Outcome outcome =
        Run(archive.dir / "out", {Task({"1"}, Base(), Base() + 60'000, 0), Task({"2"}, nothing, nothing + 60'000, 1),
                                  Task({"1"}, Base(), Base() + 60'000, 2)});
    EXPECT_EQ(outcome.code, 1168);
    const std::string lines = log.Text(archive.dir / "log.txt");
    const std::string line = "Export error. Reason: No video files to export: Nothing was found to export.. Code: 1168.";
    const size_t at = lines.find(line);
    ASSERT_NE(at, std::string::npos) << lines;
    EXPECT_TRUE(at + line.size() == lines.size() || lines[at + line.size()] == '\r' || lines[at + line.size()] == '\n')
        << lines.substr(at);
    EXPECT_EQ(outcome.messages, std::vector<std::string>{"Task 2 of 3: No video. Task 3 was not run."});
}

TEST_F(ControllerExportTest, RefusedOrEmptyRunsCompleteWithTheirCode)
{
    struct Case {
        const char* name;
        std::string destination;
        std::vector<Storage::ExportTask> tasks;
        int code;
    };
    const std::vector<Case> cases = {
        // The engine refuses a destination on its source: its code.
        {"destination on the source", archive.first, {Task({"1"}, Base(), Base() + 1000)}, 143},
        {"no destination", "", {Task({"1"}, Base(), Base() + 1000)}, 22},
        {"no task with channels", archive.dir / "none", {Task({}, Base(), Base() + 1000)}, 22},
    };
    // Opening the archive writes its fast index: the source as opened.
    ASSERT_TRUE(Open(archive.Source()));
    const auto before = Snapshot(archive.dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Run(c.destination, c.tasks);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.codeKind, playback::ResultCodeKind::Named);
        EXPECT_EQ(Snapshot(archive.dir.path()), before);
    }
}

// Channels the archive does not have (ids that are no numbers among them)
// never reach the engine: each is logged and told as left out, the others
// are exported, and a task left without channels ends the run with 22,
// writing nothing.
TEST_F(ControllerExportTest, ChannelsTheArchiveLacksAreLeftOutAndTold)
{
    const struct {
        std::vector<std::string> channels;
        int code;
        std::vector<std::string> unknown;
        std::vector<std::string> exported;
    } cases[] = {
        {{"abc"}, 22, {"abc"}, {}},
        {{"-1"}, 22, {"-1"}, {}},
        {{"1", "abc", "7"}, 0, {"abc", "7"}, {"1"}},
        {{"02"}, 0, {}, {"2"}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels.front());
        const std::string out = archive.dir / ("out" + std::to_string(run++));
        LogLines log;
        const Outcome outcome = Run(out, {Task(c.channels, Base(), Base() + 3'600'000)});
        EXPECT_EQ(outcome.code, c.code);
        const std::string lines = log.Text(archive.dir / "log.txt");
        std::vector<std::string> told;
        for (const std::string& id : c.unknown) {
            told.push_back("Unknown channel \"" + id +
                           "\": the source's channels are \"1\", \"2\", \"3\". It is not exported.");
            EXPECT_NE(lines.find(told.back()), std::string::npos) << lines;
        }
        EXPECT_EQ(outcome.leftOut, told);
        if (c.exported.empty()) {
            EXPECT_EQ(lines.find("Export error"), std::string::npos) << lines;
            EXPECT_TRUE(Listing(out).empty());
        } else {
            auto copy = Open(out);
            ASSERT_TRUE(copy);
            EXPECT_EQ(Channels(*copy), c.exported);
        }
    }
}

// A media file of six seconds, channel "Cam", set as the source to play;
// the start of its record, 0 when it was not made.
int64_t MakeMediaSource(const std::string& input)
{
    std::filesystem::create_directories(std::filesystem::path(input).parent_path());
    std::vector<std::string> args = gavex_test::TestVideoInput(6, 25, "160x120");
    args.insert(args.end(), {"-c:v", "libx264", "-g", "25", "-preset", "ultrafast", input});
    EXPECT_TRUE(gavex_test::RunFfmpeg(args));
    std::vector<MediaFileRecord> records;
    filters::VideoSource reader;
    MediaFileRecord file;
    file.path = input;
    file.name = L"Cam 2019-03-04 03-06-00_000";
    reader.ReadMediaFile(file, records);
    EXPECT_EQ(records.size(), 1u);
    SettingsProfile& live = QApplicationSettings::Instance().Live;
    live.SourceMode = ISourceConfiguration::SINGLE_FILE;
    live.VideoFolders[ISourceConfiguration::SINGLE_FILE] = {Wide(input)};
    live.SourceNativeVideo = true;
    return records.empty() ? 0 : records.front().start;
}

// A windowless run over a media file: its channel is exported by the
// media-file engine, in the file's own container, whatever the stored
// native-export setting says.
TEST_F(ControllerExportTest, WindowlessRunOverAMediaFileExportsItsWindow)
{
    const std::string input = archive.dir / "media/Cam 2019-03-04 03-06-00_000.mkv";
    const int64_t start = MakeMediaSource(input);
    ASSERT_NE(start, 0);
    const std::string out = archive.dir / "out";
    const Outcome outcome = Run(out, {Task({"Cam"}, start + 1000, start + 3000)}, input);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.messages, std::vector<std::string>{""});
    ASSERT_FALSE(outcome.overall.empty());
    EXPECT_EQ(outcome.overall.back(), 100);

    const std::vector<std::string> written = Listing(out);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front().rfind("Exported 1 ", 0), 0u) << written.front();
    EXPECT_EQ(std::filesystem::path(written.front()).extension(), ".mkv");
    std::vector<MediaFileRecord> exported;
    filters::VideoSource reader;
    MediaFileRecord file;
    file.path = out + "/" + written.front();
    file.name = L"copy";
    reader.ReadMediaFile(file, exported);
    ASSERT_EQ(exported.size(), 1u);
    // Two seconds, and up to a key-frame interval more at either end.
    EXPECT_GE(exported.front().length, 2000);
    EXPECT_LE(exported.front().length, 4000);
}

// The first task's output cannot be moved to its name (its folder went away
// while it was written): that task is not counted done, and the message
// names it as the one that failed.
TEST_F(ControllerExportTest, AMediaTaskWhoseOutputCannotBeMovedIsTheFailedOne)
{
    const std::string input = archive.dir / "media/Cam 2019-03-04 03-06-00_000.mkv";
    const int64_t start = MakeMediaSource(input);
    ASSERT_NE(start, 0);
    const std::string out = archive.dir / "out";
    const std::string gone = archive.dir / "out-gone";
    bool moved = false;
    const Outcome outcome =
        Run(out, {Task({"Cam"}, start + 1000, start + 3000, 0), Task({"Cam"}, start + 3000, start + 5000, 1)}, input,
            [&](int) {
                if (moved)
                    return;
                std::error_code ec;
                for (const auto& entry : std::filesystem::directory_iterator(out, ec))
                    if (entry.path().extension() == ".exporting") {
                        std::filesystem::rename(out, gone, ec);
                        moved = !ec;
                        break;
                    }
            });
    ASSERT_TRUE(moved) << "no output was being written";
    EXPECT_EQ(outcome.code, ENOENT);
    EXPECT_EQ(outcome.codeKind, playback::ResultCodeKind::Errno);
    EXPECT_EQ(outcome.messages, std::vector<std::string>{"Task 1 of 2: Copy error. Task 2 was not run."});
    ASSERT_FALSE(outcome.overall.empty());
    EXPECT_LT(*std::max_element(outcome.overall.begin(), outcome.overall.end()), 50);
    EXPECT_TRUE(Listing(out).empty());
}

// A run from the window whose batch fails at its end, every file in place
// (the flush of the second volume's index folder fails). The task whose
// copies it took away (the second volume's day index was new, and went)
// loses its tick and its bar; the task whose copies the merged day index of
// the first volume names keeps both; the message is the failure's as ever.
TEST_F(ControllerExportTest, ATaskWhoseCopiesTheFailingBatchTookAwayIsNotShownDone)
{
    gavex_test::FuseFolder fuse("export-undone-rows", {.failOn = "fsyncdir",
                                                       .failErrno = EIO,
                                                       .failMatch = "/d2/VIDEO/INDEX$",
                                                       .links = true});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    const std::string out = fuse.backing() + "/out";
    // Camera 1 at 10:00 exported there before: the first volume's day index
    // is merged, and stands.
    const Storage::ExportError earlier =
        RunExport(Open(archive.Source()), out, {Task({"1"}, Base(), Base() + 3'600'000)}).report;
    ASSERT_EQ(earlier.code, 0) << earlier.reason;

    SettingsProfile& live = QApplicationSettings::Instance().Live;
    live.SourceNativeVideo = true;
    live.ExportFolder = Wide(fuse / "out");
    auto gui = std::make_shared<playback::HeadlessGui>();
    playback::PlaybackGui bundle = playback::HeadlessGui::Bundle(gui);
    auto panel = std::make_shared<QExportPanel>();
    auto control = std::make_shared<QExportControlPanel>();
    bundle.exportPanel = panel;
    bundle.exportControl = control;
    playback::PlayersController controller(
        bundle, playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()),
        std::make_shared<filters::AudioPlayer>(std::make_unique<SilentSink>()));
    StartOptions options;
    options.source = archive.Source();
    controller.Initialize(options, nullptr, QRect(0, 0, 320, 240));
    ASSERT_TRUE(controller.GetFileSystem());
    // Camera 2 of the first volume at 10:00, camera 1 of the second at 11:00.
    panel->ResetTasks();
    const struct {
        const wchar_t* channel;
        int64_t from;
    } rows[] = {{L"2", Base()}, {L"1", Base() + 3'600'000}};
    for (int row = 0; row < 2; ++row) {
        panel->SelectItem(row, false);
        panel->AddChannel(rows[row].channel, std::wstring(L"Camera ") + rows[row].channel);
        panel->SetTaskInterval(At(rows[row].from), At(rows[row].from + 3'600'000));
    }
    ASSERT_EQ(panel->CountTasks(), 2);
    int completed = 0;
    QObject::connect(control.get(), &QExportControlPanel::OnComplete, control.get(), [&] { ++completed; });

    controller.ExportAllTasks();
    // The rows' reports are queued before the end's.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((completed == 0 || controller.RunningExportTasks() != 0 || control->Message().text().isEmpty()) &&
           std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(completed, 1) << "the run never completed";
    EXPECT_EQ(control->Message().text().toStdString(), "Copy error");
    const auto list = panel->RollBox().GetList();
    EXPECT_EQ(list->Item(0).done, 1);
    EXPECT_EQ(list->Item(0).progress, 100);
    EXPECT_EQ(list->Item(1).done, 0);
    EXPECT_EQ(list->Item(1).progress, 0);
    // What the panel shows done stands; what it does not is gone.
    EXPECT_TRUE(std::filesystem::exists(out + "/d1/VIDEO/" + testsupport::LocalHourFolder(Base()) + "/11._02"))
        << gavex_test::Listed(Listing(out));
    EXPECT_FALSE(
        std::filesystem::exists(out + "/d2/VIDEO/" + testsupport::LocalHourFolder(Base() + 3'600'000) + "/20._01"))
        << gavex_test::Listed(Listing(out));
}

TEST_F(ControllerExportTest, WithoutAnEngineMakerTheRunCompletesWith22)
{
    playback::SetExportEngineFactory({});
    const std::string out = archive.dir / "out";
    const Outcome outcome = Run(out, {Task({"1"}, Base(), Base() + 3'600'000)});
    EXPECT_EQ(outcome.code, 22);
    // The controls are given back (a windowless export loads no channel,
    // so only the configuration flag is on, and the archive named on the
    // command line offers export).
    ASSERT_FALSE(outcome.enabled.empty());
    EXPECT_EQ(outcome.enabled.back(), "SetEnabledState 0 1 0 0 0 1");
    EXPECT_TRUE(Listing(archive.dir / "out").empty());
}

}  // namespace
