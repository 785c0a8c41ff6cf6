// The built program in its window, as the whole-program window tests start,
// watch and end it: placed under a name of its own, reached through its
// instance channel, its window found on the grabbed screen.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QGuiApplication>
#include <QImage>
#include <QLocalSocket>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QString>
#include <gtest/gtest.h>

namespace gavex_test {

// The program under its own name in dir: its settings file
// (<dir>/<name>.xml) and its instance channel are its own.
inline std::filesystem::path PlaceProgram(const std::filesystem::path& dir, const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path target = dir / name;
    std::error_code ec;
    fs::create_hard_link(GAVEX_PLAYER_PROGRAM, target, ec);
    if (ec)
        fs::copy_file(GAVEX_PLAYER_PROGRAM, target, ec);
    EXPECT_FALSE(ec) << ec.message();
    // What the program finds beside itself: its skin and its libraries.
    for (const auto& entry : fs::directory_iterator(fs::path(GAVEX_PLAYER_PROGRAM).parent_path())) {
        const fs::path& path = entry.path();
        if (path.filename() == "Resources" || path.extension() == ".so")
            fs::create_symlink(path, dir / path.filename(), ec);
    }
    return target;
}

// The instance channel of the program placed under `name`.
inline QString InstanceChannel(const std::string& name)
{
    return QString::fromStdString(name) + "." + QString::number(::getuid());
}

inline bool SendToInstance(const QString& channel, const QString& message)
{
    QLocalSocket socket;
    socket.connectToServer(channel, QIODevice::WriteOnly);
    if (!socket.waitForConnected(1000))
        return false;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_0);
    stream << message;
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    socket.disconnectFromServer();
    return true;
}

// The shell and the program it started.
inline void KillWithChildren(QProcess& shell)
{
    const std::string pid = std::to_string(shell.processId());
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    for (pid_t child = 0; children >> child;)
        ::kill(child, SIGKILL);
    shell.kill();
    shell.waitForFinished(5000);
}

inline bool WaitForListener(const QString& channel, QProcess& program, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && program.state() != QProcess::NotRunning) {
        QLocalSocket probe;
        probe.connectToServer(channel, QIODevice::ReadOnly);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromServer();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Grabs the screen until `done` holds for the grab or `limit` has passed;
// the last grab either way. A loaded machine may take long to draw.
inline QImage WaitForScreen(const std::function<bool(const QImage&)>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (done(screen) || std::chrono::steady_clock::now() >= end)
            return screen;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// Samples of every second pixel of `area` in `wanted`.
inline int CountPixels(const QImage& screen, const QRect& area, const std::function<bool(const QColor&)>& wanted)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            n += wanted(QColor(screen.pixel(x, y)));
    return n;
}

// The program's window: what is not the bare screen's black; null while
// nothing is shown.
inline QRect ShownWindow(const QImage& screen)
{
    int left = screen.width(), top = screen.height(), right = -1, bottom = -1;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFF) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace gavex_test
