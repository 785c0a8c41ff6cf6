// The main window's test bench: a private X server and one QApplication on it
// per test, the settings going to a fresh file with no stored geometry or
// state (the window opens at its default place and size), and a controller
// that only starts the renderer.
#pragma once

#include <memory>
#include <string>

#include <QApplication>
#include <QRect>
#include <QString>
#include <gtest/gtest.h>

#include "app/windows/XvfbDisplay.h"
#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "playback/IPlayersController.h"
#include "render/Renderer.h"
#include "support/TempDir.h"

namespace gavex_test {

// Starts the renderer on the window; opens nothing.
class IdleController : public IPlayersController {
public:
    explicit IdleController(std::shared_ptr<render::Renderer> renderer) : m_renderer(std::move(renderer)) {}
    void Initialize(const StartOptions&, QWidget* target, const QRect& area) override
    {
        m_renderer->Start(target, area);
    }
    void OpenSource(const StartOptions&) override {}
    void SaveState() override {}
    int RunningExportTasks() const override { return 0; }
    const std::shared_ptr<render::Renderer>& GetRenderer() const override { return m_renderer; }

private:
    std::shared_ptr<render::Renderer> m_renderer;
};

// The X server's screen is `screen` ("WxHxDepth"); the settings file lies in
// a temporary folder named after `folder`. A fixture's own SetUp calls this
// one first and returns when it failed.
class WindowFixture : public ::testing::Test {
protected:
    WindowFixture(const std::string& folder, const std::string& screen) : m_x(screen), m_dir(folder) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_x.Running());
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
        QApplicationSettings& settings = QApplicationSettings::Instance();
        settings.CandidateFiles = {QString::fromStdString(SettingsPath()).toStdWString()};
        settings.WindowLeft = 0;
        settings.WindowTop = 0;
        settings.WindowWidth = 0;
        settings.WindowHeight = 0;
        settings.State = 0;
        settings.Live.TopMost = false;
    }
    void TearDown() override { m_application.reset(); }

    std::string SettingsPath() const { return m_dir / "settings.xml"; }

    XvfbDisplay m_x;
    TempDir m_dir;
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

}  // namespace gavex_test
