// Every page of the window in full view, from the smallest window to full
// screen: the controls of each sliding panel lie inside the video area it
// covers (and a hidden panel wholly above the window), the controls of the
// play and export pages inside the window; on screen, through OpenGL, the
// settings page shows its first option and its Apply button whole.

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsProxyWidget>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <boost/make_shared.hpp>

#include "app/windows/QControlsGuiLayer.h"
#include "app/windows/QMainWnd.h"
#include "app/windows/RunEventsUntil.h"
#include "app/windows/WindowFixture.h"
#include "config/QApplicationSettings.h"
#include "gui/panels/QAbstractConfigurationPanel.h"
#include "gui/panels/QSettingsPanel.h"
#include "playback/IPlayersController.h"
#include "render/D3DRendererDevice.h"
#include "render/OGLRendererDevice.h"
#include "render/Renderer.h"
#include "support/TempDir.h"

namespace {

using gavex_test::IdleController;
using gavex_test::RunEventsUntil;
using gavex_test::WindowFixture;
using Slot = QControlsGuiLayer::Slot;

const Slot kSlidingPanels[] = {Slot::SourceBrowser, Slot::SettingsPanel, Slot::ExportTaskSettings};

std::string Describe(const QWidget* widget)
{
    std::string text = widget->metaObject()->className();
    if (!widget->objectName().isEmpty())
        text += " '" + widget->objectName().toStdString() + "'";
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty())
        text += " \"" + button->text().toStdString() + "\"";
    return text;
}

std::string Describe(const QRectF& r)
{
    return std::to_string(int(r.x())) + "," + std::to_string(int(r.y())) + " " + std::to_string(int(r.width())) +
           "x" + std::to_string(int(r.height()));
}

// Every widget of the panel a person can see, with its rectangle in the
// window (the scene's coordinates).
std::vector<std::pair<QWidget*, QRectF>> VisibleControls(QWidget& panel)
{
    std::vector<std::pair<QWidget*, QRectF>> shown;
    const QGraphicsProxyWidget* proxy = panel.graphicsProxyWidget();
    for (QWidget* widget : panel.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&panel) || widget->isWindow() || widget->size().isEmpty())
            continue;
        shown.emplace_back(widget, proxy->mapRectToScene(QRectF(widget->mapTo(&panel, QPoint()), widget->size())));
    }
    return shown;
}

bool AtRest(QAbstractConfigurationPanel& panel, bool shown)
{
    return RunEventsUntil(
        [&] { return panel.IsShown() == shown && panel.Animation().state() == QAbstractAnimation::Stopped; });
}

class PagesInView : public WindowFixture {
protected:
    PagesInView() : WindowFixture("pagesinview", "1920x1080x24") {}
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        QApplicationSettings::Instance().Live.ExportVideo = true;
    }

    // The window at `size`, its layer laid out for it.
    static void Resize(QMainWnd& window, QControlsGuiLayer& layer, const QSize& size)
    {
        window.setGeometry(QRect(QPoint(0, 0), size));
        ASSERT_TRUE(RunEventsUntil([&] { return layer.sceneRect().size() == QSizeF(size); }))
            << size.width() << "x" << size.height();
    }
};

TEST_F(PagesInView, EveryControlOfEveryPageLiesInsideItsPage)
{
    auto renderer = std::make_shared<render::Renderer>(boost::make_shared<render::D3DRendererDevice>());
    QControlsGuiLayer layer(renderer);
    QMainWnd window(std::make_shared<IdleController>(renderer), &layer, StartOptions());
    window.show();
    const QSize smallest = window.minimumSize();
    ASSERT_FALSE(smallest.isEmpty());
    for (const QSize size : {smallest, QSize(1024, 768), QSize(1200, 850), QSize(1920, 1080)}) {
        Resize(window, layer, size);
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        const QRectF inWindow(QPointF(0, 0), QSizeF(size));
        const QRectF video = QRectF(layer.VideoArea()).intersected(inWindow);
        ASSERT_FALSE(video.isEmpty()) << at;

        for (const Slot slot : kSlidingPanels) {
            auto* panel = qobject_cast<QAbstractConfigurationPanel*>(layer.Control(slot));
            ASSERT_NE(panel, nullptr);
            const std::string page = std::string(panel->metaObject()->className()) + " at " + at;
            panel->ShowPanel();
            ASSERT_TRUE(AtRest(*panel, true)) << page;
            const std::vector<std::pair<QWidget*, QRectF>> controls = VisibleControls(*panel);
            EXPECT_GE(controls.size(), 3u) << page;
            for (const auto& [widget, rect] : controls)
                EXPECT_TRUE(video.contains(rect)) << page << ": " << Describe(widget) << " at " << Describe(rect)
                                                  << " leaves the page " << Describe(video);
            panel->HidePanel();
            ASSERT_TRUE(AtRest(*panel, false)) << page;
            EXPECT_LE(panel->graphicsProxyWidget()->sceneBoundingRect().bottom(), 0.0)
                << page << ": the hidden panel shows at the window's top";
        }

        for (const int mode : {1, 0}) {
            if (mode == 1)
                layer.SwitchToExportMode();
            else
                layer.SwitchToPlayMode();
            const Slot gone = mode == 1 ? Slot::CameraSelector : Slot::ExportPanel;
            ASSERT_TRUE(RunEventsUntil([&] {
                return layer.CurrentPage() == mode && !layer.Control(gone)->graphicsProxyWidget()->isVisible();
            })) << at;
            for (QGraphicsItem* item : layer.items()) {
                auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(item);
                if (proxy == nullptr || !proxy->isVisible() || proxy->widget() == nullptr ||
                    qobject_cast<QAbstractConfigurationPanel*>(proxy->widget()) != nullptr)
                    continue;
                const std::string page = std::string(mode == 1 ? "the export page" : "the play page") + " at " + at;
                EXPECT_TRUE(inWindow.contains(proxy->sceneBoundingRect()))
                    << page << ": " << Describe(proxy->widget()) << " at " << Describe(proxy->sceneBoundingRect());
                for (const auto& [widget, rect] : VisibleControls(*proxy->widget()))
                    EXPECT_TRUE(inWindow.contains(rect)) << page << ": " << Describe(widget) << " at " << Describe(rect);
            }
        }
    }
    window.close();
}

// The rows of the screen image holding ink (light text on the dark sheet)
// in columns [left, right] between the rows top and bottom: first and last,
// or (-1, -1) for none.
std::pair<int, int> InkRows(const QImage& screen, int left, int right, int top, int bottom)
{
    std::pair<int, int> rows{-1, -1};
    for (int y = std::max(top, 0); y <= std::min(bottom, screen.height() - 1); ++y)
        for (int x = std::max(left, 0); x <= std::min(right, screen.width() - 1); ++x)
            if (qGray(screen.pixel(x, y)) > 100) {
                if (rows.first < 0)
                    rows.first = y;
                rows.second = y;
                break;
            }
    return rows;
}

// Why the text of `widget` (a check box's or a push button's) is not seen
// whole inside `page` on the screen image; empty when it is: its ink lies
// inside the page, clear of the page's edges, and is as tall as the text.
std::string TextNotWhole(const QImage& screen, QWidget& widget, const QRect& page)
{
    QRect text;
    if (auto* box = qobject_cast<QCheckBox*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        text.setWidth(box->fontMetrics().horizontalAdvance(box->text()) + 8);
    } else {
        text = widget.rect().adjusted(4, 0, -4, 0);
    }
    const QString label = qobject_cast<QAbstractButton*>(&widget)->text();
    QWidget* top = widget.window();
    const QRect onScreen = top->graphicsProxyWidget()
                               ->mapRectToScene(QRectF(QRect(widget.mapTo(top, text.topLeft()), text.size())))
                               .toAlignedRect();
    // Searched only inside the page: what lies beyond its edges is not seen
    // as part of it.
    const QRect searched = onScreen.intersected(page);
    const std::pair<int, int> ink = InkRows(screen, searched.left(), searched.right(), searched.top(), searched.bottom());
    const int height = widget.fontMetrics().tightBoundingRect(label).height();
    const std::string name = "\"" + label.toStdString() + "\"";
    if (ink.first < 0)
        return name + " shows no text inside the page";
    if (ink.first <= page.top() || ink.second >= page.bottom())
        return name + " touches the page's edge (rows " + std::to_string(ink.first) + " to " +
               std::to_string(ink.second) + ", page rows " + std::to_string(page.top()) + " to " +
               std::to_string(page.bottom()) + ")";
    if (ink.second - ink.first + 1 < height - 1)
        return name + " is cut: " + std::to_string(ink.second - ink.first + 1) + " rows of ink inside the page, " +
               std::to_string(height) + " wanted";
    return {};
}

// Mesa unloads its GLX driver and the libraries it brought when the display
// closes, before a sanitizer's leak check at exit; the driver's one-time
// allocations would then read as leaks of no known code (or of whatever is
// mapped there by then). Kept loaded, they are the driver's, which the leak
// suppressions name.
int KeepLoaded(dl_phdr_info* info, size_t, void*)
{
    const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (name.find("_dri.so") != std::string::npos || name.find("libLLVM") != std::string::npos ||
        name.find("libGLX_mesa") != std::string::npos)
        ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

// The settings page on screen through the OpenGL device (Mesa's llvmpipe on
// the X server's GLX): its first option, "Is debug", and its Apply button
// are seen whole inside the page at the default size and at the smallest.
class SettingsPageOnScreen : public PagesInView {
protected:
    void SetUp() override
    {
        ::unsetenv("QT_XCB_GL_INTEGRATION");
        PagesInView::SetUp();
    }
};

TEST_F(SettingsPageOnScreen, ShowsItsFirstOptionAndApplyWhole)
{
    const std::filesystem::path artifacts = std::filesystem::path(GAVEX_TEST_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(artifacts);
    QApplicationSettings& settings = QApplicationSettings::Instance();
    // Each size in a window opened at it, as the program opens one from its
    // stored geometry.
    for (const QSize size : {QSize(1024, 768), QSize(960, 540)}) {
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        settings.WindowWidth = size.width();
        settings.WindowHeight = size.height();
        auto renderer = std::make_shared<render::Renderer>(boost::make_shared<render::OGLRendererDevice>());
        QControlsGuiLayer layer(renderer);
        QMainWnd window(std::make_shared<IdleController>(renderer), &layer, StartOptions());
        ASSERT_EQ(window.minimumSize(), QSize(960, 540)) << "the smallest window";
        window.show();
        ASSERT_TRUE(RunEventsUntil([&] { return layer.sceneRect().size() == QSizeF(size); })) << at;
        auto* panel = qobject_cast<QSettingsPanel*>(layer.Control(Slot::SettingsPanel));
        ASSERT_NE(panel, nullptr);
        QPushButton* apply = panel->findChild<QPushButton*>("applySettingButton");
        ASSERT_NE(apply, nullptr);
        ASSERT_EQ(panel->Option(0).text().toStdString(), "Is debug");
        panel->ShowPanel();
        ASSERT_TRUE(AtRest(*panel, true)) << at;
        const QRect page = layer.VideoArea().intersected(QRect(QPoint(0, 0), size));
        const auto problems = [&](const QImage& screen) {
            std::vector<std::string> found;
            for (QWidget* widget : {static_cast<QWidget*>(&panel->Option(0)), static_cast<QWidget*>(apply)})
                if (std::string problem = TextNotWhole(screen, *widget, page); !problem.empty())
                    found.push_back(problem);
            return found;
        };
        // The render thread presents the last step of the slide in its own
        // time.
        QImage screen;
        RunEventsUntil(
            [&] {
                screen = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
                return problems(screen).empty();
            },
            std::chrono::seconds(20));
        const std::filesystem::path shot = artifacts / ("settings-page-" + at + ".png");
        EXPECT_TRUE(screen.save(QString::fromStdString(shot.string())));
        EXPECT_EQ(screen.size(), size);
        for (const std::string& problem : problems(screen))
            ADD_FAILURE() << at << ": " << problem << "; see " << shot;
        window.close();
    }
    ::dl_iterate_phdr(KeepLoaded, nullptr);
}

}  // namespace
