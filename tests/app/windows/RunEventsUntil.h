// Runs the GUI thread's event loop until a condition holds: for what an
// animation, a timer or the X server finishes in its own time, which a
// loaded machine may stretch well past its nominal length.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

namespace gavex_test {

// Whether `done` came to hold within `limit`.
inline bool RunEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace gavex_test
