// The whole program in its window on a private X server: it opens the sample
// archive, shows it, and closes when a later instance asks it to shut down,
// saving its settings file. A screenshot of the screen is kept as a test
// artifact.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QLocalServer>
#include <QProcess>
#include <QImage>

#include "config/QApplicationSettings.h"
#include "config/ResourcePaths.h"
#include "support/TempDir.h"
#include "app/windows/ProgramWindow.h"
#include "app/windows/XvfbDisplay.h"

namespace {

namespace fs = std::filesystem;
using gavex_test::CountPixels;
using gavex_test::InstanceChannel;
using gavex_test::KillWithChildren;
using gavex_test::PlaceProgram;
using gavex_test::SendToInstance;
using gavex_test::ShownWindow;
using gavex_test::TempDir;
using gavex_test::WaitForListener;
using gavex_test::WaitForScreen;
using gavex_test::XvfbApplication;

bool IsYellow(const QColor& c)
{
    return c.red() > 200 && c.green() > 200 && c.blue() < 60;
}

bool IsBlue(const QColor& c)
{
    return c.blue() > 200 && c.red() < 60 && c.green() < 60;
}

// What falls short of the sample shown in `window`: its upper part a 2 x 2
// grid whose every cell holds the sample's bars, the selection colour round
// the first channel, the skinned panels below with the united time line's
// snapshot and print buttons. Empty when all is there.
std::vector<std::string> SampleShowProblems(const QImage& screen, const QRect& window)
{
    if (window.isEmpty() || !screen.rect().contains(window))
        return {"the window is not on the screen"};
    std::vector<std::string> problems;
    const auto selection = [](const QColor& c) {
        return std::abs(c.red() - 98) < 8 && std::abs(c.green() - 167) < 8 && std::abs(c.blue() - 254) < 8;
    };
    const int cellWidth = window.width() / 2;
    const int videoHeight = window.height() * 3 / 4;  // the panels take less than a quarter
    for (int cell = 0; cell < 4; ++cell) {
        const QRect area(window.left() + (cell % 2) * cellWidth, window.top() + (cell / 2) * (videoHeight / 2), cellWidth,
                         videoHeight / 2);
        const std::string name = "cell " + std::to_string(cell);
        if (CountPixels(screen, area, IsYellow) <= 200)
            problems.push_back(name + " lacks the sample's yellow bar");
        if (CountPixels(screen, area, IsBlue) <= 200)
            problems.push_back(name + " lacks the sample's blue bar");
        if (cell == 0 && CountPixels(screen, area, selection) <= 200)
            problems.push_back("the selected channel is not ringed");
        // Clear of the edges the selected cell's ring may reach.
        if (cell != 0 && CountPixels(screen, area.adjusted(40, 40, -40, -40), selection) >= 20)
            problems.push_back(name + " is shown selected");
    }
    const QRect panels(window.left(), window.top() + videoHeight + 40, window.width(), window.height() - videoHeight - 40);
    if (CountPixels(screen, panels, [](const QColor& c) { return c.value() < 8; }) >= panels.width() * panels.height() / 8)
        problems.push_back("the panels below the grid are not painted");
    // The skin's normal looks: their opaque pixels appear unscaled.
    for (const char* look : {"shot_normal", "print_normal"}) {
        const QImage image = QImage(ResourcePath(ApplicationDirectory(), QString(look) + ".png"))
                                 .convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            problems.push_back(std::string("the skin has no ") + look);
            continue;
        }
        const auto matchesAt = [&](int left, int top) {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb want = image.pixel(x, y);
                    if (qAlpha(want) != 255)
                        continue;
                    const QRgb got = screen.pixel(left + x, top + y);
                    if (std::abs(qRed(got) - qRed(want)) > 6 || std::abs(qGreen(got) - qGreen(want)) > 6 ||
                        std::abs(qBlue(got) - qBlue(want)) > 6)
                        return false;
                }
            return true;
        };
        bool found = false;
        for (int y = panels.top(); !found && y + image.height() <= panels.bottom(); ++y)
            for (int x = panels.left(); !found && x + image.width() <= panels.right(); ++x)
                found = matchesAt(x, y);
        if (!found)
            problems.push_back(std::string("the ") + look + " button is not painted");
    }
    return problems;
}

// render: the stored Render setting the program starts with; withGL: the
// program may use the X server's GLX.
void ShowsTheSampleAndShutsDown(int render, bool withGL, const std::string& shotName)
{
    XvfbApplication application;
    ASSERT_TRUE(application.Running());

    TempDir dir("playerwindow");
    const std::string programName = "GavexWindow" + std::to_string(::getpid());
    const fs::path program = PlaceProgram(dir.path(), programName);
    {
        QApplicationSettings stored;
        stored.Render = render;
        ASSERT_TRUE(stored.SaveToFile(fs::path(dir / (programName + ".xml")).wstring()));
    }
    const std::string sample = dir / "sample";
    ASSERT_EQ(std::system((std::string(GAVEX_SAMPLE_ARCHIVE_TOOL) + " '" + sample + "' > /dev/null").c_str()), 0);

    // Started through a shell: a program whose parent carries the portable
    // player's marker (as this test binary does) would ask for a password.
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (withGL) {
        environment.remove("QT_XCB_GL_INTEGRATION");
        // Mesa unloads its GLX driver when the window's display closes, before
        // a sanitizer's leak check at exit, and the driver's one-time
        // allocations then read as leaks of no known code. The player's own
        // leaks are checked in the runs without OpenGL.
        const QString leakOptions = environment.value("LSAN_OPTIONS");
        environment.insert("LSAN_OPTIONS", leakOptions + (leakOptions.isEmpty() ? "" : ":") + "detect_leaks=0");
    }
    player.setProcessEnvironment(environment);
    player.start("/bin/sh", {"-c", "\"$0\" \"$@\"; exit $?", QString::fromStdString(program.string()), "--source",
                             QString::fromStdString(sample)});
    ASSERT_TRUE(player.waitForStarted(5000));
    const QString channel = InstanceChannel(programName);
    if (!WaitForListener(channel, player, 20000)) {
        KillWithChildren(player);
        FAIL() << "the program did not come up";
    }

    const QImage screen =
        WaitForScreen([](const QImage& shown) { return SampleShowProblems(shown, ShownWindow(shown)).empty(); });
    fs::create_directories(fs::path(GAVEX_TEST_BINARY_DIR) / "artifacts");
    const fs::path shot = fs::path(GAVEX_TEST_BINARY_DIR) / "artifacts" / shotName;
    EXPECT_TRUE(screen.save(QString::fromStdString(shot.string())));

    ASSERT_TRUE(SendToInstance(channel, "shutdown"));
    const bool ended = player.waitForFinished(20000);
    if (!ended)
        KillWithChildren(player);
    ASSERT_TRUE(ended) << "\"shutdown\" closes the window and ends the program";
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);

    const fs::path settingsFile = dir / (programName + ".xml");
    ASSERT_TRUE(fs::exists(settingsFile));
    QApplicationSettings read;
    read.ReadFile(settingsFile.wstring());
    EXPECT_EQ(read.WindowWidth, 1024) << "the default size, saved at close";
    EXPECT_EQ(read.WindowHeight, 768);
    EXPECT_EQ(read.State, 0);
    EXPECT_EQ(read.Render, render) << "the device setting is kept";

    // What the screen showed, in the window where it was saved.
    const QRect window(read.WindowLeft, read.WindowTop, read.WindowWidth, read.WindowHeight);
    EXPECT_EQ(ShownWindow(screen), window) << "see " << shot;
    for (const std::string& problem : SampleShowProblems(screen, window))
        ADD_FAILURE() << problem << "; see " << shot;
}

// Started on a path that holds nothing, the program shows its warning over
// an empty window and still opens the sample that a later instance sends.
TEST(PlayerWindow, OpensTheSampleAfterASourceThatHeldNothing)
{
    XvfbApplication application;
    ASSERT_TRUE(application.Running());

    TempDir dir("emptythensample");
    const std::string programName = "GavexEmpty" + std::to_string(::getpid());
    const fs::path program = PlaceProgram(dir.path(), programName);
    {
        QApplicationSettings stored;
        stored.Render = 1;
        ASSERT_TRUE(stored.SaveToFile(fs::path(dir / (programName + ".xml")).wstring()));
    }
    const std::string sample = dir / "sample";
    ASSERT_EQ(std::system((std::string(GAVEX_SAMPLE_ARCHIVE_TOOL) + " '" + sample + "' > /dev/null").c_str()), 0);

    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start("/bin/sh", {"-c", "\"$0\" \"$@\"; exit $?", QString::fromStdString(program.string()), "--source",
                             QString::fromStdString(dir / "missing")});
    ASSERT_TRUE(player.waitForStarted(5000));
    const QString channel = InstanceChannel(programName);
    if (!WaitForListener(channel, player, 20000)) {
        KillWithChildren(player);
        FAIL() << "the program did not come up";
    }
    const auto barPixels = [](const QImage& screen) {
        return std::min(CountPixels(screen, screen.rect(), IsYellow), CountPixels(screen, screen.rect(), IsBlue));
    };
    // The message box: a light grey sheet over the dark window.
    const auto sheetPixels = [](const QImage& screen) {
        return CountPixels(screen, screen.rect(), [](const QColor& c) { return c.value() > 225 && c.saturation() < 20; });
    };
    const QImage warned = WaitForScreen([&](const QImage& shown) { return sheetPixels(shown) > 3000; });
    EXPECT_GT(sheetPixels(warned), 3000) << "the warning box is shown";
    EXPECT_LT(barPixels(warned), 50) << "nothing plays";
    EXPECT_EQ(player.state(), QProcess::Running) << "the warning does not end the program";

    // The warning box is still up: the window takes the next source anyway.
    ASSERT_TRUE(SendToInstance(channel, QString("\"%1\" --source \"%2\"")
                                            .arg(QString::fromStdString(program.string()), QString::fromStdString(sample))));
    const QImage screen = WaitForScreen([&](const QImage& shown) { return barPixels(shown) >= 800; });
    fs::create_directories(fs::path(GAVEX_TEST_BINARY_DIR) / "artifacts");
    const fs::path shot = fs::path(GAVEX_TEST_BINARY_DIR) / "artifacts" / "player-window-after-empty.png";
    screen.save(QString::fromStdString(shot.string()));
    EXPECT_GE(barPixels(screen), 800) << "the sample's four cameras show; see " << shot;
    KillWithChildren(player);
    // A killed program leaves its listening socket behind.
    QLocalServer::removeServer(channel);
}

TEST(PlayerWindow, ShowsTheSampleAndShutsDownForALaterInstance)
{
    ShowsTheSampleAndShutsDown(1, false, "player-window.png");
}

// The OpenGL device draws into the window's own surface through GLX.
TEST(PlayerWindow, ShowsTheSampleThroughOpenGL)
{
    ShowsTheSampleAndShutsDown(0, true, "player-window-opengl.png");
}

}  // namespace
