/*
 * Checks the clocks on simulated ticks from SimTicks, so time moves only when a test advances it,
 * and in a few tests on the real monotonic ticks. Clock is checked for counting across the 32-bit
 * tick wrap, clamping rates and reporting steadiness. ExternalClock is checked for switching
 * between the inner pace and reported times. WaitableClock is checked for waking sleepers by wake
 * time and then by arrival, waking all of them when waiting is disabled or the clock is destroyed,
 * and how often its timer looks at the clock. Sleepers run on their own threads, and each test
 * waits for WaiterCount to change before moving time, so every sleeper is registered first.
 */
#include "playback/Clocks.h"

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlaybackTestSupport.h"

using playbacktest::Eventually;
using playbacktest::SimTicks;

TEST(Clock, CountsForwardAcrossTheTickWrap) {
    SimTicks ticks;
    // Starts 0x100 ticks below the 32-bit wrap, so the second advance carries the raw counter past
    // zero.
    ticks.now = 0xFFFFFF00u;
    utils::Clock clock(ticks.Source());
    const int64_t start = clock.GetTime();
    EXPECT_EQ(start, int64_t(0xFFFFFF00u));
    ticks.Advance(0x80);
    EXPECT_EQ(clock.GetTime(), start + 0x80);
    ticks.Advance(0x100);  // wraps to 0x80
    EXPECT_EQ(ticks.now.load(), 0x80u);
    // The raw tick reads 0x80, but the clock adds the 0x100 that passed: 0x80 + 0x100 = 0x180 past
    // start.
    EXPECT_EQ(clock.GetTime(), start + 0x180);
    EXPECT_EQ(clock.GetTime(), start + 0x180);  // a fold is not counted twice
    // Counting goes on from the folded value: 0x180 + 20 = 0x194.
    ticks.Advance(20);
    EXPECT_EQ(clock.GetTime(), start + 0x194);
}

TEST(Clock, RatesAreClampedAndApplyFromTheCallWithoutAJump) {
    struct Case {
        double rate;
        double stored;
        int64_t advanceOf1000;
    };
    // Rates at or below zero and NaN are stored as 0.001, so 1000 ticks move the clock by only 1
    // ms. Rates above 1000 are stored as 1000, so 1000 ticks give 1,000,000 ms.
    const Case cases[] = {
        {0.0, 0.001, 1},
        {-1.0, 0.001, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0.001, 1},
        {0.5, 0.5, 500},
        {5000.0, 1000.0, 1000000},
        {1000.0, 1000.0, 1000000},
        {2.0, 2.0, 2000},
    };
    for (const auto& c : cases) {
        SimTicks ticks;
        utils::Clock clock(ticks.Source());
        ticks.Advance(300);
        // The rate is changed 300 ticks in. The reading taken right after the change must equal
        // this one, because the elapsed 300 ticks keep their old pace.
        const int64_t before = clock.GetTime();
        clock.SetRate(c.rate);
        EXPECT_EQ(clock.GetRate(), c.stored) << c.rate;
        EXPECT_EQ(clock.GetTime(), before) << c.rate;
        ticks.Advance(1000);
        EXPECT_EQ(clock.GetTime(), before + c.advanceOf1000) << c.rate;
    }
}

TEST(ExternalClock, FollowsReportsAndFoldsAtEveryModeChange) {
    enum Op { Advance, Report, Internal, Rate };
    struct Step {
        Op op;
        int64_t arg;
        int64_t expect;
    };
    // Each report counts from the first report after a change into external mode. The first
    // report, 0, lands at time 30, so a report of 40 gives 70 and 100 gives 130. After the return
    // to internal mode, a report of 500 becomes the new base at 150, so 450 gives 100.
    const Step steps[] = {
        {Advance, 30, 30},    // internal: the inner clock's pace
        {Report, 0, 30},      // external from here: stands still
        {Advance, 50, 30},
        {Report, 40, 70},
        {Report, 100, 130},
        {Advance, 500, 130},
        {Internal, 0, 130},   // internal again: continues from there
        {Advance, 20, 150},
        {Report, 500, 150},
        {Report, 450, 100},   // a lower report moves time backwards
        {Rate, 2, 100},       // a rate change returns to internal mode
        {Advance, 10, 120},
    };
    SimTicks ticks;
    utils::ExternalClock clock(ticks.Source());
    EXPECT_EQ(clock.GetTime(), 0);
    int n = 0;
    for (const auto& s : steps) {
        switch (s.op) {
        case Advance: ticks.Advance(uint32_t(s.arg)); break;
        case Report: clock.SetExternalTime(s.arg); break;
        case Internal: clock.UseInternalTime(); break;
        case Rate: clock.SetRate(double(s.arg)); break;
        }
        EXPECT_EQ(clock.GetTime(), s.expect) << "step " << n;
        ++n;
    }
    // The rate from the last step stays in force after the switch to internal mode that it caused.
    EXPECT_EQ(clock.GetRate(), 2.0);
}

namespace {

// Joins simulated ticks to a WaitableClock built over a Clock that reads them, so each test moves
// time by hand.
struct SimWaitable {
    SimTicks ticks;
    std::shared_ptr<utils::Clock> inner = std::make_shared<utils::Clock>(ticks.Source());
    std::unique_ptr<utils::WaitableClock> clock = std::make_unique<utils::WaitableClock>(inner);

    // Steps one tick at a time until the clock first reads t or later. Then it pokes the clock so
    // its timer looks at the new time.
    void AdvanceTo(int64_t t) {
        while (clock->GetTime() < t) ticks.Advance(1);
        clock->Poke();
    }
};

}  // namespace

// Waiting starts disabled, so a wait 1000 ms ahead returns at once. Once waiting is enabled, a
// wake time at or before now also returns, and no sleeper is left registered.
TEST(WaitableClock, ReturnsAtOnceWhenReachedOrDisabled) {
    SimWaitable w;
    const int64_t now = w.clock->GetTime();
    w.clock->WaitUntil(now + 1000);  // waiting starts disabled
    w.clock->SetWaitingEnabled(true);
    w.clock->WaitUntil(now);
    w.clock->WaitUntil(now - 5);
    EXPECT_EQ(w.clock->WaiterCount(), 0u);
}

TEST(WaitableClock, EqualWakeTimesWakeInOnePassInArrivalOrder) {
    SimWaitable w;
    w.clock->SetWaitingEnabled(true);
    const int64_t now = w.clock->GetTime();
    std::mutex lock;
    std::vector<std::thread::id> woken;
    w.clock->SetWakeObserver([&](std::thread::id id) {
        std::lock_guard<std::mutex> g(lock);
        woken.push_back(id);
    });
    // The third thread wakes first. The three threads at now + 10 must then wake in the order they
    // started sleeping.
    const int64_t wakeTimes[] = {now + 10, now + 10, now + 5, now + 10};
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ids;
    for (int64_t t : wakeTimes) {
        const size_t before = w.clock->WaiterCount();
        threads.emplace_back([&w, t] { w.clock->WaitUntil(t); });
        ids.push_back(threads.back().get_id());
        // Each thread must be registered before the next one starts, so the arrival order matches
        // the order in ids.
        ASSERT_TRUE(Eventually([&] { return w.clock->WaiterCount() == before + 1; }));
    }
    EXPECT_EQ(w.clock->EarliestWakeTime(), now + 5);

    w.AdvanceTo(now + 5);
    ASSERT_TRUE(Eventually([&] { return w.clock->WaiterCount() == 3; }));
    // Once the now + 5 sleeper has left, the other three share one wake time. The pass count is
    // taken before the last five ticks, so the check below sees the pass that wakes all three.
    const uint64_t passes = w.clock->TimerPasses();
    w.ticks.Advance(5);
    {
        // One look at the clock wakes all three.
        w.clock->Poke();
        ASSERT_TRUE(Eventually([&] { return w.clock->WaiterCount() == 0; }));
    }
    for (auto& t : threads) t.join();
    EXPECT_GE(w.clock->TimerPasses(), passes + 1);
    std::lock_guard<std::mutex> g(lock);
    const std::vector<std::thread::id> expected{ids[2], ids[0], ids[1], ids[3]};
    EXPECT_EQ(woken, expected);
}

TEST(WaitableClock, DisablingAndDestroyingWakeEverySleeper) {
    for (bool destroy : {false, true}) {
        SimWaitable w;
        w.clock->SetWaitingEnabled(true);
        const int64_t now = w.clock->GetTime();
        std::vector<std::future<void>> sleepers;
        // The sleepers hold a raw pointer because the test may reset the unique_ptr while they are
        // still waiting.
        utils::WaitableClock* clock = w.clock.get();
        for (int k = 0; k < 3; ++k) {
            // Wake times of a million ms and more lie far beyond anything the test advances, so
            // only disabling or destroying the clock can free the sleepers.
            sleepers.push_back(std::async(std::launch::async, [clock, now, k] { clock->WaitUntil(now + 1000000 * (k + 1)); }));
        }
        ASSERT_TRUE(Eventually([&] { return w.clock->WaiterCount() == 3; }));
        if (destroy) w.clock.reset();
        else w.clock->SetWaitingEnabled(false);
        for (auto& s : sleepers)
            ASSERT_EQ(s.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "destroy " << destroy;
        if (!destroy) {
            w.clock->WaitUntil(now + 5);  // disabled: returns at once
            EXPECT_EQ(w.clock->WaiterCount(), 0u);
        }
    }
}

TEST(WaitableClock, FollowsTheInnerClockAtItsRate) {
    SimWaitable w;
    w.clock->SetWaitingEnabled(true);
    w.clock->SetRate(4.0);
    // A rate set on the waitable clock passes to its inner clock.
    EXPECT_EQ(w.inner->GetRate(), 4.0);
    EXPECT_EQ(w.clock->GetRate(), 4.0);
    const int64_t now = w.clock->GetTime();
    auto sleeper = std::async(std::launch::async, [&] { w.clock->WaitUntil(now + 400); });
    ASSERT_TRUE(Eventually([&] { return w.clock->WaiterCount() == 1; }));
    w.ticks.Advance(99);  // 396 ms of clock time
    w.clock->Poke();
    // After 50 ms of real time the sleeper must still wait at 396 ms. The hundredth tick brings
    // the clock to 400 and wakes it.
    EXPECT_EQ(sleeper.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    w.ticks.Advance(1);
    w.clock->Poke();
    ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(WaitableClock, WakesOnTimeOnTheMonotonicClock) {
    // A real clock: the timer thread's own sleeps wake the waiter.
    utils::WaitableClock clock;
    clock.SetWaitingEnabled(true);
    const int64_t start = clock.GetTime();
    clock.WaitUntil(start + 30);
    EXPECT_GE(clock.GetTime(), start + 30);
}

TEST(Clock, RunsSteadilyOnlyOnMonotonicTicksInInternalMode) {
    SimTicks ticks;
    utils::Clock monotonic;
    utils::Clock simulated(ticks.Source());
    // Another function over the same ticks is not known to be steady.
    utils::Clock wrapped([] { return utils::MonotonicTick(); });
    // Only a clock built on the default monotonic ticks counts as steady. Simulated ticks and a
    // lambda that wraps the same ticks do not.
    EXPECT_TRUE(monotonic.RunsSteadily());
    EXPECT_FALSE(simulated.RunsSteadily());
    EXPECT_FALSE(wrapped.RunsSteadily());

    auto external = std::make_shared<utils::ExternalClock>();
    utils::WaitableClock waitable(external);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool steady;
    };
    // Each step acts and then checks both clocks. Any report makes them unsteady until internal
    // mode returns, either through UseInternalTime or through a rate change made on the waitable
    // clock.
    const Step steps[] = {
        {"internal", [] {}, true},
        {"first report", [&] { external->SetExternalTime(5); }, false},
        {"later report", [&] { external->SetExternalTime(40); }, false},
        {"back to internal", [&] { external->UseInternalTime(); }, true},
        {"report again", [&] { external->SetExternalTime(0); }, false},
        {"rate change returns to internal", [&] { waitable.SetRate(2.0); }, true},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(external->RunsSteadily(), s.steady) << s.what;
        EXPECT_EQ(waitable.RunsSteadily(), s.steady) << s.what;
    }
    // An ExternalClock on simulated ticks is unsteady even in internal mode, before any report.
    EXPECT_FALSE(utils::ExternalClock(ticks.Source()).RunsSteadily());
}

TEST(WaitableClock, OnASteadyClockTheTimerSleepsUntilTheWakeTime) {
    utils::WaitableClock clock;
    clock.SetWaitingEnabled(true);
    const uint64_t passes = clock.TimerPasses();
    const int64_t start = clock.GetTime();
    clock.WaitUntil(start + 120);
    EXPECT_GE(clock.GetTime(), start + 120);
    // One pass at the wake time, and at most a second when the millisecond
    // ticks put it a little early; looking every 16 ms would take eight.
    EXPECT_LE(clock.TimerPasses() - passes, 3u);
}

TEST(WaitableClock, ExternalReportsWakeSleepersWithoutAPoke) {
    // External mode does not run steadily: the timer keeps looking at the
    // clock, so a report past a sleeper's time wakes it.
    auto external = std::make_shared<utils::ExternalClock>();
    utils::WaitableClock clock(external);
    clock.SetWaitingEnabled(true);
    // The first report switches to external mode, where time stands still until the next report.
    external->SetExternalTime(0);
    const int64_t now = clock.GetTime();
    auto sleeper = std::async(std::launch::async, [&] { clock.WaitUntil(now + 60000); });
    ASSERT_TRUE(Eventually([&] { return clock.WaiterCount() == 1; }));
    EXPECT_EQ(sleeper.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The first report was 0, so a report of 60000 puts the clock exactly at the sleeper's wake
    // time.
    external->SetExternalTime(60000);
    ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}
