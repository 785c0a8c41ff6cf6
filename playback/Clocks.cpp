/*
 * Provides the millisecond clocks the player keeps time with. Clock scales a 32-bit tick counter
 * by a rate, folding elapsed time into an accumulator whenever the rate changes or the ticks wrap.
 * ExternalClock adds spans measured on an inner Clock to spans reported from outside, and switches
 * between the two without a jump. WaitableClock wraps any clock and lets threads block until a
 * given time; its timer thread keeps the waiters sorted by wake time and releases those that are
 * due.
 */
#include "playback/Clocks.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace utils {

uint32_t MonotonicTick() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The millisecond count wraps after 2^32 ms; TimeLocked counts forward across that wrap.
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

namespace {

// Keeps the rate within [0.001, 1000]: 0.5 stays 0.5 and 5000 becomes 1000; zero, negative and NaN
// fall through to 0.001 because every comparison with NaN is false.
double ClampRate(double x) {
    if (x >= 1000.0) return 1000.0;
    if (x > 0.001 && x < 1000.0) return x;
    return 0.001;  // zero, negative, NaN
}

}  // namespace

// ---- Clock ----

Clock::Clock(TickSource ticks) : m_ticks(std::move(ticks)) {
    using Function = uint32_t (*)();
    // target yields a pointer only when the stored callable is a plain function pointer of exactly
    // this type, so a lambda that calls MonotonicTick still leaves m_steady false.
    const Function* function = m_ticks.target<Function>();
    m_steady = function != nullptr && *function == &MonotonicTick;
    m_lastTick = m_ticks();
    m_accumulated = m_lastTick;
}

// Time is m_accumulated plus the ticks since m_lastTick times the rate. Across a wrap, with
// m_lastTick 0xFFFFFFF0 and t 0x10, the unsigned difference is 32; that is folded in, m_lastTick
// becomes t, and the result is m_accumulated + 32.
int64_t Clock::TimeLocked(uint32_t t) {
    // Unsigned difference: counts forward across the 32-bit wrap.
    const auto advance = [&] { return int64_t(double(uint32_t(t - m_lastTick)) * m_rate); };
    if (t < m_lastTick) {
        m_accumulated += advance();
        m_lastTick = t;
    }
    return advance() + m_accumulated;
}

int64_t Clock::GetTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    return TimeLocked(m_ticks());
}

void Clock::SetRate(double rate) {
    std::lock_guard<std::mutex> lock(m_lock);
    const uint32_t t = m_ticks();
    // Time elapsed at the old rate is banked first, so a rate change never makes the time jump;
    // only later ticks use the new rate.
    m_accumulated = TimeLocked(t);
    m_lastTick = t;
    m_rate = ClampRate(rate);
}

double Clock::GetRate() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rate;
}

// ---- ExternalClock ----

ExternalClock::ExternalClock(TickSource ticks) : m_inner(std::make_shared<Clock>(std::move(ticks))) {
    m_base = m_inner->GetTime();
}

int64_t ExternalClock::ElapsedLocked() {
    // With internal time, the span is the inner clock's progress since m_base. With external time,
    // it is how far the reports have moved since the first one: reports of 5000 and then 5400 give
    // 400.
    return m_externalStart == -1 ? m_inner->GetTime() - m_base : m_externalLast - m_externalStart;
}

void ExternalClock::FoldLocked() { m_total += ElapsedLocked(); }

int64_t ExternalClock::GetTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    return ElapsedLocked() + m_total;
}

void ExternalClock::SetRate(double rate) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Closes the current span, internal or external, and opens an internal one from the inner
    // clock's present time.
    FoldLocked();
    m_base = m_inner->GetTime();
    m_externalStart = -1;
    m_inner->SetRate(rate);
}

double ExternalClock::GetRate() { return m_inner->GetRate(); }

bool ExternalClock::RunsSteadily() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_externalStart == -1 && m_inner->RunsSteadily();
}

void ExternalClock::SetExternalTime(int64_t position) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The first report after internal time ends the internal span and takes the position as its
    // origin, so the clock continues from its own total rather than jumping to the position.
    if (m_externalStart == -1) {
        FoldLocked();
        m_base = m_inner->GetTime();
        m_externalStart = position;
    }
    m_externalLast = position;
}

void ExternalClock::UseInternalTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    FoldLocked();
    m_base = m_inner->GetTime();
    m_externalStart = -1;
}

// ---- WaitableClock ----

WaitableClock::WaitableClock(std::shared_ptr<IClock> inner)
    : m_inner(inner ? std::move(inner) : std::make_shared<Clock>()) {
    m_thread = std::thread([this] { TimerLoop(); });
    // Real-time priority where the process may have it; otherwise the thread
    // keeps the ordinary policy.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(m_thread.native_handle(), SCHED_FIFO, &param);
}

WaitableClock::~WaitableClock() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = false;
        m_waitingEnabled = false;
        // Releases every queued waiter and refuses new waits before joining the timer thread, so
        // no WaitUntil stays blocked once destruction begins.
        WakePassLocked(true);
        m_timerCond.notify_all();
    }
    m_thread.join();
}

int64_t WaitableClock::GetTime() { return m_inner->GetTime(); }

double WaitableClock::GetRate() { return m_inner->GetRate(); }

void WaitableClock::SetRate(double rate) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_inner->SetRate(rate);
    m_timerCond.notify_all();
}

void WaitableClock::WaitUntil(int64_t time) {
    // The Waiter lives on the caller's stack; the queue holds only its address until the timer
    // releases it.
    if (GetTime() >= time) return;
    Waiter waiter;
    waiter.wakeTime = time;
    waiter.thread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_waitingEnabled) return;
        // upper_bound keeps the queue sorted and puts a waiter after any others with the same
        // time, so equal times wake in arrival order. Only a new front shortens the timer's sleep,
        // so only a new front notifies it.
        auto at = std::upper_bound(m_queue.begin(), m_queue.end(), time,
                                   [](int64_t t, const Waiter* w) { return t < w->wakeTime; });
        const bool front = at == m_queue.begin();
        m_queue.insert(at, &waiter);
        if (front) m_timerCond.notify_all();
    }
    std::unique_lock<std::mutex> lock(waiter.lock);
    // Each waiter blocks on its own mutex, not on m_lock, so the timer can release it while
    // holding m_lock; done guards against spurious wakeups.
    waiter.cond.wait(lock, [&] { return waiter.done; });
}

void WaitableClock::SetWaitingEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_waitingEnabled = enabled;
    // Disabling releases every queued waiter whatever its time, and later WaitUntil calls return
    // without waiting.
    if (!enabled) WakePassLocked(true);
    m_timerCond.notify_all();
}

void WaitableClock::Poke() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Makes the timer thread run one wake pass without sleeping first.
    m_poked = true;
    m_timerCond.notify_all();
}

size_t WaitableClock::WaiterCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size();
}

int64_t WaitableClock::EarliestWakeTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.empty() ? 0 : m_queue.front()->wakeTime;
}

uint64_t WaitableClock::TimerPasses() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_passes;
}

double WaitableClock::TimerThreadCpuSeconds() {
    clockid_t id;
    timespec ts{};
    // 0 when the thread's CPU clock cannot be read.
    if (pthread_getcpuclockid(m_thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void WaitableClock::SetWakeObserver(std::function<void(std::thread::id)> observer) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wakeObserver = std::move(observer);
}

void WaitableClock::WakePassLocked(bool all) {
    const int64_t now = m_inner->GetTime();
    size_t n = 0;
    // The queue is sorted, so the pass stops at the first waiter not yet due, unless all are to be
    // released; every released waiter is then erased at once.
    while (n < m_queue.size() && (all || m_queue[n]->wakeTime <= now)) {
        Waiter* w = m_queue[n++];
        if (m_wakeObserver) m_wakeObserver(w->thread);
        // The waiter may return and leave its stack frame as soon as done is
        // set and its mutex released: nothing touches it afterwards.
        std::lock_guard<std::mutex> lock(w->lock);
        w->done = true;
        w->cond.notify_all();
    }
    m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n));
}

void WaitableClock::TimerLoop() {
    using namespace std::chrono;
    constexpr int64_t kMaxSpanMs = 16;
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_running) {
        // The span comes from the queue as it is now, under the lock, so a
        // waiter queued before this thread first slept is not overlooked.
        if (!m_poked) {
            if (m_queue.empty()) {
                // With no waiters, the thread sleeps without a timeout until it is notified.
                m_timerCond.wait(lock);
            } else {
                const int64_t t = m_queue.front()->wakeTime;
                const int64_t now = m_inner->GetTime();
                // At least 1 ms while the time is ahead: a shorter span would spin.
                const int64_t wait =
                    t > now ? std::max<int64_t>(1, int64_t(double(t - now) * (1.0 / m_inner->GetRate()))) : 0;
                // Only an unsteady clock can reach the time earlier than
                // computed.
                const int64_t span = m_inner->RunsSteadily() ? wait : std::min(wait, kMaxSpanMs);
                // Whether the wait times out, is notified or wakes spuriously, one wake pass
                // follows; it releases only the waiters that are due, and the next span is then
                // worked out again.
                if (wait > 0) m_timerCond.wait_for(lock, milliseconds(span));
            }
        }
        m_poked = false;
        if (!m_running) break;
        ++m_passes;
        WakePassLocked(false);
    }
}

}  // namespace utils
