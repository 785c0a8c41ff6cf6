// The sliding configuration panels and the settings column: the slide, the
// settings panel's load, Cancel and Apply over a settings object and a
// renderer with two channels, and the column's buttons.

#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTest>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include "config/QApplicationSettings.h"
#include "widgets/QCustomButton.h"
#include "widgets/QCustomComboBox.h"
#include "widgets/QGuiLayer.h"
#include "gui/panels/QSettingsControlPanel.h"
#include "gui/panels/QSettingsPanel.h"
#include "render/NullRendererDevice.h"
#include "render/Renderer.h"
#include "render/Titles.h"

namespace {

// The settings each option box edits, in box order.
std::vector<SettingValue<bool>*> OptionValues(QApplicationSettings& s)
{
    // Entry i is the setting behind option box i, and the tests compare Option(i) with entry i.
    // Changing the order here breaks every option check. The ten entries match the ten values the
    // fixture writes and the `before` table in the Apply test.
    return {&s.Debug,        &s.Deinterlacing,   &s.SkipFrames,          &s.Live.TopMost,
            &s.Live.SingleAppInstance, &s.Live.ShowTitles, &s.RememberVideoSource, &s.Antialiasing,
            &s.Watermark,    &s.Live.ShowTracks};
}

// Collects every item's text in index order, so a whole list can be compared with one QStringList.
// An empty box gives an empty list.
QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// The members are declared settings, renderer, panel, so the first two are built before the
// panel's constructor receives them. Reordering them would hand the panel unconstructed objects.
class SettingsPanelTest : public ::testing::Test {
protected:
    // Every panel test starts from the same state: two channel names, a stored export folder,
    // frame buffer 3, camera settings for cam-a only, and two renderer pins whose title 0 texts
    // become the camera names.
    SettingsPanelTest() : renderer(boost::make_shared<render::NullRendererDevice>()), panel(&renderer, settings)
    {
        settings.Live.Channels = {L"cam-a", L"cam-b"};
        settings.Live.ExportFolder = L"/export/";
        settings.Live.FrameBufferForDecode = 3;
        // The lens of 4 and the rotation of 90 are what later tests read back. cam-b is left
        // without an entry, so the panel has to supply defaults for it.
        settings.Live.CamSettings[L"cam-a"] = CameraSettings{4, 1, 1, 90, {}};
        // cam-b has no entry yet.
        for (const wchar_t* name : {L"Gate", L"Yard"})
            renderer.AddPin()->GetTitles()->SetTitleText(0, name);
        // The values are mixed so that a box showing stale, shifted or inverted state is caught.
        // The Apply test expects each one flipped.
        const bool values[] = {true, false, true, true, false, true, false, false, true, true};
        for (std::size_t i = 0; i < 10; ++i)
            *OptionValues(settings)[i] = values[i];
        // The content is built before SetArea sizes the panel. At 640 x 360 the hidden panel sits
        // at y = -360.
        panel.Setup(nullptr);
        panel.SetArea(QSize(640, 360));
    }

    // Looks a button up by object name and gives null when none matches, which is why the tests
    // assert non-null before clicking.
    QPushButton* Button(const char* name) { return panel.findChild<QPushButton*>(name); }
    QCustomComboBox* Combo(QSettingsPanel::Box box) { return panel.Combo(box); }

    QApplicationSettings settings;
    render::Renderer renderer;
    QSettingsPanel panel;
};

// Checks what Setup builds before any show: the named children, the fixed item lists and the
// starting position.
TEST_F(SettingsPanelTest, BuildsTheNamedBoxesAndLensList)
{
    EXPECT_EQ(panel.findChild<QWidget*>("ExportPanel")->parent(), &panel);
    EXPECT_EQ(panel.ExportFolderEdit().objectName(), "lblChooseSource");
    ASSERT_NE(Button("applySettingButton"), nullptr);
    ASSERT_NE(Button("cancelSettingButton"), nullptr);
    // Apply starts disabled and is only enabled by the load that a show performs.
    EXPECT_FALSE(Button("applySettingButton")->isEnabled());
    // Nine lens items. cam-a's stored lens 4 selects the fifth item.
    EXPECT_EQ(Items(Combo(QSettingsPanel::LensBox)),
              QStringList({"None", "Standard fisheye lens", "Auto calibrated", "A1UST", "A8TRT", "B0QQV", "B4QQV",
                           "B5SST", "B6SST"}));
    EXPECT_EQ(Items(Combo(QSettingsPanel::PositionBox)), QStringList({"Ceiling", "Wall", "Floor"}));
    EXPECT_EQ(Items(Combo(QSettingsPanel::DisplayBox)), QStringList({"PTZ", "Perimeter"}));
    // The frame buffer box holds the texts "5" and "3". A stored 3 selects index 1, and choosing
    // index 0 stores 5.
    EXPECT_EQ(Items(Combo(QSettingsPanel::FrameBufferBox)), QStringList({"5", "3"}));
    EXPECT_EQ(panel.Option(0).text(), "Is debug");
    EXPECT_EQ(panel.Option(9).text(), "Show tracks");
    // Starts hidden above the scene.
    EXPECT_FALSE(panel.IsShown());
    // Hidden means a y of minus the area's height, so the panel sits wholly above the scene.
    EXPECT_EQ(panel.geometry(), QRect(0, -360, 640, 360));
}

TEST_F(SettingsPanelTest, ShowLoadsTheSettingsAndTheCameras)
{
    // The spy counts loads through the show signal, so a reload on a repeated show would show up
    // as a second emission.
    QSignalSpy shown(&panel, &QAbstractConfigurationPanel::OnShowPanel);
    panel.ShowPanel();
    EXPECT_EQ(shown.count(), 1);
    const std::vector<SettingValue<bool>*> values = OptionValues(settings);
    // Each box must show its setting as stored, including the mixed values from the fixture.
    for (int i = 0; i < QSettingsPanel::OptionCount; ++i)
        EXPECT_EQ(panel.Option(i).isChecked(), values[static_cast<std::size_t>(i)]->load()) << "box " << i;
    EXPECT_EQ(panel.ExportFolderEdit().text(), "/export/");
    EXPECT_TRUE(Button("applySettingButton")->isEnabled());
    EXPECT_EQ(Combo(QSettingsPanel::FrameBufferBox)->currentText(), "3");
    // The camera box lists the pins' title texts, not the channel names cam-a and cam-b.
    EXPECT_EQ(Items(Combo(QSettingsPanel::CameraBox)), QStringList({"Gate", "Yard"}));
    // Channel 0's camera settings fill the boxes; the second camera gets defaults.
    EXPECT_EQ(Combo(QSettingsPanel::LensBox)->currentIndex(), 4);
    EXPECT_EQ(Combo(QSettingsPanel::PositionBox)->currentIndex(), 1);
    EXPECT_EQ(Combo(QSettingsPanel::DisplayBox)->currentIndex(), 1);
    // The working copy holds one camera settings entry per listed camera. The default for cam-b
    // has lens 0, the first item.
    ASSERT_EQ(panel.WorkingCameraSettings().size(), 2u);
    EXPECT_EQ(panel.WorkingCameraSettings()[1].Lens, 0);
    // A second show while shown reloads nothing.
    panel.ShowPanel();
    // Still one emission: a show while already shown neither emits nor reloads.
    EXPECT_EQ(shown.count(), 1);
}

// Edits made while shown are only a working copy. Cancel must leave every stored setting as it
// was, and the next show must discard the edits.
TEST_F(SettingsPanelTest, CancelHidesAndTheNextShowReloadsTheStoredSettings)
{
    panel.ShowPanel();
    // One click flips each box, so every box now differs from its setting.
    for (int i = 0; i < QSettingsPanel::OptionCount; ++i)
        panel.Option(i).click();
    panel.ExportFolderEdit().setText("/elsewhere/");
    Combo(QSettingsPanel::FrameBufferBox)->setCurrentIndex(0);
    Combo(QSettingsPanel::LensBox)->setCurrentIndex(2);

    QSignalSpy hidden(&panel, &QAbstractConfigurationPanel::OnHidePanel);
    Button("cancelSettingButton")->click();
    EXPECT_EQ(hidden.count(), 1);
    EXPECT_FALSE(panel.IsShown());
    // The stored values are checked right after Cancel, before any reload could mask a write.
    EXPECT_EQ(settings.Live.ExportFolder, L"/export/");
    EXPECT_EQ(settings.Live.FrameBufferForDecode.load(), 3);
    EXPECT_EQ(settings.Live.CamSettings[L"cam-a"].Lens, 4);

    // The panel was hidden by Cancel, so this show reloads from the settings.
    panel.ShowPanel();
    const std::vector<SettingValue<bool>*> values = OptionValues(settings);
    for (int i = 0; i < QSettingsPanel::OptionCount; ++i)
        EXPECT_EQ(panel.Option(i).isChecked(), values[static_cast<std::size_t>(i)]->load()) << "box " << i;
    EXPECT_EQ(panel.ExportFolderEdit().text(), "/export/");
    EXPECT_EQ(Combo(QSettingsPanel::FrameBufferBox)->currentText(), "3");
    EXPECT_EQ(Combo(QSettingsPanel::LensBox)->currentIndex(), 4);
}

// Apply must write every edited setting, including settings for a camera that had no entry, then
// hide the panel and, through the hide signal, clear the column's two toggle buttons.
TEST_F(SettingsPanelTest, ApplyStoresEverythingHidesAndUnchecksBothColumnButtons)
{
    // The controls layer's wiring: a hide unchecks the column's buttons.
    QSettingsControlPanel column(settings);
    // This connection stands in for the wiring that a hide unchecks the column's buttons.
    QObject::connect(&panel, &QAbstractConfigurationPanel::OnHidePanel, [&] { column.UncheckButtons(); });
    column.SettingsButton()->setChecked(true);
    column.SourceBrowserButton()->setChecked(true);
    // Only true notifications are recorded. Apply is expected to send one per pin, in pin order.
    std::vector<int> visibility;
    for (int i = 0; i < 2; ++i)
        renderer.GetPin(i)->GetTitles()->VisibilityChanged.connect([&visibility, i](bool v) {
            if (v)
                visibility.push_back(i);
        });

    panel.ShowPanel();
    for (int i = 0; i < QSettingsPanel::OptionCount; ++i)
        panel.Option(i).click();
    panel.ExportFolderEdit().setText("/new/folder/");
    Combo(QSettingsPanel::FrameBufferBox)->setCurrentIndex(0);
    // The lens is chosen while camera 0 is selected. The camera is then switched and the remaining
    // boxes edit camera 1, so the working copy must keep each camera's edits across the switch.
    Combo(QSettingsPanel::LensBox)->setCurrentIndex(3);
    Combo(QSettingsPanel::CameraBox)->setCurrentIndex(1);
    Combo(QSettingsPanel::LensBox)->setCurrentIndex(8);
    Combo(QSettingsPanel::PositionBox)->setCurrentIndex(2);
    Combo(QSettingsPanel::DisplayBox)->setCurrentIndex(1);

    // Mirrors the fixture's option values.
    const bool before[] = {true, false, true, true, false, true, false, false, true, true};
    ASSERT_TRUE(Button("applySettingButton")->isEnabled());
    Button("applySettingButton")->click();

    const std::vector<SettingValue<bool>*> values = OptionValues(settings);
    // Every box was clicked once, so each stored setting is the inverse of its starting value.
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i]->load(), !before[i]) << "setting " << i;
    EXPECT_EQ(settings.Live.ExportFolder, L"/new/folder/");
    // Index 0 of the frame buffer box is the item "5".
    EXPECT_EQ(settings.Live.FrameBufferForDecode.load(), 5);
    const CameraSettings& a = settings.Live.CamSettings[L"cam-a"];
    EXPECT_EQ(a.Lens, 3);
    // The position was edited only after switching to cam-b, so cam-a keeps its stored 1.
    EXPECT_EQ(a.Pos, 1);
    EXPECT_EQ(a.Rotation, 90);  // fields the panel does not edit are kept
    const CameraSettings& b = settings.Live.CamSettings[L"cam-b"];
    EXPECT_EQ(b.Lens, 8);
    EXPECT_EQ(b.Pos, 2);
    EXPECT_EQ(b.Display, 1);
    EXPECT_EQ(visibility, std::vector<int>({0, 1}));
    EXPECT_FALSE(panel.IsShown());
    // Both are unchecked only through the connection made above, which the hide at Apply triggers.
    EXPECT_FALSE(column.SettingsButton()->isChecked());
    EXPECT_FALSE(column.SourceBrowserButton()->isChecked());
}

// An empty export folder disables Apply, and toggling an option does not enable it again. Clicking
// a disabled QPushButton does nothing, so the panel stays shown and the folder is unchanged.
// Cancel still hides the panel.
TEST_F(SettingsPanelTest, ApplyStaysDisabledWithoutAnExportFolderButCancelWorks)
{
    panel.ShowPanel();
    panel.ExportFolderEdit().clear();
    EXPECT_FALSE(Button("applySettingButton")->isEnabled());
    panel.Option(0).click();
    EXPECT_FALSE(Button("applySettingButton")->isEnabled());
    Button("applySettingButton")->click();
    EXPECT_TRUE(panel.IsShown());
    EXPECT_EQ(settings.Live.ExportFolder, L"/export/");
    Button("cancelSettingButton")->click();
    EXPECT_FALSE(panel.IsShown());
}

TEST_F(SettingsPanelTest, UnofferedValuesAreKept)
{
    // A frame buffer value that is no item leaves the box where it was, and
    // Apply stores that item; a lens value past the list is kept as stored.
    settings.Live.FrameBufferForDecode = 7;
    settings.Live.CamSettings[L"cam-a"].Lens = 42;
    panel.ShowPanel();
    // The stored 7 matches no item, so the box stays on its first item, "5".
    EXPECT_EQ(Combo(QSettingsPanel::FrameBufferBox)->currentText(), "5");
    Button("applySettingButton")->click();
    // Apply stores the item the box shows, not the unmatched 7.
    EXPECT_EQ(settings.Live.FrameBufferForDecode.load(), 5);
    // No lens item was chosen, so the out-of-range 42 survives Apply unchanged.
    EXPECT_EQ(settings.Live.CamSettings[L"cam-a"].Lens, 42);
}

// Option 6 is RememberVideoSource. It shows checked whenever live values are not saved, even if
// the setting is false, and shows the stored value otherwise.
TEST_F(SettingsPanelTest, RememberSourceShowsCheckedWhileLiveValuesAreNotSaved)
{
    settings.RememberVideoSource = false;
    settings.SaveLiveValues = false;
    panel.ShowPanel();
    EXPECT_TRUE(panel.Option(6).isChecked());
    // A hide is needed between the two shows, because a show while shown reloads nothing.
    panel.HidePanel();
    settings.SaveLiveValues = true;
    panel.ShowPanel();
    EXPECT_FALSE(panel.Option(6).isChecked());
}

// chooseFolder is replaced, so no dialog opens. It is given the edit's current text as the
// starting folder, and an empty answer leaves the edit as it was.
TEST_F(SettingsPanelTest, FolderChooserFillsTheEditUnlessCancelled)
{
    QString answer = "/chosen/";
    QString asked;
    // The first argument is ignored here, and only the starting folder is recorded.
    panel.chooseFolder = [&](const QString&, const QString& initial) {
        asked = initial;
        return answer;
    };
    panel.ShowPanel();
    QPushButton* choose = panel.findChild<QPushButton*>("btnChooseButton");
    ASSERT_NE(choose, nullptr);
    choose->click();
    EXPECT_EQ(asked, "/export/");
    EXPECT_EQ(panel.ExportFolderEdit().text(), "/chosen/");
    answer.clear();
    choose->click();
    EXPECT_EQ(panel.ExportFolderEdit().text(), "/chosen/");
}

// A window over a scene, handing it the mouse buttons and the keys as the
// player's window does: the scene gets synthetic events, never a view's.
class SceneWindow : public QWidget {
public:
    // The window takes the scene's size, so the positions it forwards fall at the same scene
    // coordinates.
    explicit SceneWindow(QGuiLayer& scene) : scene(scene) { resize(scene.sceneRect().size().toSize()); }

protected:
    void mousePressEvent(QMouseEvent* event) override { scene.MousePress(event->pos(), event->button()); }
    void mouseReleaseEvent(QMouseEvent* event) override { scene.MouseRelease(event->pos(), event->button()); }
    // QObject::event is public, whereas the scene class's own event override may be protected.
    // Calling through a QObject reference still dispatches virtually to the scene's override.
    void keyPressEvent(QKeyEvent* event) override { static_cast<QObject&>(scene).event(event); }
    void keyReleaseEvent(QKeyEvent* event) override { static_cast<QObject&>(scene).event(event); }

private:
    QGuiLayer& scene;
};

// The export folder is typed into like the window's other text fields: a
// click gives it the keys, and every change decides Apply again.
TEST(SettingsPanel, ExportFolderTakesTheKeysAfterAClickInTheScene)
{
    QApplicationSettings settings;
    settings.Live.ExportFolder = L"/export/";
    render::Renderer renderer(boost::make_shared<render::NullRendererDevice>());
    QGuiLayer scene(nullptr);
    scene.Resize(QSize(640, 400));
    // The panel is created with new because addWidget gives the scene a proxy that takes ownership
    // of it.
    auto* panel = new QSettingsPanel(&renderer, settings);
    panel->Setup(nullptr);
    scene.addWidget(panel);
    // A scene with no view stays inactive and gives no item focus. The activate event makes it
    // active, so the click can focus the edit.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&scene, &activate);
    panel->SetArea(QSize(640, 400));
    panel->ShowPanel();
    // Jumping to the end of the 700 ms slide puts the panel fully on screen before clicking.
    panel->Animation().setCurrentTime(700);
    QLineEdit& edit = panel->ExportFolderEdit();
    // Waits until the edit is visible with a non-empty geometry, so the click positions below are
    // real.
    QTRY_VERIFY(edit.isVisible() && !edit.geometry().isEmpty());
    SceneWindow window(scene);
    window.show();
    QPushButton* apply = panel->findChild<QPushButton*>("applySettingButton");
    ASSERT_NE(apply, nullptr);

    // A click on a check box first: the focus the panel had is not the edit's.
    QCheckBox& debug = panel->Option(0);
    // Maps a widget's centre into the panel, then through the panel's proxy into scene
    // coordinates. These equal the window's coordinates because SceneWindow forwards positions
    // unchanged.
    const auto inScene = [&](QWidget& widget) {
        return panel->graphicsProxyWidget()->mapToScene(QPointF(widget.mapTo(panel, widget.rect().center()))).toPoint();
    };
    // Clicking the check box first gives focus somewhere other than the edit, so the edit's click
    // has to move the focus.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, inScene(debug));
    const bool debugBefore = debug.isChecked();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, inScene(edit));
    // Ctrl+A then Backspace empties the edit through the keyboard, so Apply is re-decided on a
    // typed change.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Backspace);
    EXPECT_EQ(edit.text().toStdString(), "");
    EXPECT_FALSE(apply->isEnabled()) << "an emptied folder cannot be applied";
    // The trailing space would toggle the check box if the keys went to it, and it must also be
    // kept in the stored folder.
    QTest::keyClicks(&window, "/typed/ ");
    EXPECT_EQ(edit.text().toStdString(), "/typed/ ");
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(debug.isChecked(), debugBefore) << "the space went to the edit, not the check box";
    // Apply is clicked directly on the button, bypassing the scene.
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(settings.Live.ExportFolder, L"/typed/ ");
}

// Only titles announced with a name are listed. The show-title check acts on the title immediately
// and is not undone by Cancel.
TEST_F(SettingsPanelTest, TitleBoxListsAnnouncedRecordedTitlesAndSwitchesThemAtOnce)
{
    render::Titles& titles = *renderer.GetPin(0)->GetTitles();
    titles.GetTitle(3)->SetName("Plates");
    titles.GetTitle(4, true, true);  // created quietly: never announced
    titles.GetTitle(5)->SetName("Counter");
    panel.ShowPanel();
    EXPECT_EQ(Items(Combo(QSettingsPanel::TitleBox)), QStringList({"Plates", "Counter"}));
    // The check reflects the first listed title, which starts visible.
    EXPECT_TRUE(panel.ShowTitleCheck()->isChecked());

    // The second item is title 5, not the unlisted title 4.
    Combo(QSettingsPanel::TitleBox)->setCurrentIndex(1);
    // Unchecking hides title 5 straight away, with no Apply.
    panel.ShowTitleCheck()->setChecked(false);
    EXPECT_FALSE(titles.FindTitle(5)->IsVisible());
    EXPECT_TRUE(titles.FindTitle(4)->IsVisible());
    EXPECT_TRUE(titles.FindTitle(3)->IsVisible());

    // Cancel does not undo it, and the next show reads it back.
    Button("cancelSettingButton")->click();
    EXPECT_FALSE(titles.FindTitle(5)->IsVisible());
    panel.ShowPanel();
    Combo(QSettingsPanel::TitleBox)->setCurrentIndex(1);
    // The reloaded check reads the title's current visibility, which is still hidden.
    EXPECT_FALSE(panel.ShowTitleCheck()->isChecked());

    // The other camera has no recorded titles.
    Combo(QSettingsPanel::CameraBox)->setCurrentIndex(1);
    EXPECT_EQ(Combo(QSettingsPanel::TitleBox)->count(), 0);
}

// With no channels and no pins the camera box is empty. The lens box still accepts a choice, but
// Apply has no camera to store it for.
TEST(SettingsPanel, ASourceWithoutChannelsStoresNoCameraSettings)
{
    QApplicationSettings settings;
    settings.Live.ExportFolder = L"/export/";
    render::Renderer renderer(boost::make_shared<render::NullRendererDevice>());
    QSettingsPanel panel(&renderer, settings);
    panel.Setup(nullptr);
    panel.ShowPanel();
    EXPECT_EQ(panel.Combo(QSettingsPanel::CameraBox)->count(), 0);
    panel.Combo(QSettingsPanel::LensBox)->setCurrentIndex(5);
    EXPECT_EQ(panel.Combo(QSettingsPanel::LensBox)->currentIndex(), 5);
    panel.findChild<QPushButton*>("applySettingButton")->click();
    EXPECT_TRUE(settings.Live.CamSettings.empty());
}

// There are two pins but only one channel name, and only the first pin's title is offered.
TEST(SettingsPanel, PinsWithoutACameraNameAreLeftOut)
{
    QApplicationSettings settings;
    settings.Live.Channels = {L"only"};
    render::Renderer renderer(boost::make_shared<render::NullRendererDevice>());
    for (const wchar_t* name : {L"One", L"Two"})
        renderer.AddPin()->GetTitles()->SetTitleText(0, name);
    QSettingsPanel panel(&renderer, settings);
    panel.Setup(nullptr);
    panel.ShowPanel();
    EXPECT_EQ(Items(panel.Combo(QSettingsPanel::CameraBox)), QStringList({"One"}));
    panel.findChild<QPushButton*>("cancelSettingButton")->click();
}

// A panel with an empty content, for the slide itself.
class EmptyPanel : public QAbstractConfigurationPanel {
public:
    // The name passed on is the only thing the base constructor is given.
    EmptyPanel() : QAbstractConfigurationPanel("Empty") {}
    // Counts LoadData calls, so the test can tell which transitions load.
    int loads = 0;

protected:
    void BuildContent(QControlsGuiLayer*) override {}
    void LoadData() override { ++loads; }
};

// Setup creates a 700 ms InOutCubic slide. A toggle reverses it in place, and a resize keeps a
// shown panel over the new area.
TEST(ConfigurationPanel, SlidesOverTheAreaAndTurnsRoundWhereItIs)
{
    EmptyPanel panel;
    panel.Setup(nullptr);
    QPropertyAnimation& slide = panel.Animation();
    EXPECT_EQ(slide.duration(), 700);
    EXPECT_EQ(slide.easingCurve().type(), QEasingCurve::InOutCubic);
    panel.SetArea(QSize(400, 300));
    EXPECT_EQ(panel.geometry(), QRect(0, -300, 400, 300));

    panel.ToggleState();
    // A toggle from hidden shows the panel and loads once.
    EXPECT_EQ(panel.loads, 1);
    ASSERT_EQ(slide.state(), QAbstractAnimation::Running);
    slide.setCurrentTime(350);
    const QRect halfway = panel.geometry();
    // Halfway through, the panel lies strictly between hidden and fully shown.
    EXPECT_GT(halfway.y(), -300);
    EXPECT_LT(halfway.y(), 0);

    // Reversed half-way: the slide carries on backwards from where it is.
    panel.ToggleState();
    EXPECT_EQ(slide.state(), QAbstractAnimation::Running);
    // The time is still 350 after reversing, so the slide turns round rather than restarting from
    // an end.
    EXPECT_EQ(slide.currentTime(), 350);
    EXPECT_EQ(panel.geometry(), halfway);
    // Running backwards to time 0 lands at the hidden position.
    slide.setCurrentTime(0);
    EXPECT_EQ(panel.geometry(), QRect(0, -300, 400, 300));

    panel.SetShow(true);
    slide.setCurrentTime(700);
    EXPECT_EQ(panel.geometry(), QRect(0, 0, 400, 300));
    // A resize while shown keeps it over the area.
    panel.SetArea(QSize(500, 200));
    EXPECT_EQ(panel.geometry(), QRect(0, 0, 500, 200));
    // SetShow(true) loaded a second time; the resize did not.
    EXPECT_EQ(panel.loads, 2);
}

// Clicks and wheel turns on a shown panel stay with it: the item under it
// sees nothing.
TEST(ConfigurationPanel, InputNeverFallsThroughToTheScene)
{
    // Counts presses and wheel turns that reach the item beneath the panel.
    class Recorder : public QGraphicsRectItem {
    public:
        using QGraphicsRectItem::QGraphicsRectItem;
        int events = 0;

    protected:
        void mousePressEvent(QGraphicsSceneMouseEvent*) override { ++events; }
        void wheelEvent(QGraphicsSceneWheelEvent*) override { ++events; }
    };
    QGraphicsScene scene(0, 0, 400, 300);
    // The item covers the whole scene at z -2, so it is under the panel wherever the events land.
    auto* under = new Recorder(0, 0, 400, 300);
    under->setZValue(-2);
    scene.addItem(under);
    // The panel is created with new because the scene takes ownership of it through addWidget.
    auto* panel = new EmptyPanel;
    panel->Setup(nullptr);
    scene.addWidget(panel);
    panel->SetArea(QSize(400, 300));
    panel->ShowPanel();
    panel->Animation().setCurrentTime(700);

    // A synthetic press at the scene's centre, with its button also set as held.
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setScenePos(QPointF(200, 150));
    press.setButton(Qt::LeftButton);
    press.setButtons(Qt::LeftButton);
    QCoreApplication::sendEvent(&scene, &press);
    QGraphicsSceneWheelEvent wheel(QEvent::GraphicsSceneWheel);
    wheel.setScenePos(QPointF(200, 150));
    wheel.setDelta(120);
    QCoreApplication::sendEvent(&scene, &wheel);
    EXPECT_EQ(under->events, 0);

    // Hidden above the scene, the item gets them again.
    panel->HidePanel();
    panel->Animation().setCurrentTime(0);
    // Only the wheel is resent, so one event reaching the item gives a count of 1.
    QCoreApplication::sendEvent(&scene, &wheel);
    EXPECT_EQ(under->events, 1);
}

// The two panel buttons toggle on their own, while play and export modes exclude each other. Each
// click raises its own signal once, in click order.
TEST(SettingsControlPanel, ButtonsRaiseTheirSignalsAndTheModesAreExclusive)
{
    QApplicationSettings settings;
    QSettingsControlPanel column(settings);
    // The column's width is fixed at 80.
    EXPECT_EQ(column.minimumWidth(), 80);
    EXPECT_EQ(column.maximumWidth(), 80);
    std::vector<std::string> heard;
    column.SourceBrowserClicked.connect([&] { heard.push_back("browser"); });
    column.SettingsClicked.connect([&] { heard.push_back("settings"); });
    column.PlayModeClicked.connect([&] { heard.push_back("play"); });
    column.ExportModeClicked.connect([&] { heard.push_back("export"); });
    EXPECT_TRUE(column.PlayModeButton()->isChecked());

    column.SourceBrowserButton()->click();
    column.SettingsButton()->click();
    column.ExportModeButton()->click();
    EXPECT_FALSE(column.PlayModeButton()->isChecked());
    EXPECT_TRUE(column.ExportModeButton()->isChecked());
    column.PlayModeButton()->click();
    EXPECT_EQ(heard, std::vector<std::string>({"browser", "settings", "export", "play"}));
    EXPECT_TRUE(column.PlayModeButton()->isChecked());
    EXPECT_FALSE(column.ExportModeButton()->isChecked());
    // The mode clicks leave the two toggle buttons checked, because exclusivity holds only between
    // play and export.
    EXPECT_TRUE(column.SourceBrowserButton()->isChecked());
    EXPECT_TRUE(column.SettingsButton()->isChecked());
    // UncheckButtons clears the toggles but keeps the current mode.
    column.UncheckButtons();
    EXPECT_FALSE(column.SourceBrowserButton()->isChecked());
    EXPECT_FALSE(column.SettingsButton()->isChecked());
    EXPECT_TRUE(column.PlayModeButton()->isChecked());
}

TEST(SettingsControlPanel, EnabledStateFollowsTheControllerAndTheExportSetting)
{
    // Inputs passed to SetEnabledState, plus the ExportVideo setting, followed by the expected
    // enabled states.
    struct Case {
        bool playback, panels, exportAllowed, exportVideo;
        bool playEnabled, exportEnabled, panelsEnabled;
    };
    // In these cases, play follows playback and both panel buttons follow panels. Export is
    // enabled only when playback, the export argument and ExportVideo are all true.
    const Case cases[] = {
        {true, true, true, true, true, true, true},
        {true, true, true, false, true, false, true},  // export video off: never
        {true, false, false, true, true, false, false},
        {false, true, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        QApplicationSettings settings;
        settings.Live.ExportVideo = c.exportVideo;
        QSettingsControlPanel column(settings);
        column.SetEnabledState(c.playback, c.panels, c.exportAllowed);
        EXPECT_EQ(column.PlayModeButton()->isEnabled(), c.playEnabled);
        EXPECT_EQ(column.ExportModeButton()->isEnabled(), c.exportEnabled);
        EXPECT_EQ(column.SettingsButton()->isEnabled(), c.panelsEnabled);
        EXPECT_EQ(column.SourceBrowserButton()->isEnabled(), c.panelsEnabled);
    }
    // With ShowSourceBrowserButton off, the browser button stays hidden even though
    // SetEnabledState enables it. The column is shown because isVisible is false for any widget
    // not yet shown.
    QApplicationSettings settings;
    settings.ShowSourceBrowserButton = false;
    QSettingsControlPanel column(settings);
    column.show();
    column.SetEnabledState(true, true, true);
    EXPECT_FALSE(column.SourceBrowserButton()->isVisible());
    EXPECT_TRUE(column.SettingsButton()->isVisible());
}

TEST(SettingsControlPanel, PlacesTheButtonsInTheColumn)
{
    QApplicationSettings settings;
    QSettingsControlPanel column(settings);
    // Fixed button sizes make the expected positions independent of the buttons' own size hints.
    for (QCustomButton* button : {column.SourceBrowserButton(), column.SettingsButton()})
        button->setFixedSize(28, 28);
    column.PlayModeButton()->setFixedSize(34, 30);
    column.ExportModeButton()->setFixedSize(34, 34);
    // The height limits are loosened so the resize to 91 takes effect.
    column.setMinimumHeight(0);
    column.setMaximumHeight(1000);
    column.resize(80, 91);
    // The column is never shown, so the resize event is sent by hand to run the layout.
    QResizeEvent resize(QSize(80, 91), QSize());
    QCoreApplication::sendEvent(&column, &resize);
    // Inner 60 x 75: quarter centre (15, 18.75), three-quarter line 56.25.
    EXPECT_EQ(column.SourceBrowserButton()->pos(), QPoint(11, 12));
    EXPECT_EQ(column.SettingsButton()->pos(), QPoint(11, 50));
    EXPECT_EQ(column.PlayModeButton()->pos(), QPoint(46, 13));
    EXPECT_EQ(column.ExportModeButton()->pos(), QPoint(46, 44));
}

}  // namespace
