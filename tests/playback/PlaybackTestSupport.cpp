/*
 * Helpers shared by the playback tests. They provide a single Qt core application, a registry
 * folder named by an environment variable, a thread that moves simulated time for sleepers on a
 * WaitableClock, a polling wait with a time limit, and a scripted video source with fixed frame
 * times. The driver's thread runs from construction until destruction. The scripted source keeps a
 * current index that Seek, NextFrame and PreviousFrame move and that the time and frame getters
 * read.
 */
#include "PlaybackTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <QCoreApplication>

#include "base/Tss.h"

namespace playbacktest {

QCoreApplication* Application()
{
    static int argc = 1;
    static char name[] = "playback-tests";
    static char* argv[] = {name, nullptr};
    // A new QCoreApplication is made only when none exists yet. argc and argv are static because
    // Qt keeps referring to them for the life of the application.
    static QCoreApplication* app =
        QCoreApplication::instance() != nullptr ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}

void UseAddonRegistry(const std::string& folder, const std::string& modules)
{
    std::filesystem::create_directories(folder);
    // Truncates any earlier machine.reg, and setenv with overwrite set replaces any earlier
    // GAVEX_REGISTRY_DIR.
    std::ofstream out(folder + "/machine.reg", std::ios::trunc);
    out << "[SOFTWARE\\GavexSoft\\Addons\\Brastel1]\n"
        << "\"Modules\"=\"" << modules << "\"\n";
    out.close();
    setenv("GAVEX_REGISTRY_DIR", folder.c_str(), 1);
}

ClockDriver::ClockDriver(SimTicks& ticks, std::shared_ptr<utils::WaitableClock> clock, int quietPolls)
    : m_ticks(ticks), m_clock(std::move(clock))
{
    m_thread = std::thread([this, quietPolls] {
        size_t seenCount = 0;
        int64_t seenWake = -1;
        int quiet = 0;
        while (!m_stop) {
            const size_t count = m_clock->WaiterCount();
            const int64_t wake = count > 0 ? m_clock->EarliestWakeTime() : -1;
            // quiet grows only while sleepers exist and both the waiter count and the earliest
            // wake time stay unchanged. It must reach quietPolls, at 100 us per poll, before time
            // moves, so a thread still on its way to its wait gets there first. Any change resets
            // quiet.
            if (count > 0 && count == seenCount && wake == seenWake && ++quiet >= quietPolls) {
                // Checks m_stop so that destruction does not wait through a long advance.
                while (m_clock->GetTime() < wake && !m_stop)
                    m_ticks.Advance(1);
                m_clock->Poke();
                quiet = 0;
            } else if (count != seenCount || wake != seenWake) {
                seenCount = count;
                seenWake = wake;
                quiet = 0;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
}

ClockDriver::~ClockDriver()
{
    m_stop = true;
    m_thread.join();
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // done is checked before the deadline on every pass, so a condition already true returns true
    // even with a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

VideoFramePtr MakeTimedFrame(int64_t timeMs, int width, int height) {
    VideoFramePtr frame(new VideoFrame("", 0), false);
    frame->m_nWidth = width;
    frame->m_nHeight = height;
    frame->m_nFormat = 0;
    frame->m_bColor = 0;
    // Fills width × height bytes with one constant value and sets both the TSS time and m_llTime
    // from timeMs.
    const uint32_t size = uint32_t(width * height);
    frame->AllocData(size);
    frame->m_cbData = size;
    std::memset(frame->m_pData, 0x40, size);
    frame->m_tssTime = TSS::FromUtc(uint64_t(timeMs + 11644473600000LL));
    frame->m_llTime = timeMs;
    return frame;
}

ScriptedSource::ScriptedSource(const std::vector<int64_t>& times, std::vector<filters::RecordPeriod> periods)
    : m_times(times), m_periods(std::move(periods)) {
    for (int64_t t : m_times) m_frames.push_back(MakeTimedFrame(t));
    m_info.codec = "H264";
    m_info.compressedSize = 2048;
}

// An empty time list gives time 0 and a null frame instead of indexing the lists.
int64_t ScriptedSource::GetCurrentTime() { return m_times.empty() ? 0 : m_times[m_index]; }

int64_t ScriptedSource::GetNextTime() {
    if (m_times.empty()) return 0;
    // On the last frame, the next time is the current frame's time.
    return m_index + 1 < m_times.size() ? m_times[m_index + 1] : m_times[m_index];
}

VideoFrame* ScriptedSource::GetCurrentFrame() { return m_frames.empty() ? nullptr : m_frames[m_index].get(); }

VideoFrame* ScriptedSource::NextFrame() {
    // At the end, this returns null without moving the index. PreviousFrame instead stays on the
    // first frame and returns it.
    if (m_index + 1 >= m_frames.size()) return nullptr;
    return m_frames[++m_index].get();
}

VideoFrame* ScriptedSource::PreviousFrame() {
    if (m_frames.empty()) return nullptr;
    if (m_index > 0) --m_index;
    return m_frames[m_index].get();
}

void ScriptedSource::Seek(int64_t timeMs) {
    ++seeks;
    lastSeek = timeMs;
    // Lands on the last frame at or before timeMs, or on the first frame when timeMs comes before
    // all of them. For example, times 0, 40, 80 and a seek to 50 give upper_bound at 80, so index
    // 1.
    auto it = std::upper_bound(m_times.begin(), m_times.end(), timeMs);
    m_index = it == m_times.begin() ? 0 : size_t(it - m_times.begin()) - 1;
}

// This is already true while the last frame is current, not only after stepping past it.
bool ScriptedSource::IsAtEnd() { return m_times.empty() || m_index + 1 >= m_times.size(); }

const filters::FrameInfo* ScriptedSource::GetFrameInfo() {
    // Key frames fall on every keyEvery-th index from 0. A keyEvery of 0 or less marks none.
    m_info.keyFrame = keyEvery > 0 && m_index % size_t(keyEvery) == 0;
    return &m_info;
}

}  // namespace playbacktest
