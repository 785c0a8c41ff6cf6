// The players controller's export runs as the user starts them from the
// export panels, over the native fixture archive: the selection follows the
// finished tasks, the overall progress reaches 100 and the run completes;
// a cancel, a run without an engine and empty tasks. A media file's channel
// exported from the window after it has played writes the task's window, as
// the windowless export does, also when the export is clicked before the
// cursor update that follows the last edge set, or while the main time line
// still glides after a drag. A source named on the command line is exported
// by its own engine, whatever kind of source was browsed before; a failed
// run's message stays until the source changes. Then snapshots and a print
// of the captured scene.

#include "playback/PlayersController.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "config/QApplicationSettings.h"
#include "config/ResourcePaths.h"
#include "config/StartOptions.h"
#include "gui/panels/ExportPanels.h"
#include "widgets/QCustomPrint.h"
#include "widgets/QTimeLineControl.h"
#include "export/FFmpegExport.h"
#include "export/WindowlessExport.h"
#include "media/MediaFileVideoSource.h"
#include "media/SourceConfiguration.h"
#include "playback/AudioPlayer.h"
#include "playback/AudioSink.h"
#include "playback/PlaybackGui.h"
#include "render/Renderer.h"
#include "support/MediaFiles.h"
#include "support/PictureNumbers.h"
#include "support/RecordingDevice.h"
#include "support/TempDir.h"
#include "support/SilentSink.h"

namespace {

using namespace exporttest;

using testsupport::SilentSink;

// Runs the GUI thread's events until `done` holds; false when time ran out.
bool RunUntil(const std::function<bool()>& done, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The user's mouse on a widget: the left button pressed, held while moving,
// released.
void SendMouse(QWidget& widget, QEvent::Type type, QPoint pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget.mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void RunFor(int milliseconds)
{
    RunUntil([end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)] {
        return std::chrono::steady_clock::now() > end;
    });
}

std::unique_ptr<playback::PlayersController> MakeController(const playback::PlaybackGui& gui)
{
    return std::make_unique<playback::PlayersController>(
        gui, playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()),
        std::make_shared<filters::AudioPlayer>(std::make_unique<SilentSink>()));
}

// The fixture archive opened as the user's native source, exporting into
// "out".
class ExportRunTest : public ::testing::Test {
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
        live.SourceNativeVideo = true;
        live.ExportFolder = Wide(out);
    }
    void TearDown() override
    {
        playback::SetExportEngineFactory({});
        QApplicationSettings::Instance().Live = saved;
    }

    // As named on the command line: an archive, which offers export (the
    // last flag of the enabled state).
    void Open(playback::PlayersController& controller)
    {
        StartOptions options;
        options.source = archive.Source();
        controller.Initialize(options, nullptr, QRect(0, 0, 320, 240));
        ASSERT_TRUE(controller.GetFileSystem());
    }

    // The window's export panels on a headless GUI, and a controller that
    // drives them.
    struct Panels {
        std::shared_ptr<playback::HeadlessGui> gui = std::make_shared<playback::HeadlessGui>();
        std::shared_ptr<QExportPanel> panel = std::make_shared<QExportPanel>();
        std::shared_ptr<QExportControlPanel> control = std::make_shared<QExportControlPanel>();
        std::unique_ptr<playback::PlayersController> controller;
    };
    // The controller made with the panels, the archive opened, no task.
    void OpenPanels(Panels& panels)
    {
        playback::PlaybackGui bundle = playback::HeadlessGui::Bundle(panels.gui);
        bundle.exportPanel = panels.panel;
        bundle.exportControl = panels.control;
        panels.controller = MakeController(bundle);
        Open(*panels.controller);
        panels.panel->ResetTasks();
    }

    // Three tasks, one a row: camera 1 and camera 2 of the first volume,
    // camera 1 of the second; the first row selected.
    static void FillTasks(playback::IExportPanel& panel)
    {
        struct Row {
            const wchar_t* channel;
            int64_t from;
        };
        const Row rows[] = {{L"1", Base()}, {L"2", Base()}, {L"1", Base() + 3'600'000}};
        for (int row = 0; row < 3; ++row) {
            panel.SelectItem(row, false);
            panel.AddChannel(rows[row].channel, std::wstring(L"Camera ") + rows[row].channel);
            panel.SetTaskInterval(At(rows[row].from), At(rows[row].from + 3'600'000));
        }
        panel.SelectItem(0, false);
    }

    TwoVolumeArchive archive;
    std::string out = archive.dir / "out";
    SettingsProfile saved;
};

TEST_F(ExportRunTest, AllTasksMoveTheSelectionAndReachAHundredPercent)
{
    auto gui = std::make_shared<playback::HeadlessGui>();
    auto controller = MakeController(playback::HeadlessGui::Bundle(gui));
    Open(*controller);
    gui->ResetTasks();
    FillTasks(*gui);
    gui->ClearCalls();

    controller->ExportAllTasks();
    ASSERT_TRUE(RunUntil([&] { return !gui->Calls("SetEnabledState 1").empty(); })) << "the run never ended";
    EXPECT_EQ(controller->RunningExportTasks(), 0);

    EXPECT_EQ(gui->Calls("SelectItem"), (std::vector<std::string>{"SelectItem 0"}));
    EXPECT_EQ(gui->Calls("SelectTask"), (std::vector<std::string>{"SelectTask 1", "SelectTask 2"}));
    const std::vector<std::string> calls = gui->Calls();
    // Each task's row reaches 100 before the selection moves past it.
    for (const auto& [row, next] : {std::pair{0, "SelectTask 1"}, std::pair{1, "SelectTask 2"}}) {
        const auto done = std::find(calls.begin(), calls.end(), "SetProgressItem " + std::to_string(row) + " 100");
        const auto moved = std::find(calls.begin(), calls.end(), next);
        ASSERT_NE(done, calls.end()) << row;
        EXPECT_LT(done, moved) << row;
    }
    EXPECT_FALSE(gui->Calls("SetProgressItem 2 100").empty());
    const std::vector<std::string> processed = gui->Calls("Processed");
    ASSERT_FALSE(processed.empty());
    EXPECT_EQ(processed.front(), "Processed 0");
    EXPECT_EQ(processed.back(), "Processed 100");
    EXPECT_EQ(gui->Calls("Complete"), (std::vector<std::string>{"Complete"}));
    // A successful run shows no message.
    EXPECT_EQ(gui->Calls("Message"), (std::vector<std::string>{"Message "}));
    EXPECT_EQ(gui->Calls("SetEnabledState"), (std::vector<std::string>{"SetEnabledState 0 0 0 0 0 1", "SetEnabledState 1 1 1 1 1 1"}));

    auto copy = exporttest::Open(out);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Channels(*copy), (std::vector<std::string>{"1", "2"}));
}

TEST_F(ExportRunTest, TasksWithoutChannelsAreSkipped)
{
    auto gui = std::make_shared<playback::HeadlessGui>();
    auto controller = MakeController(playback::HeadlessGui::Bundle(gui));
    Open(*controller);
    gui->ClearCalls();
    controller->StartExport({Task({}, Base(), Base() + 1000, 0), Task({"1"}, Base(), Base() + 3'600'000, 1),
                             Task({}, Base(), Base() + 1000, 2), Task({"2"}, Base(), Base() + 3'600'000, 3)});
    ASSERT_TRUE(RunUntil([&] { return !gui->Calls("SetEnabledState 1").empty(); }));
    // Two tasks ran: the first ends the batch's first half.
    const std::vector<std::string> processed = gui->Calls("Processed");
    EXPECT_EQ(std::count(processed.begin(), processed.end(), "Processed 50"), 1);
    EXPECT_EQ(processed.back(), "Processed 100");
    for (int row : {0, 2})
        EXPECT_TRUE(gui->Calls("SetProgressItem " + std::to_string(row) + " 100").empty()) << row;
    EXPECT_FALSE(gui->Calls("SetProgressItem 3 100").empty());
}

TEST_F(ExportRunTest, OnThePanelsTheRunEndsOnTheLastTaskAllDone)
{
    Panels panels;
    panels.panel->resize(300, 90);
    OpenPanels(panels);
    auto& [gui, panel, control, controller] = panels;
    FillTasks(*panel);
    ASSERT_EQ(panel->CountTasks(), 3);
    std::vector<int> selected;
    panel->CurrentTaskChanged.connect([&] { selected.push_back(panel->CurrentIndex()); });
    int completed = 0;
    QObject::connect(control.get(), &QExportControlPanel::OnComplete, control.get(), [&] { ++completed; });

    // The user's click: the controller hears the bar and starts the run.
    QMetaObject::invokeMethod(control.get(), "on_AllTasks_clicked");
    EXPECT_TRUE(control->Cancel().isEnabled());
    ASSERT_TRUE(RunUntil([&] { return completed > 0 && controller->RunningExportTasks() == 0; }));
    // The last selection's animation.
    ASSERT_TRUE(RunUntil([&] { return panel->RollBox().MoveAnimation().state() == QAbstractAnimation::Stopped; }));

    EXPECT_EQ(panel->CurrentIndex(), 2);
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(selected.back(), 2);
    const auto list = panel->RollBox().GetList();
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(list->Item(row).progress, 100) << row;
        EXPECT_EQ(list->Item(row).done, 1) << row;
    }
    EXPECT_EQ(list->Item(3).progress, 0);
    EXPECT_EQ(control->Progress().Value(), 100);
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(control->Cancel().isEnabled());
    EXPECT_TRUE(control->Message().isHidden());
    EXPECT_FALSE(control->Progress().isHidden());
}

// A task of two cameras on the window's export panels: camera 1 records from
// 10:00:00 for 4 s, camera 2 from 10:00:01 to 10:00:05, both again an hour
// later. A begin and an end typed where only camera 2 recorded stay as typed
// and become the task's interval; the export copies camera 2's recording of
// that window and nothing of the next hour.
TEST_F(ExportRunTest, ATaskOfTwoCamerasKeepsTimesTypedInTheSecondCamerasRecording)
{
    Panels panels;
    OpenPanels(panels);
    auto& [gui, panel, control, controller] = panels;
    int completed = 0;
    QObject::connect(control.get(), &QExportControlPanel::OnComplete, control.get(), [&] { ++completed; });

    gui->ExportModeChanged(true);
    gui->ExportSourceSelected(0);
    gui->ExportSourceSelected(1);
    const int64_t from = Base() + 4200, to = Base() + 4700;
    for (auto [input, at] : {std::pair{&gui->beginInput, from}, std::pair{&gui->endInput, to}}) {
        input->Activate();
        input->GetSelector().SetPosition(at);
        input->GetSelector().TimeSelected(at);
    }
    EXPECT_EQ(gui->beginInput.CurrentTime(), from);
    EXPECT_EQ(gui->endInput.CurrentTime(), to);
    const auto task = [&] {
        Storage::ExportTask current;
        panel->GetTask(panel->CurrentIndex(), current);
        return current;
    };
    ASSERT_TRUE(RunUntil([&] { return task().FromTime == At(from) && task().ToTime == At(to); }, 10))
        << "the task holds " << task().FromTime << " to " << task().ToTime;
    EXPECT_EQ(task().ChannelIds, (std::vector<std::string>{"1", "2"}));

    QMetaObject::invokeMethod(control.get(), "on_CurrentTask_clicked");
    ASSERT_TRUE(RunUntil([&] { return completed > 0 && controller->RunningExportTasks() == 0; }));
    EXPECT_TRUE(control->Message().isHidden()) << control->Message().text().toStdString();
    auto copy = exporttest::Open(out);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(ReadChannel(*copy, "1").empty());
    const std::vector<FrameCopy> recorded = ReadChannel(*exporttest::Open(archive.Source()), "2");
    ASSERT_GE(recorded.size(), 20u);
    const std::vector<FrameCopy> copied = ReadChannel(*copy, "2");
    EXPECT_TRUE(copied == std::vector<FrameCopy>(recorded.begin(), recorded.begin() + 20))
        << copied.size() << " frames copied";
}

TEST_F(ExportRunTest, ACancelledRunShowsTheReasonInPlaceOfTheProgress)
{
    // The engine is stopped as soon as it reports the first task's progress.
    playback::SetExportEngineFactory([](const boost::shared_ptr<Storage::IVindaraFileSystem>& fs,
                                        const std::vector<boost::shared_ptr<filters::IVideoSource>>& channels) {
        auto engine = Storage::MakeExportEngine(fs, channels);
        Storage::IPlayerExport* raw = engine.get();
        engine->TaskProgress.connect([raw](const Storage::IPlayerExport&, int, const Storage::ExportTask&) {
            raw->Cancel();
        });
        return engine;
    });
    Panels panels;
    OpenPanels(panels);
    auto& [gui, panel, control, controller] = panels;
    FillTasks(*panel);
    int completed = 0;
    QObject::connect(control.get(), &QExportControlPanel::OnComplete, control.get(), [&] { ++completed; });

    controller->ExportAllTasks();
    ASSERT_TRUE(RunUntil([&] { return completed > 0 && controller->RunningExportTasks() == 0; }));
    RunFor(50);
    EXPECT_EQ(control->Message().text(), "Cancelled by user");
    EXPECT_FALSE(control->Message().isHidden());
    EXPECT_TRUE(control->Progress().isHidden());
    EXPECT_TRUE(control->Cancel().isHidden());
    EXPECT_EQ(gui->Calls("SetEnabledState").back(), "SetEnabledState 1 1 1 1 1 1");
    EXPECT_EQ(panel->RollBox().GetList()->Item(2).done, 0);
}

// A batch stops at its first failure: the message names the failed task
// and the tasks not run; a single task's failure shows its reason alone.
TEST_F(ExportRunTest, AFailedTasksMessageNamesItAndTheTasksNotRun)
{
    const int64_t nothing = Base() + 30LL * 24 * 3'600'000;  // nothing recorded then
    const auto good = [](int row) { return Task({"1"}, Base(), Base() + 60'000, row); };
    const auto bad = [&](int row) { return Task({"2"}, nothing, nothing + 60'000, row); };
    const struct {
        const char* name;
        std::vector<Storage::ExportTask> tasks;
        std::string message;
    } cases[] = {
        {"second of three", {good(0), bad(1), good(2)}, "Task 2 of 3: No video. Task 3 was not run."},
        {"first of four", {bad(0), good(1), good(2), good(3)}, "Task 1 of 4: No video. Tasks 2 to 4 were not run."},
        {"last of three", {good(0), good(1), bad(2)}, "Task 3 of 3: No video."},
        {"a single task", {bad(0)}, "No video"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplicationSettings::Instance().Live.ExportFolder = Wide(archive.dir / ("out" + std::to_string(run++)));
        Panels panels;
        OpenPanels(panels);
        auto& [gui, panel, control, controller] = panels;
        int completed = 0;
        QObject::connect(control.get(), &QExportControlPanel::OnComplete, control.get(), [&] { ++completed; });

        controller->StartExport(c.tasks);
        ASSERT_TRUE(RunUntil([&] {
            return completed > 0 && controller->RunningExportTasks() == 0 && !control->Message().text().isEmpty();
        }));
        EXPECT_EQ(control->Message().text().toStdString(), c.message);
        EXPECT_FALSE(control->Message().isHidden());
        EXPECT_TRUE(control->Progress().isHidden());
    }
}

TEST_F(ExportRunTest, WithoutAnEngineTheRunEndsAsFailedAtOnce)
{
    playback::SetExportEngineFactory(
        [](const auto&, const auto&) { return boost::shared_ptr<Storage::IPlayerExport>(); });
    auto gui = std::make_shared<playback::HeadlessGui>();
    auto controller = MakeController(playback::HeadlessGui::Bundle(gui));
    Open(*controller);
    gui->ResetTasks();
    FillTasks(*gui);
    gui->ClearCalls();

    controller->ExportCurrentTask();
    EXPECT_EQ(controller->RunningExportTasks(), 0);
    EXPECT_EQ(gui->Calls("SetEnabledState"), (std::vector<std::string>{"SetEnabledState 0 0 0 0 0 1", "SetEnabledState 1 1 1 1 1 1"}));
    EXPECT_EQ(gui->Calls("Complete"), (std::vector<std::string>{"Complete"}));
    EXPECT_EQ(gui->Calls("Message"), (std::vector<std::string>{"Message The open source cannot be exported"}));
    EXPECT_FALSE(QDir(QString::fromStdString(out)).exists());
}

// Key flag and size of every video packet of a media file, and the first
// one's presentation time in seconds.
struct VideoPackets {
    std::vector<std::string> flagsAndSizes;
    std::string firstTime;
};
VideoPackets ReadVideoPackets(const std::string& path)
{
    std::string text;
    const std::string command =
        "ffprobe -v error -select_streams v -show_entries packet=pts_time,flags,size -of csv=p=0 '" + path + "'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    VideoPackets packets;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        if (packets.flagsAndSizes.empty())
            packets.firstTime = line.substr(0, comma);
        packets.flagsAndSizes.push_back(line.substr(comma + 1));
    }
    return packets;
}

// Each picture's drawn number, in the order a decoder gives them, of a media
// file written by an export.
std::vector<int> WrittenNumbers(const std::string& path)
{
    std::vector<int> numbers;
    for (const testsupport::NumberedPicture& picture : testsupport::DecodeNumberedPictures(path))
        numbers.push_back(picture.number);
    return numbers;
}

// Whether the numbers run on one by one from their first, and the first
// and last lie in the given ranges.
testing::AssertionResult RunsFromTo(const std::vector<int>& numbers, int firstMin, int firstMax, int lastMin,
                                    int lastMax)
{
    if (numbers.empty())
        return testing::AssertionFailure() << "no picture";
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[i - 1] + 1)
            return testing::AssertionFailure() << "picture " << numbers[i] << " follows " << numbers[i - 1];
    if (numbers.front() < firstMin || numbers.front() > firstMax || numbers.back() < lastMin ||
        numbers.back() > lastMax)
        return testing::AssertionFailure() << "pictures " << numbers.front() << " to " << numbers.back();
    return testing::AssertionSuccess();
}

// A 20 s AVI of numbered pictures (25 a second, a key frame every 2 s)
// opened as the source browser's File page opens it, shown on the window's
// export panels.
class MediaExportRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        Storage::InstallExportEngineFactory();
        saved = QApplicationSettings::Instance().Live;
        ASSERT_TRUE(testsupport::MakeNumberedVideo(input, 500, 25, {"-c:v", "mpeg4", "-g", "50", "-q:v", "2"}, 160,
                                                   120));
        SettingsProfile& live = QApplicationSettings::Instance().Live;
        live.SourceMode = ISourceConfiguration::SINGLE_FILE;
        live.VideoFolders[ISourceConfiguration::SINGLE_FILE] = {Wide(input)};
        live.Channels.clear();
        live.SourceNativeVideo = false;
        live.ExportVideo = true;
    }
    void TearDown() override
    {
        playback::SetExportEngineFactory({});
        QApplicationSettings::Instance().Live = saved;
    }

    // The window's export panels and a controller with the file open,
    // exporting into `folder`; `start` is the file's first time.
    struct Window {
        std::shared_ptr<playback::HeadlessGui> gui = std::make_shared<playback::HeadlessGui>();
        std::shared_ptr<QExportPanel> panel = std::make_shared<QExportPanel>();
        std::shared_ptr<QExportControlPanel> control = std::make_shared<QExportControlPanel>();
        std::unique_ptr<playback::PlayersController> controller;
        int64_t start = 0;
        // In place of the recording main time line, when set.
        std::shared_ptr<playback::ITimeLineControl> mainTimeLine;
    };
    static void OpenWindow(Window& window, const std::string& folder)
    {
        QApplicationSettings::Instance().Live.ExportFolder = Wide(folder);
        playback::PlaybackGui bundle = playback::HeadlessGui::Bundle(window.gui);
        bundle.exportPanel = window.panel;
        bundle.exportControl = window.control;
        if (window.mainTimeLine)
            bundle.exportTimeLine = window.mainTimeLine;
        window.controller = MakeController(bundle);
        window.controller->Initialize(StartOptions{}, nullptr, QRect(0, 0, 320, 240));
        ASSERT_EQ(window.controller->GetPlayers().size(), 1u);
        window.start = window.controller->GetPlayConverter()->GetArchivePeriods().front().start;
    }
    // Clicks the control panel's `button` slot and waits for the run's end,
    // which must show no message.
    static void ClickAndWait(Window& window, const char* button)
    {
        int completed = 0;
        QObject::connect(window.control.get(), &QExportControlPanel::OnComplete, window.control.get(),
                         [&] { ++completed; });
        QMetaObject::invokeMethod(window.control.get(), button);
        ASSERT_TRUE(RunUntil([&] { return completed > 0 && window.controller->RunningExportTasks() == 0; }));
        EXPECT_TRUE(window.control->Message().isHidden()) << window.control->Message().text().toStdString();
    }

    gavex_test::TempDir dir{"export-media-run"};
    std::string input = dir / "clip.avi";
    SettingsProfile saved;
};

// The user's steps: play a while, pause, switch to the export mode, drop the
// channel onto the task, type its start and end into the time inputs and
// export the current task.
TEST_F(MediaExportRunTest, ExportFromTheWindowAfterPlayWritesTheTasksWindow)
{
    Window window;
    ASSERT_NO_FATAL_FAILURE(OpenWindow(window, dir / "window"));
    auto& [gui, panel, control, controller, start, mainTimeLine] = window;
    controller->Play();
    ASSERT_TRUE(RunUntil([&] { return controller->CurrentPosition() >= start + 1000; }));
    controller->Pause();

    gui->ExportModeChanged(true);
    gui->ExportSourceSelected(0);
    for (auto [input, at] : {std::pair{&gui->beginInput, start + 3000}, std::pair{&gui->endInput, start + 13000}}) {
        input->Activate();
        RunFor(50);
        input->GetSelector().SetPosition(at);
        input->GetSelector().TimeSelected(at);
        RunFor(100);
    }
    Storage::ExportTask task;
    panel->GetTask(panel->CurrentIndex(), task);
    ASSERT_EQ(task.ChannelIds.size(), 1u);
    EXPECT_EQ(task.FromTime, At(start + 3000));
    EXPECT_EQ(task.ToTime, At(start + 13000));
    EXPECT_EQ(task.OutputContainer, "avi");
    ASSERT_NO_FATAL_FAILURE(ClickAndWait(window, "on_CurrentTask_clicked"));

    const std::vector<std::string> written = Listing(dir / "window");
    ASSERT_EQ(written.size(), 1u);
    const VideoPackets ours = ReadVideoPackets(dir / ("window/" + written.front()));
    // From the key frame at 2 s, the last at or before the start, up to the
    // one at 14 s, the first at or after the end: pictures 50 to 349 of the
    // file; the window's start is time 0, and AVI keeps no earlier time.
    const VideoPackets all = ReadVideoPackets(input);
    ASSERT_EQ(all.flagsAndSizes.size(), 500u);
    EXPECT_EQ(ours.flagsAndSizes, std::vector<std::string>(all.flagsAndSizes.begin() + 50, all.flagsAndSizes.begin() + 350));
    EXPECT_EQ(ours.firstTime, "0.000000");

    // The windowless export of the same task writes the same file.
    auto source = boost::make_shared<filters::VideoSource>();
    MediaFileRecord file;
    file.path = input;
    file.name = L"clip";
    std::vector<MediaFileRecord> records;
    source->ReadMediaFile(file, records);
    source->SetRecords(records);
    const std::string windowless = dir / "windowless";
    ASSERT_EQ(Storage::RunExportToCompletion(boost::make_shared<Storage::FFmpegExport>(
                                                 std::vector<boost::shared_ptr<filters::IVideoSource>>{source}),
                                             windowless, {task}),
              0);
    ASSERT_EQ(Listing(windowless), written);
    const auto copy = Snapshot(windowless), ourCopy = Snapshot(dir / "window");
    EXPECT_TRUE(copy.begin()->second == ourCopy.begin()->second);
}

// The end edge dragged on the main time line and let go: the seek to it is
// made while the drag is still on, so the cursor update that would copy the
// time inputs into the task comes only with the next tick. A click on an
// export button before that tick (a seek decoding a long group of pictures
// holds the GUI thread while the click waits in the queue) must still export
// the window the inputs show: pictures 50 to 349, from the key frame at 2 s.
TEST_F(MediaExportRunTest, AnExportClickedRightAfterTheEdgeWasDraggedWritesTheWindowShown)
{
    struct Case {
        const char* name;
        bool toTheEnd;  // played to its end and stopped, else paused after 1 s
        const char* button;
    };
    const Case cases[] = {
        {"paused, current task", false, "on_CurrentTask_clicked"},
        {"played to the end, current task", true, "on_CurrentTask_clicked"},
        {"played to the end, all tasks", true, "on_AllTasks_clicked"},
    };
    const VideoPackets all = ReadVideoPackets(input);
    ASSERT_EQ(all.flagsAndSizes.size(), 500u);
    const std::vector<std::string> shown(all.flagsAndSizes.begin() + 50, all.flagsAndSizes.begin() + 350);
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / ("run" + std::to_string(run++));
        Window window;
        ASSERT_NO_FATAL_FAILURE(OpenWindow(window, folder));
        auto& [gui, panel, control, controller, start, mainTimeLine] = window;
        gui->ClearCalls();
        controller->Play();
        if (c.toTheEnd) {
            controller->SetSpeed(8.0);
            ASSERT_TRUE(RunUntil([&] { return !gui->Calls("SetPlaying 0").empty(); }));
            ASSERT_EQ(controller->CurrentPosition(), start + 20000);
        } else {
            ASSERT_TRUE(RunUntil([&] { return controller->CurrentPosition() >= start + 1000; }));
            controller->Pause();
        }

        gui->ExportModeChanged(true);
        gui->beginInput.Activate();
        gui->ExportSourceSelected(0);
        gui->beginInput.GetSelector().SetPosition(start + 3000);
        gui->beginInput.GetSelector().TimeSelected(start + 3000);
        gui->endInput.Activate();
        RunFor(100);
        gui->mainTimeLine.PositionDragged(start + 13000);
        gui->mainTimeLine.TimeSelected(start + 13000);
        ASSERT_EQ(gui->endInput.CurrentTime(), start + 13000);

        ASSERT_NO_FATAL_FAILURE(ClickAndWait(window, c.button));
        Storage::ExportTask task;
        panel->GetTask(0, task);
        EXPECT_EQ(task.FromTime, At(start + 3000));
        EXPECT_EQ(task.ToTime, At(start + 13000));

        const std::vector<std::string> written = Listing(folder);
        ASSERT_EQ(written.size(), 1u);
        const VideoPackets ours = ReadVideoPackets(folder + "/" + written.front());
        EXPECT_EQ(ours.flagsAndSizes.size(), shown.size());
        EXPECT_EQ(ours.flagsAndSizes, shown);
        EXPECT_EQ(ours.firstTime, "0.000000");
    }
}

// The begin edge dragged on the main time line and let go while still
// moving: the strip glides on under the cursor, and the begin input follows
// it. An export clicked during the glide writes the window the inputs show at
// the click; the glide ends there, as if let go at that point, so that the
// inputs and the task go on showing the window written.
TEST_F(MediaExportRunTest, AnExportClickedWhileTheTimeLineGlidesWritesTheWindowShownAtTheClick)
{
    // The strip takes its height from its background image; the rest of its
    // skin may be missing.
    const QString skin = "ExportRunGlide";
    const QString background = ImageResourcePath(ApplicationDirectory(), skin + "_VideoTimeLineBack");
    QDir().mkpath(ResourcesDirectory(ApplicationDirectory()));
    QImage image(8, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    ASSERT_TRUE(image.save(background, "PNG"));
    const std::shared_ptr<void> removal(nullptr, [&](void*) { QFile::remove(background); });
    int64_t now = 1000;
    auto line = std::make_shared<QTimeLineControl>(TextStyleRecord(skin.toStdString()), [&] { return now; });
    line->resize(800, line->minimumHeight());
    ASSERT_EQ(line->height(), 40);

    Window window;
    window.mainTimeLine = line;
    ASSERT_NO_FATAL_FAILURE(OpenWindow(window, dir / "glide"));
    auto& [gui, panel, control, controller, start, mainTimeLine] = window;
    gui->ExportModeChanged(true);
    gui->ExportSourceSelected(0);
    // 1 s to 13 s typed in; the begin input is the one being edited.
    for (auto [input, at] : {std::pair{&gui->endInput, start + 13000}, std::pair{&gui->beginInput, start + 1000}}) {
        input->Activate();
        input->GetSelector().SetPosition(at);
        input->GetSelector().TimeSelected(at);
    }
    const auto task = [&] {
        Storage::ExportTask current;
        panel->GetTask(panel->CurrentIndex(), current);
        return current;
    };
    ASSERT_TRUE(RunUntil([&] {
        return task().FromTime == At(start + 1000) && task().ToTime == At(start + 13000) &&
               line->PositionToTime(line->Position()) == start + 1000;
    }));

    // 20 s on 800 px: 5 ms a pixel. 90 px in 60 ms, let go at once: 1.45 s,
    // and half a second of 1500 px/s more, to 5.2 s.
    const int y = line->height() / 2;
    SendMouse(*line, QEvent::MouseButtonPress, {400, y});
    for (int x : {370, 340, 310}) {
        now += 20;
        SendMouse(*line, QEvent::MouseMove, {x, y});
    }
    SendMouse(*line, QEvent::MouseButtonRelease, {310, y});
    ASSERT_EQ(line->MoveAnimation().state(), QAbstractAnimation::Running);
    line->MoveAnimation().setCurrentTime(160);
    const int64_t shown = gui->beginInput.CurrentTime();
    ASSERT_GT(shown, start + 2500);
    ASSERT_LT(shown, start + 3500);

    int completed = 0;
    QObject::connect(control.get(), &QExportControlPanel::OnComplete, control.get(), [&] { ++completed; });
    QMetaObject::invokeMethod(control.get(), "on_CurrentTask_clicked");
    EXPECT_EQ(task().FromTime, At(shown));
    EXPECT_EQ(task().ToTime, At(start + 13000));
    EXPECT_NE(line->MoveAnimation().state(), QAbstractAnimation::Running);
    ASSERT_TRUE(RunUntil([&] { return completed > 0 && controller->RunningExportTasks() == 0; }));
    EXPECT_TRUE(control->Message().isHidden()) << control->Message().text().toStdString();
    // The edge stayed where the click found it.
    EXPECT_NEAR(static_cast<double>(gui->beginInput.CurrentTime()), static_cast<double>(shown), 40.0);

    const std::vector<std::string> written = Listing(dir / "glide");
    ASSERT_EQ(written.size(), 1u);
    // From the key frame at 2 s, the last before the shown begin (the window
    // before the drag would start at 0, the glide's end at 4 s), to the
    // pictures of 13 s.
    const int shownPicture = static_cast<int>((shown - start) * 25 / 1000);
    EXPECT_TRUE(RunsFromTo(WrittenNumbers(dir / ("glide/" + written.front())), 50, shownPicture, 324, 349))
        << "begin shown at picture " << shownPicture;
}

// The fixture archive and a 10 s AVI of numbered pictures (25 a second, a key
// frame every 2 s). One of them was the last source chosen in the source
// browser, which left its kind in the settings; the program then starts
// with the other on the command line, and the user exports from the window.
class CommandLineSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        Storage::InstallExportEngineFactory();
        QApplicationSettings& settings = QApplicationSettings::Instance();
        saved = settings.Live;
        savedSaveLiveValues = settings.SaveLiveValues;
        ASSERT_TRUE(testsupport::MakeNumberedVideo(clip, 250, 25, {"-c:v", "mpeg4", "-g", "50", "-q:v", "2"}, 160,
                                                   120));
        settings.Live.Channels.clear();
        settings.Live.ExportFolder = Wide(out);
    }
    void TearDown() override
    {
        playback::SetExportEngineFactory({});
        QApplicationSettings& settings = QApplicationSettings::Instance();
        settings.Live = saved;
        settings.SaveLiveValues = savedSaveLiveValues;
    }

    // What the source browser leaves after it opened the media file, or the
    // archive, and Apply was pressed.
    void RememberBrowsed(bool archiveBrowsed)
    {
        SettingsProfile& live = QApplicationSettings::Instance().Live;
        if (archiveBrowsed) {
            live.SourceMode = ISourceConfiguration::DRIVES;
            live.VideoFolders[ISourceConfiguration::DRIVES] = {Wide(archive.first), Wide(archive.second)};
        } else {
            live.SourceMode = ISourceConfiguration::SINGLE_FILE;
            live.VideoFolders[ISourceConfiguration::SINGLE_FILE] = {Wide(clip)};
        }
        live.SourceNativeVideo = archiveBrowsed;
        live.ExportVideo = true;
    }

    // A command line naming `source`, applied to the settings as the
    // program's start does.
    static StartOptions CommandLine(const std::string& source)
    {
        StartOptions options;
        options.source = source;
        QApplicationSettings::Instance().ApplyStartOptions(options);
        return options;
    }

    struct Window {
        std::shared_ptr<playback::HeadlessGui> gui = std::make_shared<playback::HeadlessGui>();
        std::shared_ptr<QExportPanel> panel = std::make_shared<QExportPanel>();
        std::shared_ptr<QExportControlPanel> control = std::make_shared<QExportControlPanel>();
        std::unique_ptr<playback::PlayersController> controller;
    };
    static void Start(Window& window, const StartOptions& options)
    {
        playback::PlaybackGui bundle = playback::HeadlessGui::Bundle(window.gui);
        bundle.exportPanel = window.panel;
        bundle.exportControl = window.control;
        window.controller = MakeController(bundle);
        window.controller->Initialize(options, nullptr, QRect(0, 0, 320, 240));
        ASSERT_FALSE(window.controller->GetPlayers().empty());
    }
    // The user's steps: export mode, the first channel dropped onto the task,
    // `from` and `to` typed into the time inputs; waits for the task to take
    // them.
    static void SetWindow(Window& window, int64_t from, int64_t to)
    {
        playback::HeadlessGui& gui = *window.gui;
        gui.ExportModeChanged(true);
        gui.ExportSourceSelected(0);
        for (auto [input, at] : {std::pair{&gui.beginInput, from}, std::pair{&gui.endInput, to}}) {
            input->Activate();
            input->GetSelector().SetPosition(at);
            input->GetSelector().TimeSelected(at);
        }
        ASSERT_TRUE(RunUntil([&] {
            Storage::ExportTask task;
            window.panel->GetTask(window.panel->CurrentIndex(), task);
            return task.ChannelIds.size() == 1 && task.FromTime == At(from) && task.ToTime == At(to);
        })) << "the task never took the window";
    }
    // Clicks "Current task" and waits for the run's end.
    static void ExportCurrentTask(Window& window)
    {
        int completed = 0;
        QObject::connect(window.control.get(), &QExportControlPanel::OnComplete, window.control.get(),
                         [&] { ++completed; });
        QMetaObject::invokeMethod(window.control.get(), "on_CurrentTask_clicked");
        ASSERT_TRUE(RunUntil([&] { return completed > 0 && window.controller->RunningExportTasks() == 0; }));
        // The report's message is set by a call queued behind the end.
        QCoreApplication::processEvents();
    }

    TwoVolumeArchive archive;
    std::string clip = archive.dir / "clip.avi";
    std::string out = archive.dir / "out";
    SettingsProfile saved;
    bool savedSaveLiveValues = true;
};

// The engine is the one of the source that plays, whichever kind the source
// browser left: the archive is copied natively, the media file re-muxed.
TEST_F(CommandLineSourceTest, AnExportFromTheWindowUsesTheEngineOfTheCommandLinesSource)
{
    for (const bool archiveOnTheCommandLine : {true, false}) {
        SCOPED_TRACE(archiveOnTheCommandLine ? "media file browsed, archive on the command line"
                                             : "archive browsed, media file on the command line");
        std::filesystem::remove_all(out);
        RememberBrowsed(!archiveOnTheCommandLine);
        Window window;
        ASSERT_NO_FATAL_FAILURE(Start(window, CommandLine(archiveOnTheCommandLine ? archive.Source() : clip)));
        const SettingsProfile& live = QApplicationSettings::Instance().Live;
        EXPECT_EQ(live.SourceNativeVideo.load(), archiveOnTheCommandLine);
        EXPECT_TRUE(live.ExportVideo.load());

        if (archiveOnTheCommandLine) {
            // Camera 1's first file, 10:00:00 to 10:00:04.
            ASSERT_NO_FATAL_FAILURE(SetWindow(window, Base() + 1000, Base() + 3000));
            ASSERT_NO_FATAL_FAILURE(ExportCurrentTask(window));
            EXPECT_TRUE(window.control->Message().isHidden()) << window.control->Message().text().toStdString();
            auto copy = exporttest::Open(out);
            ASSERT_TRUE(copy);
            EXPECT_EQ(Channels(*copy), std::vector<std::string>{"1"});
            const std::vector<FrameCopy> recorded = ReadChannel(*exporttest::Open(archive.Source()), "1");
            ASSERT_GE(recorded.size(), 20u);
            const std::vector<FrameCopy> copied = ReadChannel(*copy, "1");
            EXPECT_TRUE(copied == std::vector<FrameCopy>(recorded.begin(), recorded.begin() + 20))
                << copied.size() << " frames copied";
        } else {
            const int64_t start = window.controller->GetPlayConverter()->GetArchivePeriods().front().start;
            ASSERT_NO_FATAL_FAILURE(SetWindow(window, start + 3000, start + 7000));
            ASSERT_NO_FATAL_FAILURE(ExportCurrentTask(window));
            EXPECT_TRUE(window.control->Message().isHidden()) << window.control->Message().text().toStdString();
            const std::vector<std::string> written = Listing(out);
            ASSERT_EQ(written.size(), 1u);
            // Pictures 75 to 174 are the window's, led in from the key frame
            // at or before 3 s and ended before the one after 7 s.
            EXPECT_TRUE(RunsFromTo(WrittenNumbers(out + "/" + written.front()), 50, 75, 174, 199));
        }
    }
}

// A run that cannot start, or that fails, says so in the window; the next
// source opened takes the message away.
TEST_F(CommandLineSourceTest, AFailedExportsMessageShowsUntilTheSourceChanges)
{
    const std::string blocked = archive.dir / "a file";
    std::ofstream(blocked) << "not a folder";
    struct Case {
        const char* name;
        bool engine;             // else the factory makes none
        std::string folder;      // the export folder setting
        const char* message;     // shown at the end of the run
    };
    const Case cases[] = {
        {"no engine", false, out, "The open source cannot be exported"},
        {"no folder for the file", true, blocked + "/inside", "Copy error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.engine)
            playback::SetExportEngineFactory(
                [](const auto&, const auto&) { return boost::shared_ptr<Storage::IPlayerExport>(); });
        else
            Storage::InstallExportEngineFactory();
        RememberBrowsed(false);
        QApplicationSettings::Instance().Live.ExportFolder = Wide(c.folder);
        Window window;
        ASSERT_NO_FATAL_FAILURE(Start(window, CommandLine(clip)));
        const int64_t start = window.controller->GetPlayConverter()->GetArchivePeriods().front().start;
        ASSERT_NO_FATAL_FAILURE(SetWindow(window, start + 3000, start + 7000));
        ASSERT_NO_FATAL_FAILURE(ExportCurrentTask(window));
        EXPECT_FALSE(window.control->Message().isHidden());
        EXPECT_EQ(window.control->Message().text().toStdString(), c.message);
        EXPECT_TRUE(window.gui->LastEnabledState().playback);

        // A source given to the running program, as a second start passes
        // it on.
        window.controller->OpenSource(CommandLine(archive.Source()));
        ASSERT_EQ(window.controller->GetPlayers().size(), 3u);
        EXPECT_TRUE(window.control->Message().isHidden()) << window.control->Message().text().toStdString();
        EXPECT_FALSE(window.control->Progress().isHidden());
    }
}

// Snapshots and prints capture the rendered scene; the recording device
// reads back every pixel in one dark colour.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        saved = QApplicationSettings::Instance().Live;
    }
    void TearDown() override { QApplicationSettings::Instance().Live = saved; }

    gavex_test::TempDir dir{"export-capture"};
    SettingsProfile saved;
};

TEST_F(CaptureTest, SnapshotsOfOneSecondAreNumberedInsideTheFolder)
{
    const QDateTime stamp(QDate(2026, 3, 14), QTime(10, 20, 30));
    for (const std::string& folder : {dir / "shots", dir / "slashed/"}) {
        SCOPED_TRACE(folder);
        QApplicationSettings::Instance().Live.ExportFolder = Wide(folder);
        auto gui = std::make_shared<playback::HeadlessGui>();
        auto controller = MakeController(playback::HeadlessGui::Bundle(gui));
        controller->GetRenderer()->Start(nullptr, QRect(0, 0, 64, 48));
        controller->SetSnapshotClock([&] { return stamp; });
        controller->SaveScreenshot();
        controller->SaveScreenshot();
        controller->GetRenderer()->Stop();

        EXPECT_EQ(gui->Calls("PrepareCapture").size(), 2u);
        const QDir shots(QString::fromStdString(folder));
        EXPECT_EQ(shots.entryList(QDir::Files, QDir::Name),
                  (QStringList{"14-03-2026 10-20-30 1.jpg", "14-03-2026 10-20-30.jpg"}));
        const QImage image(shots.filePath("14-03-2026 10-20-30.jpg"));
        EXPECT_EQ(image.size(), QSize(64, 48));
    }
    // Nothing landed beside the folders.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files), QStringList());
}

TEST_F(CaptureTest, APrintHasOnePageWithTheSceneAtTheLeft)
{
    const QString pdf = QString::fromStdString(dir / "print.pdf");
    auto gui = std::make_shared<playback::HeadlessGui>();
    playback::PlaybackGui bundle = playback::HeadlessGui::Bundle(gui);
    // The layer prints through the preview's page painting into a PDF in
    // place of showing the preview.
    class Controls final : public playback::IControlsLayer {
    public:
        explicit Controls(QString path) : path(std::move(path)) {}
        void StartPrevFrameAlpha() override {}
        void StopPrevFrameAlpha() override {}
        void StopPrevFrameFade() override {}
        void SetPrevFrameAlpha(int32_t) override {}
        void InvalidateAll() override {}
        void RenderDirty() override {}
        void PostNewFile(int32_t) override {}
        void BrowseSources() override {}
        void PrepareCapture() override { ++prepared; }
        void PrintImage(const QString& printTitle, const QImage& image) override
        {
            title = printTitle;
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(path);
            printer.setPageSize(QPageSize(QPageSize::A4));
            printer.setPageOrientation(QPageLayout::Portrait);
            QCustomPrint print(nullptr, image);
            print.printPreview(&printer);
        }
        QString path;
        QString title;
        int prepared = 0;
    };
    auto controls = std::make_shared<Controls>(pdf);
    bundle.controls = controls;
    auto controller = MakeController(bundle);
    // A scene twice as high as wide: on a portrait page it fills the
    // height and leaves the right of the page blank.
    controller->GetRenderer()->Start(nullptr, QRect(0, 0, 100, 200));
    controller->PrintFrame();
    controller->GetRenderer()->Stop();
    EXPECT_EQ(controls->prepared, 1);
    EXPECT_EQ(controls->title, "Print");
    ASSERT_TRUE(QFile::exists(pdf));

    QProcess info;
    info.start("pdfinfo", {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+1\\n")));

    const QString prefix = QString::fromStdString(dir / "page");
    QProcess render;
    render.start("pdftoppm", {"-r", "20", "-gray", "-singlefile", pdf, prefix});
    ASSERT_TRUE(render.waitForFinished(30000));
    ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    const QImage page(prefix + ".pgm");
    ASSERT_FALSE(page.isNull());
    const int middle = page.height() / 2;
    EXPECT_LT(qGray(page.pixel(page.width() * 15 / 100, middle)), 60);
    EXPECT_LT(qGray(page.pixel(page.width() * 50 / 100, middle)), 60);
    EXPECT_GT(qGray(page.pixel(page.width() * 90 / 100, middle)), 200);
}

}  // namespace
