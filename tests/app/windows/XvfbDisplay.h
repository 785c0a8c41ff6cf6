// A private X server for the window tests: started on a free display before
// the QApplication is made, stopped when the test ends. Qt is pointed at it,
// without OpenGL unless a test asks for it again.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

#include "support/Xvfb.h"

namespace gavex_test {

class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::string& screen = "1280x1024x24") : m_server(screen.c_str())
    {
        if (m_server.Display().empty()) {
            ADD_FAILURE() << "Xvfb did not start";
            return;
        }
        ::setenv("DISPLAY", m_server.Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    }

    bool Running() const { return !m_server.Display().empty(); }
    const std::string& Display() const { return m_server.Display(); }

private:
    testsupport::Xvfb m_server;
};

// A test's QApplication on an X server of its own; none where the server did
// not start, as Qt would end the process on a display it cannot open.
class XvfbApplication {
public:
    XvfbApplication()
    {
        if (m_display.Running())
            m_application.emplace(m_argc, m_argv);
    }

    bool Running() const { return m_application.has_value(); }

private:
    XvfbDisplay m_display;
    int m_argc = 1;
    char m_name[5] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::optional<QApplication> m_application;
};

}  // namespace gavex_test
