// The first export on a new machine, from the program's own window on a
// private X server: fresh settings in a fresh home, whose default export
// folder (Documents/.../Export/Screenshots/) does not exist yet; a camera's
// recording opened as on the command line, the channel dragged onto the
// export page and "Current task" clicked. The file lands in the default
// folder, made by the export, and the window shows no message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "app/windows/QControlsGuiLayer.h"
#include "app/windows/RunEventsUntil.h"
#include "app/windows/WindowedMode.h"
#include "app/windows/XvfbDisplay.h"
#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "export/WindowlessExport.h"
#include "gui/panels/ExportPanels.h"
#include "gui/panels/QSettingsControlPanel.h"
#include "support/MediaFiles.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "widgets/QCustomButton.h"

namespace {

namespace fs = std::filesystem;
using gavex_test::RunEventsUntil;
using namespace std::chrono_literals;

template <class T>
T* FindWidget()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* found = dynamic_cast<T*>(widget))
            return found;
    return nullptr;
}

// A widget's centre in the window (the scene's coordinates).
QPoint SceneCentre(QWidget& widget)
{
    QWidget* top = widget.window();
    return top->graphicsProxyWidget()->mapToScene(QPointF(widget.mapTo(top, widget.rect().center()))).toPoint();
}

std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path());
    return files;
}

TEST(FirstExport, FromTheWindowWithFreshSettingsWritesIntoTheDefaultFolder)
{
    gavex_test::TempDir home("firstexport");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    gavex_test::XvfbApplication application;
    ASSERT_TRUE(application.Running());
    Storage::InstallExportEngineFactory();

    // 4 s of a camera's recording, named by its start as recorders name them.
    const std::string clip = home / "clips/Cam 2024-05-06 10-00-00_000.avi";
    fs::create_directories(fs::path(clip).parent_path());
    std::vector<std::string> args = gavex_test::TestVideoInput(4, 10, "160x120");
    args.insert(args.end(), {"-c:v", "mpeg4", "-g", "10", clip});
    ASSERT_TRUE(gavex_test::RunFfmpeg(args));

    QApplicationSettings& settings = QApplicationSettings::Instance();
    settings.CandidateFiles = {QString::fromStdString(home / "settings.xml").toStdWString()};
    settings.Load();
    settings.Live.SingleAppInstance = false;
    const std::string folder = QString::fromStdWString(settings.Live.ExportFolder).toStdString();
    ASSERT_EQ(folder.rfind(home / "Documents/", 0), 0u) << folder;
    ASSERT_FALSE(fs::exists(home / "Documents")) << "a new machine has no export folder yet";

    StartOptions options;
    options.source = clip;
    settings.ApplyStartOptions(options);
    const std::unique_ptr<QWidget> window = MakeMainWindow(options);
    window->show();

    auto* column = FindWidget<QSettingsControlPanel>();
    auto* panel = FindWidget<QExportPanel>();
    auto* control = FindWidget<QExportControlPanel>();
    ASSERT_TRUE(column != nullptr && panel != nullptr && control != nullptr);
    auto* layer = dynamic_cast<QControlsGuiLayer*>(column->graphicsProxyWidget()->scene());
    ASSERT_NE(layer, nullptr);
    // The recording opened: its channel is in the grid and export is offered.
    ASSERT_TRUE(RunEventsUntil(
        [&] { return layer->Grid().ItemByChannel(0) != nullptr && column->ExportModeButton()->isEnabled(); }, 60s));

    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, SceneCentre(*column->ExportModeButton()));
    ASSERT_TRUE(RunEventsUntil([&] {
        const QGraphicsProxyWidget* page = panel->graphicsProxyWidget();
        return page->isVisible() && page->geometry().left() == 0.0;
    })) << "the export page slides in";

    // The channel dragged from the grid onto the task.
    const QPoint from = layer->Grid().ItemByChannel(0)->sceneBoundingRect().center().toPoint();
    const QPoint to = layer->ExportDropArea().center().toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 12; ++i) {
        const QPoint at = from + (to - from) * i / 12;
        QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &move);
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(RunEventsUntil([&] {
        Storage::ExportTask task;
        panel->GetTask(panel->CurrentIndex(), task);
        return task.ChannelIds.size() == 1 && !task.FromTime.is_special() && task.ToTime > task.FromTime;
    })) << "the task takes the channel and its recording";

    int completed = 0;
    QObject::connect(control, &QExportControlPanel::OnComplete, control, [&] { ++completed; });
    auto* currentTask = control->findChild<QPushButton*>("CurrentTask");
    ASSERT_NE(currentTask, nullptr);
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, SceneCentre(*currentTask));
    ASSERT_TRUE(RunEventsUntil([&] { return completed > 0; }, 60s)) << "the export never ended";
    // The report's message is set by a call queued behind the end.
    QCoreApplication::processEvents();

    EXPECT_TRUE(control->Message().isHidden()) << control->Message().text().toStdString();
    const std::vector<fs::path> written = FilesIn(home / "Documents");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(fs::canonical(written.front().parent_path()), fs::canonical(folder));
    EXPECT_EQ(written.front().extension(), ".avi");
    EXPECT_GT(fs::file_size(written.front()), 0u);
    window->close();
}

}  // namespace
