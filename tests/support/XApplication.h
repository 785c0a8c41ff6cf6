#pragma once
// One private X server and one widget application on it for the whole test
// process, for cases that need real windows and OpenGL.

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/Xvfb.h"

namespace testsupport {

// The display the process's widget application runs on, starting the server
// and the application (named `name`) at the first call. Empty when the server
// cannot be started, or when this process already runs another kind of
// application (another test of the same binary made it): such a case is run
// on its own.
inline std::string StartXApplication(const char* name)
{
    static std::unique_ptr<Xvfb> server;
    if (QCoreApplication::instance() != nullptr)
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
                       QGuiApplication::platformName() == "xcb"
                   ? std::string(std::getenv("DISPLAY"))
                   : std::string();
    server = std::make_unique<Xvfb>();
    if (server->Display().empty())
        return std::string();
    setenv("DISPLAY", server->Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static std::string program;
    program = name;
    static char* argv[] = {program.data(), nullptr};
    new QApplication(argc, argv);
    return server->Display();
}

}  // namespace testsupport
