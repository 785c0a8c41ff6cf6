// The controls layer off screen: its layout over the channel grid, the play
// and export modes with their signals, the enabled state, the previous-frame
// fade, the calls that cross threads, the start of an export drag and a
// failed batch's message on the export bar.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QWidget>
#include <boost/make_shared.hpp>

#include "config/QApplicationSettings.h"
#include "widgets/QBasePanel.h"
#include "widgets/QCustomButton.h"
#include "app/windows/QControlsGuiLayer.h"
#include "gui/panels/ExportPanels.h"
#include "app/windows/RunEventsUntil.h"
#include "render/NullRendererDevice.h"
#include "render/Renderer.h"

namespace {

using Slot = QControlsGuiLayer::Slot;

// A time line that is only an address.
class NoTimeLine : public playback::ITimeLineControl {
public:
    // Every call is ignored: the tests use this time line only as the address that
    // ActiveTimeLineChanged reports, compared against each fake input's `selector`.
    void SetIntervals(const std::shared_ptr<utils::TimeConverter>&) override {}
    void ClearIntervals() override {}
    void SetPosition(int64_t) override {}
    void SetCutSelectionMode(playback::ECutSelectionMode) override {}
    void SetSelectionBegin(int64_t) override {}
    void SetSelectionEnd(int64_t) override {}
    void ClearSelection() override {}
};

// A time input as the layer sees one: its selector and its activation.
class FakeTimeInput : public QWidget, public playback::ITimeInputPanel {
public:
    // A fixed 150 by 40 px size gives the layer a time input whose size does not depend on the
    // loaded skin, so the layout numbers below stay the same.
    FakeTimeInput() { setFixedSize(150, 40); }
    playback::ITimeLineControl& Selector() override { return selector; }
    int64_t CurrentTime() const override { return 0; }
    bool IsActive() const override { return false; }
    // Emitting Activated() is the layer's cue to make this input's selector the active time line,
    // as input2->Activate() shows later with an "input2" event.
    void Activate() override { Activated(); }
    NoTimeLine selector;
};

// Each test gets its own QApplication, a renderer over a NullRendererDevice, and a layer whose
// slot factory supplies the fake inputs and fixed-height strips; for any other slot it returns
// null and the layer still provides the control.
class ControlsLayerTest : public ::testing::Test {
protected:
    ControlsLayerTest()
    {
        // Export is allowed in the shared settings before the layer is built, so the export mode
        // the tests switch to is available.
        QApplicationSettings::Instance().Live.ExportVideo = true;
        // The factory keeps raw pointers to the two fakes for the checks; the widgets are handed
        // to the layer and never deleted here.
        layer = std::make_unique<QControlsGuiLayer>(renderer, [this](Slot slot, QControlsGuiLayer&) -> QWidget* {
            if (slot == Slot::TimeInput1)
                return input1 = new FakeTimeInput;
            if (slot == Slot::TimeInput2)
                return input2 = new FakeTimeInput;
            // The rows' heights, whatever skin the test finds.
            if (slot == Slot::SelectedTimeLine || slot == Slot::UnitedTimeLine) {
                auto* strip = new QWidget;
                strip->setFixedHeight(slot == Slot::SelectedTimeLine ? 60 : 50);
                return strip;
            }
            return nullptr;
        });
        // Both signals append to `events`, so a test can check the order in which they fired, e.g.
        // {"export", "input1"} when export mode is entered.
        layer->Signals().ExportModeChanged.connect(
            [this](bool exportMode) { events.push_back(exportMode ? "export" : "play"); });
        layer->Signals().ActiveTimeLineChanged.connect([this](playback::ITimeLineControl* timeLine) {
            // Any selector that belongs to neither fake input is recorded as "other", so an
            // unexpected active time line still shows up in a comparison.
            events.push_back(timeLine == nullptr                ? "none"
                             : timeLine == &input1->selector    ? "input1"
                             : timeLine == &input2->selector    ? "input2"
                                                                : "other");
        });
    }

    // Runs the event loop for `ms` of wall time in 10 ms slices with 2 ms sleeps, so timers and
    // animations get to fire; waiting without events would leave them stalled.
    static void Spin(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Declaration order matters: argc and argv are initialised before the QApplication that keeps
    // references to them, and `layer`, declared after `application` and `renderer`, is destroyed
    // before both.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QApplication application{m_argc, m_argv};
    std::shared_ptr<render::Renderer> renderer =
        std::make_shared<render::Renderer>(boost::make_shared<render::NullRendererDevice>());
    FakeTimeInput* input1 = nullptr;
    FakeTimeInput* input2 = nullptr;
    std::unique_ptr<QControlsGuiLayer> layer;
    std::vector<std::string> events;
};

TEST_F(ControlsLayerTest, LaysThePanelsOutAroundTheVideoArea)
{
    // Resize sets the scene to the whole size; the video area takes the full width and everything
    // above the two panel rows.
    layer->Resize(QSize(1200, 800));
    EXPECT_EQ(layer->sceneRect(), QRectF(0, 0, 1200, 800));
    const QRect video = layer->VideoArea();
    EXPECT_EQ(video, layer->Grid().geometry().toRect());
    EXPECT_EQ(video.topLeft(), QPoint(0, 0));
    EXPECT_EQ(video.width(), 1200);
    // Row 2 is as high as its highest panel: the 60 px strip or a skinned one.
    const int row2 = std::max(60, QBasePanel().minimumHeight());
    EXPECT_EQ(video.height(), 800 - row2 - 50) << "the panel rows lie below the video area";
    EXPECT_EQ(layer->ClearRect(), video) << "only the video area is cleared";
    // Worked example: 1199 / 2 - 150 - 80 + 2 = 599 - 230 + 2 = 371 px.
    EXPECT_EQ(layer->Control(Slot::ExportControlPanel)->width(), 1199 / 2 - 150 - 80 + 2);
    for (Slot slot : {Slot::SourceBrowser, Slot::SettingsPanel, Slot::ExportTaskSettings})
        EXPECT_EQ(layer->Control(slot)->size(), video.size()) << "the sliding panels cover the video area";

    // The renderer's geometry is the layer's size.
    renderer->SetGeometry(QRect(0, 0, 1000, 700));
    // Only the renderer was given the new geometry, yet the scene follows it, so the layer tracks
    // the renderer's size; 999 / 2 - 230 + 2 = 271 px for the export bar.
    EXPECT_EQ(layer->sceneRect(), QRectF(0, 0, 1000, 700));
    EXPECT_EQ(layer->VideoArea().width(), 1000);
    EXPECT_EQ(layer->Control(Slot::ExportControlPanel)->width(), 999 / 2 - 150 - 80 + 2);
}

TEST_F(ControlsLayerTest, ModesSwitchPagesAndTheActiveTimeInput)
{
    layer->Resize(QSize(1200, 800));
    EXPECT_EQ(layer->CurrentPage(), 0);
    // The camera selector counts as shown whether the widget itself or its graphics proxy reports
    // visibility.
    EXPECT_TRUE(layer->Control(Slot::CameraSelector)->isVisible() ||
                layer->Control(Slot::CameraSelector)->graphicsProxyWidget()->isVisible());
    EXPECT_FALSE(layer->Control(Slot::ExportPanel)->graphicsProxyWidget()->isVisible());

    layer->SwitchToExportMode();
    EXPECT_EQ(layer->CurrentPage(), 1);
    EXPECT_TRUE(layer->Grid().ExportMode());
    EXPECT_TRUE(layer->Control(Slot::ExportPanel)->graphicsProxyWidget()->isVisible());
    // Just after the switch the selector is still visible because its slide-out has only started;
    // the next line waits for the animation to hide it.
    EXPECT_TRUE(layer->Control(Slot::CameraSelector)->graphicsProxyWidget()->isVisible()) << "sliding out";
    const QGraphicsItem* cameras = layer->Control(Slot::CameraSelector)->graphicsProxyWidget();
    EXPECT_TRUE(gavex_test::RunEventsUntil([&] { return !cameras->isVisible(); })) << "slid out";
    EXPECT_TRUE(layer->Control(Slot::ExportPanel)->graphicsProxyWidget()->isVisible());
    // Entering export mode activates input 1, so the events are "export" then "input1".
    EXPECT_TRUE(layer->IsTimeInputActive(0));
    EXPECT_EQ(events, (std::vector<std::string>{"export", "input1"}));

    events.clear();
    // A second switch emits only the mode signal: no "input1" follows, since input 1 is already
    // the active time line.
    layer->SwitchToExportMode();
    EXPECT_EQ(events, (std::vector<std::string>{"export"})) << "input 1 is active already";

    events.clear();
    input2->Activate();
    EXPECT_FALSE(layer->IsTimeInputActive(0));
    EXPECT_TRUE(layer->IsTimeInputActive(1));
    EXPECT_EQ(events, (std::vector<std::string>{"input2"}));

    events.clear();
    // Leaving export mode deactivates both inputs and reports no active time line, hence "play"
    // then "none".
    layer->SwitchToPlayMode();
    EXPECT_EQ(layer->CurrentPage(), 0);
    EXPECT_FALSE(layer->Grid().ExportMode());
    EXPECT_FALSE(layer->IsTimeInputActive(0));
    EXPECT_FALSE(layer->IsTimeInputActive(1));
    EXPECT_EQ(events, (std::vector<std::string>{"play", "none"}));
}

// A failed batch's message names the task and the tasks not run: at the
// smallest window it is shown whole on the export bar, every line of it.
TEST_F(ControlsLayerTest, AFailedBatchsMessageShowsWholeAtTheSmallestWindow)
{
    QExportControlPanel* control = nullptr;
    // Replacing the fixture's layer destroys the old one; the fakes made here are not stored in
    // input1 or input2, and this layer's signals have no handlers.
    layer = std::make_unique<QControlsGuiLayer>(renderer, [&](Slot slot, QControlsGuiLayer&) -> QWidget* {
        if (slot == Slot::TimeInput1 || slot == Slot::TimeInput2)
            return new FakeTimeInput;
        if (slot == Slot::ExportControlPanel)
            return control = new QExportControlPanel;
        return nullptr;
    });
    ASSERT_NE(control, nullptr);
    // 960 by 540 is the smallest window the message must fit into.
    layer->Resize(QSize(960, 540));
    layer->SwitchToExportMode();
    const QString text = "Task 12 of 15: Error create exported file. Tasks 13 to 15 were not run.";
    control->setMessage(text);
    QLabel& message = control->Message();
    // The bar lays its rows out again for the shown label.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_TRUE(message.isVisible());
    EXPECT_EQ(message.text(), text);
    const QRect shown = message.geometry();
    EXPECT_TRUE(control->rect().contains(shown)) << "the label lies inside the bar";
    // The bounding box uses the label's own width and a 10000 px height, so only the width limits
    // it; its height is what all wrapped lines need, and that must not exceed the label's height.
    const QRect needed = message.fontMetrics().boundingRect(QRect(0, 0, shown.width(), 10000),
                                                            message.wordWrap() ? Qt::TextWordWrap : 0, text);
    EXPECT_LE(needed.width(), shown.width()) << "no line is cut";
    EXPECT_LE(needed.height(), shown.height()) << "no line is lost";
}

TEST_F(ControlsLayerTest, EnabledStateFollowsItsSixFlags)
{
    layer->SwitchToExportMode();
    events.clear();
    // Turning export off while in export mode sends the layer back to the play page, with the same
    // "play" and "none" events as SwitchToPlayMode.
    layer->ApplyEnabledState({true, true, false, true, false, false});
    EXPECT_EQ(layer->CurrentPage(), 0) << "export not allowed: back to the play page";
    EXPECT_EQ(events, (std::vector<std::string>{"play", "none"}));
    EXPECT_TRUE(layer->Control(Slot::SelectedTimeLine)->isEnabled());
    EXPECT_TRUE(layer->Control(Slot::ExportPanel)->isEnabled());
    EXPECT_FALSE(input1->isEnabled());
    EXPECT_FALSE(input2->isEnabled());
    EXPECT_FALSE(layer->ShotButton()->isEnabled());
    EXPECT_FALSE(layer->PrintButton()->isEnabled());
    EXPECT_TRUE(layer->Control(Slot::SettingsControlPanel)->isEnabled());

    events.clear();
    // This set keeps export off, so the page stays on play and no signal fires, while the other
    // controls change their enabled state.
    layer->ApplyEnabledState({false, false, true, false, true, true});
    EXPECT_TRUE(events.empty()) << "the play page stays";
    for (Slot slot : {Slot::SelectedTimeLine, Slot::UnitedTimeLine, Slot::TimeSelector, Slot::CameraSelector,
                      Slot::PlayControlPanel, Slot::ExportPanel})
        EXPECT_FALSE(layer->Control(slot)->isEnabled()) << static_cast<int>(slot);
    EXPECT_TRUE(input1->isEnabled());
    EXPECT_TRUE(layer->ShotButton()->isEnabled());
    EXPECT_FALSE(layer->Control(Slot::SettingsControlPanel)->isEnabled());

    // The controller's record reaches the widgets through the interface.
    playback::EnabledGui state;
    // With only `configuration` set, the settings panel is enabled and the play controls are not;
    // the processEvents calls before each check let the state reach the widgets.
    state.configuration = true;
    layer->Interface()->SetEnabledState(state);
    QCoreApplication::processEvents();
    EXPECT_FALSE(layer->Control(Slot::PlayControlPanel)->isEnabled());
    EXPECT_TRUE(layer->Control(Slot::SettingsControlPanel)->isEnabled());
    state.playback = true;
    state.capture = true;
    layer->Interface()->SetEnabledState(state);
    QCoreApplication::processEvents();
    EXPECT_TRUE(layer->Control(Slot::PlayControlPanel)->isEnabled());
    EXPECT_TRUE(layer->ShotButton()->isEnabled());
}

TEST_F(ControlsLayerTest, PreviousFrameFadeDrivesTheRenderer)
{
    playback::IControlsLayer& controls = *layer->Interface();
    // The renderer takes the value at once, while the layer's PrevFrameAlpha property still reads
    // 0, so the property is not where the current value is kept.
    controls.SetPrevFrameAlpha(100);
    EXPECT_EQ(renderer->GetPrevFrameAlpha(), 100);
    EXPECT_EQ(layer->property("PrevFrameAlpha").toInt(), 0) << "the property reads 0";

    controls.StartPrevFrameAlpha();
    // After 60 ms the fade is under way: the renderer's alpha lies strictly between 0 and 256.
    Spin(60);
    const int midway = renderer->GetPrevFrameAlpha();
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 256);
    // Stopping jumps to 255, and the 100 ms spin afterwards shows no timer goes on changing it.
    controls.StopPrevFrameFade();
    EXPECT_EQ(renderer->GetPrevFrameAlpha(), 255) << "a step shows the new frame alone";
    Spin(100);
    EXPECT_EQ(renderer->GetPrevFrameAlpha(), 255) << "the fade stopped";

    controls.StartPrevFrameAlpha();
    // A new fade started from 255 runs on until the alpha reaches 0.
    EXPECT_TRUE(gavex_test::RunEventsUntil([&] { return renderer->GetPrevFrameAlpha() == 0; })) << "faded out";
}

TEST_F(ControlsLayerTest, RequestsReachTheControllerOnTheGuiThread)
{
    int screenshots = 0;
    int prints = 0;
    std::vector<std::pair<int, std::thread::id>> files;
    layer->Signals().ScreenshotRequested.connect([&] { ++screenshots; });
    layer->Signals().PrintRequested.connect([&] { ++prints; });
    layer->Signals().FileOpened.connect([&](int channel) { files.emplace_back(channel, std::this_thread::get_id()); });

    // Button clicks reach the signals synchronously: one screenshot and two prints are counted
    // without running the event loop.
    layer->ShotButton()->click();
    layer->PrintButton()->click();
    layer->PrintButton()->click();
    EXPECT_EQ(screenshots, 1);
    EXPECT_EQ(prints, 2);

    // PostNewFile is called from another thread; the handler does not run there but after
    // processEvents, on the test's thread, as the stored thread id shows.
    std::thread reader([&] { layer->Interface()->PostNewFile(3); });
    reader.join();
    EXPECT_TRUE(files.empty()) << "queued to the GUI thread";
    QCoreApplication::processEvents();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, 3);
    EXPECT_EQ(files[0].second, std::this_thread::get_id());
}

TEST_F(ControlsLayerTest, ChangedSceneAreasAreRepaintedOnTheNextTick)
{
    layer->Resize(QSize(1000, 700));
    // RenderDirty paints what is pending, so the dirty list starts empty before one control asks
    // for an update.
    layer->RenderDirty();
    ASSERT_TRUE(layer->DirtyRects().empty());
    layer->Control(Slot::UnitedTimeLine)->update();
    Spin(100);
    // Within the 100 ms spin the repaint timer has painted the changed area, and the layer image
    // has the scene's size.
    EXPECT_TRUE(layer->DirtyRects().empty()) << "the 16 ms timer repainted them";
    EXPECT_FALSE(layer->LayerImage().isNull());
    EXPECT_EQ(layer->LayerImage().size(), QSize(1000, 700));
}

// Dragging a channel in export mode turns its picture into a snapshot that
// takes over the drag; without a picture or with the export panel off,
// nothing starts.
TEST_F(ControlsLayerTest, ExportDragStartsFromTheChannelsPicture)
{
    std::vector<std::pair<QSize, int>> snapshots;
    // The factory records each snapshot's image size and channel and returns a plain rectangle
    // item; when a drag starts, the layer adds that item to the scene.
    layer->SetDragImageFactory([&](const QImage& image, int channel) -> QGraphicsItem* {
        snapshots.emplace_back(image.size(), channel);
        return new QGraphicsRectItem(QRectF(QPointF(0, 0), QSizeF(image.size())));
    });
    renderer->AddPin();
    renderer->AddPin();
    layer->Resize(QSize(1000, 700));
    // The empty arguments still build the grid's items, which ItemByChannel(1) below relies on.
    layer->Grid().CreateItems({}, {});
    layer->SwitchToExportMode();
    layer->RenderDirty();  // the pins take the items' rectangles
    QVideoItem* item = layer->Grid().ItemByChannel(1);
    ASSERT_NE(item, nullptr);
    const QRect pinRect = renderer->GetPin(1)->GetRect();
    ASSERT_FALSE(pinRect.isEmpty());
    const QPointF inside(10, 10);
    // The scene's item count before any drag; only a started drag adds one item.
    const int items = layer->items().size();

    // Three cases start no drag: the renderer is not yet running, the export panel is disabled, or
    // the point lies outside the channel's picture.
    layer->OnItemMoved(item, inside);
    EXPECT_TRUE(snapshots.empty()) << "the renderer has no picture while it does not run";
    EXPECT_EQ(layer->items().size(), items);

    QWidget target;
    renderer->Start(&target, QRect(0, 0, 1000, 700));
    layer->Control(Slot::ExportPanel)->setEnabled(false);
    layer->OnItemMoved(item, inside);
    EXPECT_TRUE(snapshots.empty()) << "the export panel is off";

    layer->Control(Slot::ExportPanel)->setEnabled(true);
    layer->OnItemMoved(item, QPointF(-5000, -5000));
    EXPECT_TRUE(snapshots.empty()) << "outside the channel's picture";

    // With the renderer running, the panel enabled and the point inside, the snapshot has the size
    // of pin 1's rectangle and names channel 1.
    layer->OnItemMoved(item, inside);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].first, pinRect.size());
    EXPECT_EQ(snapshots[0].second, 1);
    EXPECT_EQ(layer->items().size(), items + 1) << "the snapshot is in the scene";
    // The renderer is stopped before `target`, the widget it was started on, leaves scope.
    renderer->Stop();
}

}  // namespace
