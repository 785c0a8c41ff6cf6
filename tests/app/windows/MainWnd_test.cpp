// The main window on a private X server: its placement from the stored
// geometry, its first show, its close with the state saved (and the close an
// export refuses), the commands of later instances and the report of a
// render device that cannot be made.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <QApplication>
#include <QMessageBox>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QGraphicsProxyWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <boost/make_shared.hpp>

#include "app/GavexPlayer.h"
#include "config/QApplicationSettings.h"
#include "widgets/QCustomButton.h"
#include "widgets/QImageItem.h"
#include "gui/panels/QSettingsControlPanel.h"
#include "gui/panels/QSettingsPanel.h"
#include "gui/sources/QNavigationPanel.h"
#include "widgets/QCustomInputs.h"
#include "app/windows/QControlsGuiLayer.h"
#include "app/windows/QMainWnd.h"
#include "app/windows/RunEventsUntil.h"
#include "gui/timeline/QTimeSelector.h"
#include "platform/D3D9.h"
#include "playback/IPlayersController.h"
#include "render/D3DRendererDevice.h"
#include "render/NullRendererDevice.h"
#include "render/OGLRendererDevice.h"
#include "render/Renderer.h"
#include "support/TempDir.h"
#include "app/windows/WindowFixture.h"

namespace {

using gavex_test::WindowFixture;

// The export page slid in and came to rest, the play page gone.
bool ExportPageAtRest(QControlsGuiLayer& layer)
{
    // The page's left edge reaching exactly 0.0 in scene coordinates marks the end of the slide.
    // During the animation the proxy is already visible with a non-zero left, so visibility alone
    // would pass too early. The camera selector being hidden shows the play page has finished
    // sliding out too.
    const QGraphicsProxyWidget* page = layer.Control(QControlsGuiLayer::Slot::ExportPanel)->graphicsProxyWidget();
    return page->isVisible() && page->geometry().left() == 0.0 &&
           !layer.Control(QControlsGuiLayer::Slot::CameraSelector)->graphicsProxyWidget()->isVisible();
}

TEST(WindowGeometry, StoredRectanglesAreMovedAndClippedIntoTheScreens)
{
    // With margins 4 and 24 on a 1280x1024 screen, the expected rectangle is insets of 4 on the
    // left, right and bottom and 24 at the top: right 1279-4=1275, bottom 1023-4=1019.
    const QRect area = UsableWindowArea({QRect(0, 0, 1280, 1024)}, 4, 24);
    EXPECT_EQ(area, QRect(QPoint(4, 24), QPoint(1275, 1019)));
    // Two screens side by side give their bounding rectangle: 0..1280 and 1280..3200 in width, and
    // the taller screen's 1080 in height. With zero margins nothing is inset.
    EXPECT_EQ(UsableWindowArea({QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)}, 0, 0),
              QRect(0, 0, 3200, 1080))
        << "screens side by side make one area";

    const struct {
        const char* what;
        QRect wanted;
        QRect placed;
    } cases[] = {
        {"inside stays", QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},
        {"default size at the origin", QRect(0, 0, 1024, 768), QRect(4, 24, 1024, 768)},
        {"past the top-left comes in", QRect(-200, -100, 800, 600), QRect(4, 24, 800, 600)},
        {"past the bottom-right comes back", QRect(1000, 900, 800, 600), QRect(476, 420, 800, 600)},
        {"on another screen that is gone", QRect(3000, 200, 800, 600), QRect(476, 200, 800, 600)},
        {"larger than the area covers it", QRect(100, 100, 2000, 1500), area},
    };
    // The case's name goes into the failure message, so a mismatch names the case that broke.
    for (const auto& c : cases)
        EXPECT_EQ(FitWindowIntoArea(c.wanted, area), c.placed) << c.what;
}

// The controller as the window drives it: records the calls; with a
// renderer it starts it on the window.
class RecordingController : public IPlayersController {
public:
    // Without a renderer, Initialize only records its arguments, which is enough for tests that
    // check placement and close.
    explicit RecordingController(std::shared_ptr<render::Renderer> renderer = nullptr)
        : m_renderer(std::move(renderer))
    {
    }
    // Counts calls so the tests can see the window starts the controller once, on the first show.
    // It keeps the source and target to check what the window passed.
    void Initialize(const StartOptions& options, QWidget* target, const QRect& area) override
    {
        ++initialized;
        initialSource = options.source;
        this->target = target;
        // Only with a renderer does the window become a real render target. Paint and click tests
        // need this.
        if (m_renderer)
            m_renderer->Start(target, area);
    }
    // Collects each source a later instance's command opens, in order. The command tests compare
    // this list.
    void OpenSource(const StartOptions& options) override { opened.push_back(options.source); }
    // Writes a distinctive layout into the live settings while saving. A close test can then see
    // that state saved by the controller ends up in the file.
    void SaveState() override
    {
        ++saved;
        QApplicationSettings::Instance().Live.Layout = {3, 2, 1, 0};
    }
    // Any non-zero count makes the window refuse to close. Tests flip this between 0 and a
    // positive value.
    int RunningExportTasks() const override { return exporting; }
    const std::shared_ptr<render::Renderer>& GetRenderer() const override { return m_renderer; }
    // Records each index the window selects, so channel presses can be checked in order.
    void SelectPlayer(size_t index) override { selected.push_back(static_cast<int>(index)); }

    // These are public counters and records so the tests can read and set them directly.
    int initialized = 0;
    int saved = 0;
    int exporting = 0;
    std::string initialSource;
    QWidget* target = nullptr;
    std::vector<std::string> opened;
    std::vector<int> selected;

private:
    std::shared_ptr<render::Renderer> m_renderer;
};

// Counts paint events reaching the window, to detect a repaint loop.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The comparison's bool adds 0 or 1.
        paints += event->type() == QEvent::Paint;
        // Returns false so the window still receives and handles every event it counts.
        return false;
    }
    int paints = 0;
};

// No stored layout either: the layout a close writes is the controller's.
class WindowTest : public WindowFixture {
protected:
    // The private display is 1280x1024. The placement tests assert this screen size and compute
    // their expected rectangles from it.
    WindowTest() : WindowFixture("mainwnd", "1280x1024x24") {}
    void SetUp() override
    {
        WindowFixture::SetUp();
        // If the fixture's own setup failed, the singleton may not be usable, so nothing more is
        // done.
        if (HasFatalFailure())
            return;
        // An empty layout means any layout found in the file after a close was written by the
        // controller's SaveState.
        QApplicationSettings::Instance().Live.Layout.clear();
    }

    // The file as a fresh settings object reads it.
    std::unique_ptr<QApplicationSettings> ReadBack() const
    {
        // A separate settings object reads only the fixture's file. What it holds therefore comes
        // from disk, not from the live singleton.
        auto read = std::make_unique<QApplicationSettings>();
        read->ReadFile(QString::fromStdString(SettingsPath()).toStdWString());
        return read;
    }
    // Runs the event loop for a fixed wall-clock time. Each pass handles events for up to 20 ms
    // and then sleeps 5 ms, so timers, animations and X server replies can arrive. The default is
    // 200 ms.
    static void Settle(int ms = 200)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(WindowTest, PlacesItselfFromTheStoredGeometry)
{
    // Every expectation below assumes the fixture's 1280x1024 screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen, QRect(0, 0, 1280, 1024));
    QApplicationSettings& settings = QApplicationSettings::Instance();
    auto controller = std::make_shared<RecordingController>();

    {
        // The window lives only inside this block. With no stored geometry it takes a default size
        // of 1024x768, and its minimum is 960x540.
        QMainWnd window(controller, nullptr, StartOptions());
        EXPECT_EQ(window.size(), QSize(1024, 768)) << "nothing stored";
        EXPECT_TRUE(screen.contains(window.geometry()));
        EXPECT_EQ(window.minimumSize(), QSize(960, 540));
    }
    // The stored rectangles cover three cases. A 400x300 rectangle is raised to the 960x540
    // minimum. A 1000x700 rectangle at 1200,900 keeps its size but is moved back on screen. A
    // 3000x2000 rectangle is cut to the usable area, so it is checked only as larger than
    // 1200x900.
    const struct {
        const char* what;
        QRect stored;
        QSize size;
    } cases[] = {
        {"smaller than the minimum", QRect(50, 60, 400, 300), QSize(960, 540)},
        {"beyond the bottom-right", QRect(1200, 900, 1000, 700), QSize(1000, 700)},
        {"larger than the screen", QRect(10, 10, 3000, 2000), QSize()},
    };
    for (const auto& c : cases) {
        settings.WindowLeft = c.stored.left();
        settings.WindowTop = c.stored.top();
        settings.WindowWidth = c.stored.width();
        settings.WindowHeight = c.stored.height();
        // A new window is built for each case because geometry is read from the singleton at
        // construction.
        QMainWnd window(controller, nullptr, StartOptions());
        EXPECT_TRUE(screen.contains(window.geometry())) << c.what << ": " << window.geometry().x() << ","
                                                        << window.geometry().y();
        if (c.size.isValid())
            EXPECT_EQ(window.size(), c.size) << c.what;
        else
            EXPECT_TRUE(window.width() > 1200 && window.height() > 900) << c.what << ": the whole usable area";
    }
    // The windows here are built but never shown, so Initialize is never called.
    EXPECT_EQ(controller->initialized, 0) << "nothing starts before the first show";
}

TEST_F(WindowTest, CloseSavesGeometryStateAndLayoutUnlessAnExportRuns)
{
    QApplicationSettings& settings = QApplicationSettings::Instance();
    // The stored geometry sets the starting rectangle. It is later overwritten by a resize, so the
    // file is expected to show 1100x650, not 1000x600.
    settings.WindowLeft = 40;
    settings.WindowTop = 50;
    settings.WindowWidth = 1000;
    settings.WindowHeight = 600;
    auto controller = std::make_shared<RecordingController>();
    StartOptions options;
    options.source = "/start";
    QMainWnd window(controller, nullptr, options);
    window.show();
    window.hide();
    // The second show must not start the controller again. Only the first show calls Initialize.
    window.show();
    Settle();
    EXPECT_EQ(controller->initialized, 1) << "only the first show";
    EXPECT_EQ(controller->initialSource, "/start");
    EXPECT_EQ(controller->target, &window);
    window.resize(1100, 650);
    // Lets the resize reach the window before close reads its normal geometry.
    Settle();

    // With exports running, close returns false. It saves nothing, leaves the window open and
    // writes no settings file.
    controller->exporting = 2;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible()) << "no close while an export runs";
    EXPECT_FALSE(window.IsClosing());
    EXPECT_EQ(controller->saved, 0);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath())) << "nothing written";

    controller->exporting = 0;
    // The normal geometry is taken before close, as the value the file should then hold.
    const QRect normal = window.normalGeometry();
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.IsClosing());
    // The controller is dropped during close. A later close therefore cannot save again.
    EXPECT_FALSE(window.HasController()) << "released at close";
    EXPECT_EQ(controller->saved, 1);
    ASSERT_TRUE(std::filesystem::exists(SettingsPath()));
    auto read = ReadBack();
    EXPECT_EQ(read->WindowLeft, normal.left());
    EXPECT_EQ(read->WindowTop, normal.top());
    EXPECT_EQ(read->WindowWidth, 1100);
    EXPECT_EQ(read->WindowHeight, 650);
    // A state of 0 is Qt::WindowNoState, a window that is neither maximised nor minimised.
    EXPECT_EQ(read->State, 0);
    EXPECT_EQ(read->Stored.Layout, (std::vector<int32_t>{3, 2, 1, 0})) << "the controller's state goes in the file";

    // The file is removed so the check at the end can show that the second close writes nothing.
    std::filesystem::remove(SettingsPath());
    window.show();
    EXPECT_TRUE(window.close()) << "a second close finds no controller";
    EXPECT_EQ(controller->saved, 1);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

// A file played from a folder whose name holds an escape character (legal
// on Linux): the close writes both settings files, and the next start reads
// them with nothing set aside. The path cannot be stored as it is, so it is
// not remembered at all: the file holds no other path in its place, which
// the next start would open (or report missing); the rest is kept.
TEST_F(WindowTest, ASourceNamedWithAControlCharacterIsNotRememberedAsAnotherPath)
{
    // The folder name contains the escape character 0x1B.
    const std::string folder = m_dir / "cam\x1B[1m";
    std::filesystem::create_directories(folder);
    // A sibling folder is created with the same name minus the escape character. If the path were
    // stored with that character stripped, it would name a folder that really exists.
    std::filesystem::create_directories(m_dir / "cam[1m");
    const std::string clip = folder + "/clip.avi";
    { std::ofstream(clip) << "x"; }
    // A second settings file joins the candidate list, so the close writes both and the next start
    // reads both.
    const std::string second = m_dir / "data.xml";
    QApplicationSettings& settings = QApplicationSettings::Instance();
    settings.CandidateFiles.push_back(QString::fromStdString(second).toStdWString());
    StartOptions options;
    options.source = clip;
    settings.ApplyStartOptions(options);
    // As after a source chosen in the window: the live profile is saved.
    settings.SaveLiveValues = true;
    // The source mode set by the start options is kept to check that the mode itself is still
    // stored.
    const int mode = settings.Live.SourceMode;
    auto controller = std::make_shared<RecordingController>();
    QMainWnd window(controller, nullptr, options);
    window.show();
    Settle();
    window.resize(1040, 620);
    Settle();
    EXPECT_TRUE(window.close());

    // A fresh object loads the same candidate files the way the next start would.
    QApplicationSettings next;
    next.CandidateFiles = settings.CandidateFiles;
    next.Load();
    // Any load note means a file was rejected or repaired. The message prints the first note.
    EXPECT_TRUE(next.LoadNotes.empty()) << next.LoadNotes.front();
    for (const std::string& path : {SettingsPath(), second}) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        // A file with ".bad" appended would be a file that was set aside. None may exist.
        EXPECT_FALSE(std::filesystem::exists(path + ".bad")) << path;
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // "clip.avi" must not appear in either file, so no path to the clip is stored in any form.
        EXPECT_EQ(text.find("clip.avi"), std::string::npos) << path << " names the clip by another path";
    }
    EXPECT_EQ(next.LastOpenedSource, "");
    EXPECT_EQ(next.Stored.SourceMode, mode);
    // The folder list for the stored mode is empty, so the clip's folder was not remembered under
    // any other name.
    EXPECT_EQ(next.Stored.VideoFolders[mode], std::vector<std::wstring>{});
    // The rest of the state is still kept: the width set by the resize reaches the file.
    EXPECT_EQ(next.WindowWidth, 1040);
}

TEST_F(WindowTest, MaximisedWindowKeepsItsNormalRectangle)
{
    auto controller = std::make_shared<RecordingController>();
    QMainWnd window(controller, nullptr, StartOptions());
    window.show();
    Settle();
    // Taken before maximising. The file should store this rectangle with the maximised state.
    const QRect normal = window.normalGeometry();
    window.setWindowState(Qt::WindowMaximized);
    Settle();
    EXPECT_TRUE(window.close());
    auto read = ReadBack();
    // Qt::WindowMaximized is stored as the state flag's integer value.
    EXPECT_EQ(read->State, static_cast<int>(Qt::WindowMaximized));
    EXPECT_EQ(QRect(read->WindowLeft, read->WindowTop, read->WindowWidth, read->WindowHeight), normal);

    // Reopened from that file: maximised again.
    QApplicationSettings& settings = QApplicationSettings::Instance();
    // Only the state is copied into the singleton. A window built from it must start maximised.
    settings.State = read->State;
    QMainWnd again(std::make_shared<RecordingController>(), nullptr, StartOptions());
    EXPECT_TRUE(again.windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(WindowTest, CommandsOfLaterInstances)
{
    auto controller = std::make_shared<RecordingController>();
    QMainWnd window(controller, nullptr, StartOptions());
    // Before the first show, both the open and the shutdown command are dropped. The window
    // neither opens a source nor closes.
    window.OnCommand("\"prog\" --source /early");
    window.OnCommand("shutdown");
    EXPECT_TRUE(controller->opened.empty()) << "ignored before the first show";
    EXPECT_FALSE(window.IsClosing());

    window.show();
    Settle();
    window.OnCommand("\"prog\" --source /other");
    // A line with an unknown option is rejected, and the help line opens nothing.
    window.OnCommand("\"prog\" --bogus");
    window.OnCommand("\"prog\" --help");
    // The dump switch has no effect in a running window. The source on the same line is still
    // opened.
    window.OnCommand("\"prog\" --dump --source /dumped");
    EXPECT_EQ(controller->opened, (std::vector<std::string>{"/other", "/dumped"}))
        << "rejected lines and help are dropped; the dump switch does nothing here";
    EXPECT_TRUE(window.isVisible());

    // Shutdown goes through the same refusal as close while an export runs.
    controller->exporting = 1;
    window.OnCommand("shutdown");
    EXPECT_TRUE(window.isVisible()) << "no close while an export runs";
    controller->exporting = 0;
    // With no export running, shutdown closes and saves once.
    window.OnCommand("shutdown");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(controller->saved, 1);
}

// A source that gave nothing is reported in a warning box over the window
// once the call that opened it has returned; the window then takes the
// next source.
TEST_F(WindowTest, SourceWithoutChannelsIsReportedOverTheWindow)
{
    auto controller = std::make_shared<RecordingController>();
    QMainWnd window(controller, nullptr, StartOptions());
    window.show();
    Settle();
    QString shownText;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    bool shownDuringTheCall = false;
    // The warning is raised through the controller.
    controller->NothingToPlay("No video from \"/gone\": the path does not exist.");
    // Checked right after the call returns. No modal box may be open yet.
    shownDuringTheCall = QApplication::activeModalWidget() != nullptr;
    // After 300 ms, any modal message box is read and answered. Its text and icon are kept for the
    // checks below.
    QTimer::singleShot(300, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownText = box->text();
            shownIcon = box->icon();
            box->done(QMessageBox::Ok);
        }
    });
    // 800 ms lets the box appear and the 300 ms timer fire and close it.
    Settle(800);
    EXPECT_FALSE(shownDuringTheCall) << "the box waits for the event loop";
    EXPECT_EQ(shownText, "No video from \"/gone\": the path does not exist.");
    EXPECT_EQ(shownIcon, QMessageBox::Warning);
    // Once answered, no modal widget is left.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    window.OnCommand("\"prog\" --source /sample");
    EXPECT_EQ(controller->opened, (std::vector<std::string>{"/sample"})) << "the next source is taken";
    window.close();
}

TEST_F(WindowTest, TopMostFollowsTheSetting)
{
    QApplicationSettings& settings = QApplicationSettings::Instance();
    settings.Live.TopMost = true;
    QMainWnd window(std::make_shared<RecordingController>(), nullptr, StartOptions());
    // The flag is taken from the setting when the window is built.
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    window.show();
    Settle();
    settings.Live.TopMost = false;
    // Changing the flag re-applies it to the shown window.
    window.ApplyTopMost();
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Changing window flags hides a shown Qt widget, so the window has to show itself again.
    EXPECT_TRUE(window.isVisible()) << "shown again after the flag changed";
    window.close();
}

TEST_F(WindowTest, PaintsThePresentedPictureWithoutARepaintLoop)
{
    // A background of one colour, which the renderer tiles over the window.
    std::filesystem::create_directories(m_dir / "Resources");
    // A 16x16 single-colour image tiled over the window makes every pixel, including the probe,
    // that colour.
    QImage background(16, 16, QImage::Format_RGB32);
    background.fill(QColor(30, 160, 90));
    ASSERT_TRUE(background.save(QString::fromStdString(m_dir / "Resources/Back_main.png")));
    auto renderer = std::make_shared<render::Renderer>(boost::make_shared<render::D3DRendererDevice>());
    // The root ends with a slash, and the image was saved under Resources/ in the same folder.
    renderer->SetResourceRoot(QString::fromStdString(m_dir.path() + "/"));
    auto controller = std::make_shared<RecordingController>(renderer);
    QMainWnd window(controller, nullptr, StartOptions());
    PaintCounter counter;
    window.installEventFilter(&counter);
    window.show();
    Settle(800);
    const auto device = boost::dynamic_pointer_cast<render::D3DRendererDevice>(renderer->GetDevice());
    const QImage front = device->FrontImage();
    ASSERT_FALSE(front.isNull()) << "the renderer presented into the window";
    // Grabbing from the X server shows what actually reached the screen, not just what the device
    // holds.
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
    ASSERT_EQ(shown.size(), window.size());
    // The centre is probed, away from the edges.
    const QPoint probe(window.width() / 2, window.height() / 2);
    EXPECT_EQ(QColor(front.pixel(probe)), QColor(30, 160, 90));
    EXPECT_EQ(QColor(shown.pixel(probe)), QColor(30, 160, 90)) << "the X server shows what was presented";
    // Served from the presented picture, paints ask for no further pass.
    Settle(300);
    const int paintsBefore = counter.paints;
    Settle(500);
    // A loop would keep producing paints. At most two in 500 ms shows each paint reuses the
    // presented picture without scheduling another.
    EXPECT_LE(counter.paints - paintsBefore, 2) << "no repaint loop";
    window.close();
}

// The user's click travels from the window into the scene: the export mode
// button slides the export page in.
TEST_F(WindowTest, ExportModeButtonSlidesTheExportPageIn)
{
    // Export must be enabled in the settings for the export mode button to be enabled.
    QApplicationSettings::Instance().Live.ExportVideo = true;
    auto renderer = std::make_shared<render::Renderer>(boost::make_shared<render::NullRendererDevice>());
    QControlsGuiLayer layer(renderer);
    std::vector<bool> modes;
    layer.Signals().ExportModeChanged.connect([&](bool exportMode) { modes.push_back(exportMode); });
    // Passing the layer makes the window host it, so clicks on the window go into its scene.
    QMainWnd window(std::make_shared<RecordingController>(renderer), &layer, StartOptions());
    window.show();
    Settle();
    // The scene rectangle must match the window before scene coordinates can be used as window
    // positions.
    ASSERT_EQ(layer.sceneRect().size(), QSizeF(window.size())) << "the layer follows the window";

    using Slot = QControlsGuiLayer::Slot;
    auto* settingsPanel = dynamic_cast<QSettingsControlPanel*>(layer.Control(Slot::SettingsControlPanel));
    ASSERT_NE(settingsPanel, nullptr);
    QCustomButton* button = settingsPanel->ExportModeButton();
    ASSERT_TRUE(button->isEnabled());
    const QPoint centre =
        settingsPanel->graphicsProxyWidget()->mapToScene(QPointF(button->geometry().center())).toPoint();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
    // The mode signal fires once, with true, during the click itself.
    EXPECT_EQ(modes, (std::vector<bool>{true}));
    EXPECT_EQ(layer.CurrentPage(), 1);
    QWidget* exportPanel = layer.Control(Slot::ExportPanel);
    QWidget* cameras = layer.Control(Slot::CameraSelector);
    EXPECT_TRUE(exportPanel->graphicsProxyWidget()->isVisible());
    // Just after the click, both pages are visible: the animation is still running.
    EXPECT_TRUE(cameras->graphicsProxyWidget()->isVisible()) << "the play page is still sliding out";
    // Waits until the export page is at 0 and the camera page is hidden, as defined by
    // ExportPageAtRest.
    gavex_test::RunEventsUntil([&] { return ExportPageAtRest(layer); });
    EXPECT_TRUE(exportPanel->graphicsProxyWidget()->isVisible());
    EXPECT_FALSE(cameras->graphicsProxyWidget()->isVisible()) << "the play page slid out";
    const QRectF page = exportPanel->graphicsProxyWidget()->geometry();
    EXPECT_EQ(page.left(), 0.0) << "the export page came to rest";
    auto* input1 = dynamic_cast<QTimeInputPanel*>(layer.Control(Slot::TimeInput1));
    ASSERT_NE(input1, nullptr);
    EXPECT_TRUE(input1->IsActive());
    // Entering export mode activates the first time input.
    EXPECT_TRUE(layer.IsTimeInputActive(0));
    window.close();
}

// The sliding panels' text fields take the keys as a user gives them: a
// click on the field in the window, then typing into the window. The
// settings' export folder decides Apply again on every change.
TEST_F(WindowTest, PanelTextFieldsTakeTheKeysAfterAClick)
{
    auto renderer = std::make_shared<render::Renderer>(boost::make_shared<render::NullRendererDevice>());
    QControlsGuiLayer layer(renderer);
    QMainWnd window(std::make_shared<RecordingController>(renderer), &layer, StartOptions());
    window.show();
    // Clicks use scene coordinates as window positions, so the layer must first match the window's
    // size. The wait is up to 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer.sceneRect().size() == QSizeF(window.size()); }, 10000));

    using Slot = QControlsGuiLayer::Slot;
    auto* column = dynamic_cast<QSettingsControlPanel*>(layer.Control(Slot::SettingsControlPanel));
    auto* browser = dynamic_cast<QNavigationPanel*>(layer.Control(Slot::SourceBrowser));
    auto* settings = dynamic_cast<QSettingsPanel*>(layer.Control(Slot::SettingsPanel));
    ASSERT_TRUE(column != nullptr && browser != nullptr && settings != nullptr);
    // A widget's centre in the window (the scene's coordinates).
    const auto centre = [](QWidget& widget) {
        QWidget* top = widget.window();
        return top->graphicsProxyWidget()->mapToScene(QPointF(widget.mapTo(top, widget.rect().center()))).toPoint();
    };
    // A panel is at rest when its shown state matches and its slide animation has stopped. Clicks
    // made during a slide could land on moving widgets.
    const auto atRest = [](QAbstractConfigurationPanel& panel, bool shown) {
        return QTest::qWaitFor(
            [&] { return panel.IsShown() == shown && panel.Animation().state() == QAbstractAnimation::Stopped; },
            10000);
    };
    // The Apply button is found by its object name. The export folder field's checks use it.
    QPushButton* apply = settings->findChild<QPushButton*>("applySettingButton");
    ASSERT_NE(apply, nullptr);

    const struct {
        const char* what;
        QCustomButton* opener;
        QAbstractConfigurationPanel* panel;
        QLineEdit* edit;
    } fields[] = {
        {"the source browser's search", column->SourceBrowserButton(), browser, browser->SearchEdit()},
        {"the settings' export folder", column->SettingsButton(), settings, &settings->ExportFolderEdit()},
    };
    // For each field, a click on its opener slides the panel in and a click on the field gives it
    // focus. The keys typed into the window must then reach it. Ctrl+A followed by Backspace
    // clears whatever text it already held.
    for (const auto& field : fields) {
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre(*field.opener));
        ASSERT_TRUE(atRest(*field.panel, true)) << field.what << ": the panel slides in";
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre(*field.edit));
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_Backspace);
        EXPECT_EQ(field.edit->text().toStdString(), "") << field.what;
        // Only the settings panel has an Apply button to check. An empty export folder disables
        // it.
        if (field.panel == settings) {
            EXPECT_FALSE(apply->isEnabled()) << "an emptied export folder cannot be applied";
        }
        QTest::keyClicks(&window, "/typed here/");
        EXPECT_EQ(field.edit->text().toStdString(), "/typed here/") << field.what;
        if (field.panel == settings) {
            EXPECT_TRUE(apply->isEnabled()) << "a typed export folder can be applied";
        }
        // A second click on the same opener slides the panel out before the next field is tested.
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre(*field.opener));
        ASSERT_TRUE(atRest(*field.panel, false)) << field.what << ": the panel slides out";
    }
    window.close();
}

// Presses on a channel's picture select its player (the right button also
// opens its menu); a double click maximises it and restores it.
TEST_F(WindowTest, ChannelPressesSelectAndDoubleClicksZoom)
{
    auto renderer = std::make_shared<render::Renderer>(boost::make_shared<render::NullRendererDevice>());
    // Four pins give four channels, 0 to 3, in the grid.
    for (int i = 0; i < 4; ++i)
        renderer->AddPin();
    QControlsGuiLayer layer(renderer);
    auto controller = std::make_shared<RecordingController>(renderer);
    QMainWnd window(controller, &layer, StartOptions());
    window.show();
    Settle();
    QChannelsGrid& grid = layer.Grid();
    // Items are built after show, and Settle lays them out before their positions are read.
    grid.CreateItems({}, {});
    Settle();
    const auto centre = [&](int channel) { return grid.ItemByChannel(channel)->sceneBoundingRect().center().toPoint(); };

    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre(2));
    EXPECT_EQ(controller->selected, (std::vector<int>{2}));
    // A right-button press also selects, so the list becomes 2 then 3. The channel's menu opens as
    // well.
    QTest::mouseClick(&window, Qt::RightButton, Qt::NoModifier, centre(3));
    EXPECT_EQ(controller->selected, (std::vector<int>{2, 3}));
    ASSERT_NE(grid.ItemByChannel(3)->Menu(), nullptr);
    EXPECT_TRUE(grid.ItemByChannel(3)->Menu()->isVisible()) << "the channel's menu";
    // The menu is closed so the next click goes to the window rather than the open menu.
    grid.ItemByChannel(3)->Menu()->hide();
    // Thirty pixels below the video area no channel lies, so a click there must select nothing.
    const QPoint belowTheGrid(window.width() / 2, layer.VideoArea().bottom() + 30);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, belowTheGrid);
    EXPECT_EQ(controller->selected.size(), 2u) << "no channel there";

    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, centre(1));
    EXPECT_EQ(grid.MaximizedItem(), grid.ItemByChannel(1));
    // Gives the maximise time to finish before the second double click restores it.
    Settle(600);
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, centre(1));
    EXPECT_EQ(grid.MaximizedItem(), nullptr) << "restored";
    // A double click where no channel lies maximises nothing.
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, belowTheGrid);
    EXPECT_EQ(grid.MaximizedItem(), nullptr);
    window.close();
}

// In export mode a channel dragged from the grid becomes a snapshot that
// flies onto the export panel and reports the channel as an export source.
TEST_F(WindowTest, ChannelDraggedOntoTheExportPanelBecomesAnExportSource)
{
    QApplicationSettings::Instance().Live.ExportVideo = true;
    auto renderer = std::make_shared<render::Renderer>(boost::make_shared<render::NullRendererDevice>());
    // Two pins give channels 0 and 1. Channel 1 is dragged.
    for (int i = 0; i < 2; ++i)
        renderer->AddPin();
    QControlsGuiLayer layer(renderer);
    std::vector<int> sources;
    layer.Signals().ExportSourceSelected.connect([&](int channel) { sources.push_back(channel); });
    QMainWnd window(std::make_shared<RecordingController>(renderer), &layer, StartOptions());
    window.show();
    Settle();
    layer.Grid().CreateItems({}, {});
    // Switches mode directly rather than through the button. The click path is covered by
    // ExportModeButtonSlidesTheExportPageIn.
    layer.SwitchToExportMode();
    ASSERT_TRUE(gavex_test::RunEventsUntil([&] { return ExportPageAtRest(layer); }));
    const QPoint from = layer.Grid().ItemByChannel(1)->sceneBoundingRect().center().toPoint();
    const QPoint to = layer.ExportDropArea().center().toPoint();
    ASSERT_FALSE(layer.ExportDropArea().isEmpty());

    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, from);
    // Twelve steps of integer interpolation. At i=6 the point is halfway, and at i=12 it is
    // exactly the drop point.
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        // The event's buttons field holds the left button, so each move counts as a drag rather
        // than a hover.
        QMouseEvent move(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &move);
        QCoreApplication::processEvents();
    }
    // Each QImageItem in the scene counts as one snapshot.
    const auto snapshots = [&] {
        int n = 0;
        for (QGraphicsItem* item : layer.items())
            n += dynamic_cast<QImageItem*>(item) != nullptr;
        return n;
    };
    EXPECT_EQ(snapshots(), 1) << "the channel's snapshot took over the drag";
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, to);
    // Right at the release nothing is reported yet: the snapshot still has to fly onto the panel.
    EXPECT_TRUE(sources.empty()) << "reported after the flight";
    // Waits until the channel is reported and the snapshot has been removed.
    gavex_test::RunEventsUntil([&] { return !sources.empty() && snapshots() == 0; });
    EXPECT_EQ(sources, (std::vector<int>{1}));
    EXPECT_EQ(snapshots(), 0) << "the snapshot is gone";
    window.close();
}

// A render device that cannot be made: the program says so, saves and ends
// with 0 without running its event loop.
void ExpectDeviceFailureEndsTheProgram(const std::string& settingsPath,
                                       const std::function<render::DevicePtr()>& makeDevice)
{
    // Another run of this test binary may listen under the same name.
    QApplicationSettings::Instance().Live.SingleAppInstance = false;
    // The box text is kept for the checks. loopRan records whether the program's event loop ever
    // ran.
    QString shownText;
    bool loopRan = false;
    // The factory builds the window on the chosen device. GavexPlayer calls it from Run, after its
    // own application exists.
    GavexPlayer player({}, [&](const StartOptions& options) -> std::unique_ptr<QWidget> {
        // The settings file is pointed at the fixture's path inside the factory, where the
        // program's own settings are in use. The check at the end can then find the saved file.
        QApplicationSettings::Instance().CandidateFiles = {QString::fromStdString(settingsPath).toStdWString()};
        auto renderer = std::make_shared<render::Renderer>(makeDevice());
        // Answers the modal message box, and notices a loop that runs.
        auto* answer = new QTimer(qApp);
        QObject::connect(answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shownText = box->text();
                box->done(0);
            }
        });
        answer->start(50);
        // This fires only if the event loop runs for 3 s. It marks the loop and ends it, so a
        // wrong path still returns.
        QTimer::singleShot(3000, qApp, [&] {
            loopRan = true;
            QCoreApplication::quit();
        });
        return std::make_unique<QMainWnd>(std::make_shared<RecordingController>(renderer), nullptr, options);
    });
    // The process id makes the name unique to this run.
    std::string name = "Gavex_player_devicetest_" + std::to_string(::getpid());
    // argv ends with a null pointer. The count of 1 covers only the name.
    std::vector<char*> argv = {name.data(), nullptr};
    // Run must return 0 even though the device could not be made.
    EXPECT_EQ(player.Run(1, argv.data()), 0);
    EXPECT_EQ(shownText, "No Direct3D device.");
    EXPECT_FALSE(loopRan);
    // Saving happens before the program ends, even on this failure path.
    EXPECT_TRUE(std::filesystem::exists(settingsPath)) << "the settings are saved";
}

TEST_F(WindowTest, DeviceThatCannotBeMadeEndsTheProgramWithoutTheLoop)
{
    // The fixture's application is destroyed first, because GavexPlayer creates its own.
    m_application.reset();  // the program makes its own
    ExpectDeviceFailureEndsTheProgram(SettingsPath(), [] {
        auto d3d = platform::d3d9::Direct3DCreate9(0);
        // With refAvailable cleared, the device cannot be created. The test then expects the "No
        // Direct3D device." report.
        d3d->refAvailable = false;
        return boost::make_shared<render::D3DRendererDevice>(d3d);
    });
}

// The X server offers no OpenGL to this process (the fixture's display
// turns Qt's GL integration off): the OpenGL device cannot be made.
TEST_F(WindowTest, OpenGLDeviceWithoutGLEndsTheProgramWithoutTheLoop)
{
    m_application.reset();
    // A plain OpenGL device, which the display cannot support.
    ExpectDeviceFailureEndsTheProgram(SettingsPath(), [] { return boost::make_shared<render::OGLRendererDevice>(); });
}

}  // namespace
