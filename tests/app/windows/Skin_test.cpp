// The window with the skin the build draws, on a private X server at the
// default size and at 1920 x 1080: every button lies inside the window and
// clear of the others, every button has a look of its own with distinct
// states, and the sliding panels hide the video beneath them completely.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <boost/make_shared.hpp>

#include "app/windows/QControlsGuiLayer.h"
#include "app/windows/QMainWnd.h"
#include "app/windows/WindowFixture.h"
#include "config/QApplicationSettings.h"
#include "gui/panels/QAbstractConfigurationPanel.h"
#include "playback/IPlayersController.h"
#include "render/D3DRendererDevice.h"
#include "render/Renderer.h"
#include "support/TempDir.h"
#include "widgets/QCustomButton.h"

namespace {

using gavex_test::IdleController;
using gavex_test::WindowFixture;
using Slot = QControlsGuiLayer::Slot;

// Pumps events for the whole span whatever happens. Each round handles up to 20 ms of events and
// then sleeps 5 ms, so a shorter wait cannot end early.
void Settle(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// proxy is kept so ExpectButtonsPlaced can tell the right-hand column's own buttons from those of
// other panels.
struct PlacedButton {
    QAbstractButton* button;
    QRectF rect;  // in scene (= window) coordinates
    QGraphicsProxyWidget* proxy;
};

// The buttons a person can see: those of visible panels, sliding panels
// only while they are out.
std::vector<PlacedButton> VisibleButtons(QControlsGuiLayer& layer)
{
    std::vector<PlacedButton> placed;
    for (QGraphicsItem* item : layer.items()) {
        auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(item);
        // Skips items that are not widget proxies, are hidden, or embed no widget.
        if (proxy == nullptr || !proxy->isVisible() || proxy->widget() == nullptr)
            continue;
        QWidget* panel = proxy->widget();
        // A sliding panel can have a visible proxy while IsShown says it is in; its buttons are
        // not counted then.
        if (auto* sliding = qobject_cast<QAbstractConfigurationPanel*>(panel); sliding && !sliding->IsShown())
            continue;
        QList<QAbstractButton*> buttons = panel->findChildren<QAbstractButton*>();
        // findChildren returns descendants only, so a panel that is itself a button is added at
        // the front by hand.
        if (auto* self = qobject_cast<QAbstractButton*>(panel))
            buttons.prepend(self);
        for (QAbstractButton* button : buttons) {
            // isVisibleTo(panel) drops buttons hidden within their panel even when the panel
            // shows. The panel itself is exempt.
            if (button != panel && !button->isVisibleTo(panel))
                continue;
            // The panel itself sits at its own origin. A child is mapped to panel coordinates, and
            // the proxy then carries the rectangle into the scene: a child at 10,4 in an unscaled
            // proxy placed at 900,0 lands at 910,4.
            const QPoint origin = button == panel ? QPoint() : button->mapTo(panel, QPoint());
            placed.push_back({button, proxy->mapRectToScene(QRectF(origin, QSizeF(button->size()))), proxy});
        }
    }
    return placed;
}

std::string Describe(const QAbstractButton* button)
{
    // Builds the class name, then the quoted object name and text when they are non-empty, then
    // the parent's class, so a failure names the button without a debugger.
    std::string text = button->metaObject()->className();
    if (!button->objectName().isEmpty())
        text += " '" + button->objectName().toStdString() + "'";
    if (!button->text().isEmpty())
        text += " \"" + button->text().toStdString() + "\"";
    if (const QWidget* parent = button->parentWidget())
        text += std::string(" in ") + parent->metaObject()->className();
    return text;
}

// One state of a skinned button as it paints, at its natural size.
QImage Look(const SkinImageGrid& grid)
{
    // Filled transparent so that pixels the grid leaves unpainted are equal across images. Without
    // the fill, two identical looks could compare unequal.
    QImage image(grid.Size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    grid.Paint(painter, QRectF(image.rect()));
    return image;
}

// Whether the page slid in and the other one is gone (the slide takes a
// second; a loaded machine may deliver its last step later).
bool PageAtRest(QControlsGuiLayer& layer, int page)
{
    // The page to wait out is the other one: for page 0 the export panel must vanish, for page 1
    // the camera selector.
    const QGraphicsItem* other = layer.Control(page == 0 ? Slot::ExportPanel : Slot::CameraSelector)->graphicsProxyWidget();
    // A full second for the slide, then up to 50 rounds of 100 ms (5 s more) while the other page
    // is still visible, then 100 ms for a late last step.
    Settle(1000);
    for (int wait = 0; wait < 50 && other->isVisible(); ++wait)
        Settle(100);
    Settle(100);
    return layer.CurrentPage() == page && !other->isVisible();
}

class SkinTest : public WindowFixture {
protected:
    // The 1920x1080 screen lets the window take the full HD size the tests ask for.
    SkinTest() : WindowFixture("skin", "1920x1080x24") {}
    void SetUp() override
    {
        WindowFixture::SetUp();
        // An ASSERT inside the base SetUp returns only from that function, so the failure has to
        // be checked here to stop this SetUp.
        if (HasFatalFailure())
            return;
        QApplicationSettings::Instance().Live.ExportVideo = true;
        // The video area shows a colour that no panel uses.
        std::filesystem::create_directories(m_dir / "Resources");
        QImage background(16, 16, QImage::Format_RGB32);
        background.fill(kVideo);
        ASSERT_TRUE(background.save(QString::fromStdString(m_dir / "Resources/Back_main.png")));
        m_renderer = std::make_shared<render::Renderer>(boost::make_shared<render::D3DRendererDevice>());
        // The renderer's resource root is the temporary folder with a trailing slash, so the
        // Resources/Back_main.png saved above lies beneath it.
        m_renderer->SetResourceRoot(QString::fromStdString(m_dir.path() + "/"));
    }

    // QRect::bottom() and right() are inclusive (top + height - 1), so the loops cover exactly
    // width × height pixels. kVideo carries alpha 255, as pixel() reports for an opaque window
    // grab.
    static int VideoPixels(const QImage& shot, const QRect& area)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += shot.pixel(x, y) == kVideo;
        return n;
    }

    // Every visible button inside the window, clear of the other buttons,
    // and clear of the right-hand column unless it belongs to it.
    static void ExpectButtonsPlaced(QControlsGuiLayer& layer, const QSize& window, const std::string& what)
    {
        const std::vector<PlacedButton> buttons = VisibleButtons(layer);
        // Requires at least 10 buttons, so an empty or nearly empty list cannot pass the checks
        // below vacuously.
        ASSERT_GE(buttons.size(), 10u) << what;
        const QRectF inside(QPointF(0, 0), QSizeF(window));
        const QGraphicsProxyWidget* column = layer.Control(Slot::SettingsControlPanel)->graphicsProxyWidget();
        const QRectF columnRect = column->sceneBoundingRect();
        for (size_t i = 0; i < buttons.size(); ++i) {
            const PlacedButton& b = buttons[i];
            EXPECT_TRUE(inside.contains(b.rect))
                << what << ": " << Describe(b.button) << " at " << b.rect.x() << "," << b.rect.y() << " "
                << b.rect.width() << "x" << b.rect.height() << " leaves the " << window.width() << "x"
                << window.height() << " window";
            if (b.proxy != column) {
                // Shrinking the other rectangle by a pixel on each side tolerates up to one pixel
                // of overlap. A button ending at x 101 beside one starting at 100 still passes.
                EXPECT_FALSE(b.rect.intersects(columnRect.adjusted(1, 1, -1, -1)))
                    << what << ": " << Describe(b.button) << " runs under the right-hand column";
            }
            // Starting j at i + 1 checks each pair once.
            for (size_t j = i + 1; j < buttons.size(); ++j)
                EXPECT_FALSE(b.rect.intersects(buttons[j].rect.adjusted(1, 1, -1, -1)))
                    << what << ": " << Describe(b.button) << " overlaps " << Describe(buttons[j].button);
        }
    }

    static constexpr QRgb kVideo = qRgb(255, 0, 255);
    std::shared_ptr<render::Renderer> m_renderer;
};

TEST_F(SkinTest, ButtonsFitTheWindowAtTheDefaultSizeAndAtFullHD)
{
    QControlsGuiLayer layer(m_renderer);
    QMainWnd window(std::make_shared<IdleController>(m_renderer), &layer, StartOptions());
    window.show();
    Settle(500);
    // The default size, full HD, a middle size and the window's own minimum, checked in that
    // order.
    const QSize sizes[] = {window.size(), QSize(1920, 1080), QSize(1200, 800), window.minimumSize()};
    // The fixture cleared any stored geometry, so the first size is the window's default.
    ASSERT_EQ(sizes[0], QSize(1024, 768)) << "the default size";
    for (const QSize& size : sizes) {
        window.setGeometry(QRect(QPoint(0, 0), size));
        Settle(400);
        // The scene must follow the window exactly, or the button rectangles would be checked
        // against the wrong bounds.
        ASSERT_EQ(layer.sceneRect().size(), QSizeF(size));
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        // Page 0 is play mode and page 1 is export mode. Both are checked at every size.
        layer.SwitchToPlayMode();
        ASSERT_TRUE(PageAtRest(layer, 0)) << at;
        ExpectButtonsPlaced(layer, size, at + " play mode");
        layer.SwitchToExportMode();
        ASSERT_TRUE(PageAtRest(layer, 1)) << at;
        ExpectButtonsPlaced(layer, size, at + " export mode");
    }
    window.close();
}

TEST_F(SkinTest, EveryButtonHasItsOwnLookWithDistinctStates)
{
    QControlsGuiLayer layer(m_renderer);
    std::vector<QCustomButton*> buttons;
    // Unlike VisibleButtons, this walk ignores visibility, so buttons on hidden or slid-in panels
    // are checked too.
    for (QGraphicsItem* item : layer.items()) {
        auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(item);
        if (proxy == nullptr || proxy->widget() == nullptr)
            continue;
        if (auto* self = qobject_cast<QCustomButton*>(proxy->widget()))
            buttons.push_back(self);
        for (QCustomButton* child : proxy->widget()->findChildren<QCustomButton*>())
            buttons.push_back(child);
    }
    ASSERT_GE(buttons.size(), 18u) << "transport, jumps, rewinds, calendars, column, snapshot, print, volume";

    std::vector<std::pair<QCustomButton*, QImage>> looks;
    for (QCustomButton* button : buttons) {
        // Each image set holds three states; going by the failure messages, index 0 is normal, 1
        // pressed and 2 hover.
        for (const MultiStateImage::ImageSet& set : button->Image().Sets()) {
            QImage states[3];
            for (int s = 0; s < 3; ++s) {
                // An ASSERT here ends the whole test, since painting a null grid would make the
                // comparisons meaningless.
                ASSERT_FALSE(set[s].IsNull()) << Describe(button) << " state " << s << " has an image";
                states[s] = Look(set[s]);
            }
            EXPECT_NE(states[0], states[1]) << Describe(button) << ": pressed looks like normal";
            EXPECT_NE(states[0], states[2]) << Describe(button) << ": hover looks like normal";
            EXPECT_NE(states[1], states[2]) << Describe(button) << ": hover looks like pressed";
            // The normal state stands for that set's look in the cross-button comparison below.
            looks.emplace_back(button, states[0]);
        }
    }
    // Two buttons of one name do one job (the two time inputs' calendars).
    for (size_t i = 0; i < looks.size(); ++i)
        for (size_t j = i + 1; j < looks.size(); ++j) {
            const QString& a = looks[i].first->objectName();
            // Skips a button's own sets against each other and pairs sharing a non-empty object
            // name. Unnamed buttons are always compared.
            if (looks[i].first == looks[j].first || (!a.isEmpty() && a == looks[j].first->objectName()))
                continue;
            EXPECT_NE(looks[i].second, looks[j].second)
                << Describe(looks[i].first) << " and " << Describe(looks[j].first) << " look the same";
        }
}

TEST_F(SkinTest, OpenPanelsHideTheVideoBeneathThem)
{
    QControlsGuiLayer layer(m_renderer);
    QMainWnd window(std::make_shared<IdleController>(m_renderer), &layer, StartOptions());
    window.show();
    Settle(500);
    // The default size and full HD, each checked with all three panels.
    for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)}) {
        window.setGeometry(QRect(QPoint(0, 0), size));
        Settle(600);
        const QRect video = layer.VideoArea();
        ASSERT_FALSE(video.isEmpty());
        // Grabs the window from the screen, so the test checks what reached the X server rather
        // than the scene's own state.
        const auto grab = [&] { return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage(); };
        int before = VideoPixels(grab(), video);
        // Waits up to 50 rounds of 100 ms until more than half of the video area shows kVideo: for
        // a 1000x600 area, more than 300000 pixels.
        for (int wait = 0; wait < 50 && before <= video.width() * video.height() / 2; ++wait) {
            Settle(100);
            before = VideoPixels(grab(), video);
        }
        ASSERT_GT(before, video.width() * video.height() / 2) << "the video shows before a panel opens";
        for (const Slot slot : {Slot::SourceBrowser, Slot::SettingsPanel, Slot::ExportTaskSettings}) {
            QWidget* panel = layer.Control(slot);
            // invokeMethod returns false when the panel has no invokable method of that name,
            // which stops the test.
            ASSERT_TRUE(QMetaObject::invokeMethod(panel, "ShowPanel"));
            // The slide takes 700 ms; the software device may present its
            // last frame of it later at this size.
            Settle(800);
            int through = VideoPixels(grab(), video);
            // Up to 40 more rounds of 100 ms while any kVideo pixel is still visible. Even a
            // single pixel showing fails the EXPECT below.
            for (int wait = 0; wait < 40 && through > 0; ++wait) {
                Settle(100);
                through = VideoPixels(grab(), video);
            }
            EXPECT_EQ(through, 0) << panel->metaObject()->className() << " at " << size.width() << "x"
                                  << size.height() << " lets the video through";
            ASSERT_TRUE(QMetaObject::invokeMethod(panel, "HidePanel"));
            // The video is back before the next panel comes.
            int shown = 0;
            // The next panel's check starts only once more than half of the video shows again, so
            // a panel left open cannot hide the video for the next one.
            for (int wait = 0; wait < 50 && shown <= video.width() * video.height() / 2; ++wait) {
                Settle(100);
                shown = VideoPixels(grab(), video);
            }
            ASSERT_GT(shown, video.width() * video.height() / 2) << panel->metaObject()->className() << " went away";
        }
    }
    window.close();
}

}  // namespace
