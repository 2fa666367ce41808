// Time helpers: the real sleep under a storm of signals, and the fake clock
// that the rest of the program's tests wait on.
#include "lib/time_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "lib/wake_event.h"
#include "tests/support/fake_clock.h"

namespace {

std::atomic<int> alarms{0};

void count_alarm(int) { alarms++; }

// Delivers SIGALRM every millisecond while it lives. No SA_RESTART, so every
// signal interrupts the sleep in progress.
class SIGNAL_STORM {
public:
    SIGNAL_STORM() {
        struct sigaction action {};
        action.sa_handler = count_alarm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous_);
        itimerval every_ms{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_ms, nullptr);
    }
    ~SIGNAL_STORM() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }

private:
    struct sigaction previous_;
};

// The sleep, and the wait for a wake event that nobody raises.
TEST(GantoSleep, SurvivesAStormOfSignals) {
    WAKE_EVENT never_raised;
    const struct {
        const char* what;
        std::function<void(double)> wait;
    } waits[] = {
        {"sleep", [](double seconds) { ganto_sleep(seconds); }},
        {"wait", [&](double seconds) { EXPECT_FALSE(wait_for_wake(seconds, never_raised)); }},
    };
    const double requested[] = {0.3, 1.2};
    for (const auto& w : waits) {
        for (double seconds : requested) {
            alarms = 0;
            double slept;
            {
                SIGNAL_STORM storm;
                const double start = monotonic_time();
                w.wait(seconds);
                slept = monotonic_time() - start;
            }
            EXPECT_GT(alarms.load(), 10)
                << "the signals did not arrive (" << w.what << " " << seconds << " s)";
            EXPECT_GE(slept, seconds - 0.01)
                << w.what << " returned early from " << seconds << " s";
        }
    }
}

TEST(GantoSleep, NonPositiveOrNanReturnsAtOnceOnTheRealClock) {
    const double start = dtime();
    ganto_sleep(0);
    ganto_sleep(-3);
    ganto_sleep(std::nan(""));
    EXPECT_LT(dtime() - start, 1.0);
}

TEST(Dtime, IsTheWallClock) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    EXPECT_NEAR(dtime(), tv.tv_sec + tv.tv_usec / 1e6, 5.0);
}

TEST(MonotonicTime, IsTheSteadyClock) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    EXPECT_NEAR(monotonic_time(), ts.tv_sec + ts.tv_nsec / 1e9, 5.0);
}

TEST(FakeClock, SleepAdvancesTimeAtOnceAndIsRecorded) {
    FAKE_CLOCK clock(1000.0);
    SCOPED_CLOCK installed(clock);
    ganto_sleep(0.25);
    ganto_sleep(31);
    ganto_sleep(-1);  // recorded, but time does not go back
    EXPECT_DOUBLE_EQ(dtime(), 1031.25);
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.25, 31, -1}));
    clock.clear_sleeps();
    clock.advance(10);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_DOUBLE_EQ(dtime(), 1041.25);
}

// Time passing moves both readings; setting the wall clock moves it alone.
TEST(FakeClock, WallClockMovesAloneWhenSet) {
    FAKE_CLOCK clock(1000.0);
    SCOPED_CLOCK installed(clock);
    const double steady = monotonic_time();
    EXPECT_GT(steady, 0);
    ganto_sleep(2);
    clock.advance(3);
    clock.shift_wall(-7200);
    EXPECT_DOUBLE_EQ(dtime(), 1000.0 + 5 - 7200);
    clock.set_now(50);
    EXPECT_DOUBLE_EQ(dtime(), 50);
    EXPECT_DOUBLE_EQ(monotonic_time(), steady + 5);
    clock.shift_wall_after(2, 3600);
    ganto_sleep(1);
    EXPECT_DOUBLE_EQ(dtime(), 51);
    ganto_sleep(1);
    ganto_sleep(1);
    EXPECT_DOUBLE_EQ(dtime(), 53 + 3600) << "shifted once, at the second sleep";
    EXPECT_DOUBLE_EQ(monotonic_time(), steady + 8);
}

// With a wait step the wait sleeps step by step and ends after the step in
// which the event was raised; unraised, its steps add up to its time.
TEST(FakeClock, WaitInStepsEndsAfterTheStepThatRaisedItsEvent) {
    FAKE_CLOCK clock;
    SCOPED_CLOCK installed(clock);
    WAKE_EVENT wake;
    clock.set_wait_step(0.1);
    int steps = 0;
    clock.set_sleep_hook([&](double) {
        if (++steps == 3) wake.raise();
    });
    EXPECT_TRUE(wait_for_wake(1, wake));
    EXPECT_EQ(3, steps);
    clock.clear_sleeps();
    const double start = monotonic_time();
    EXPECT_FALSE(wait_for_wake(0.75, wake));
    EXPECT_NEAR(0.75, monotonic_time() - start, 1e-9);
    EXPECT_EQ(8u, clock.sleeps().size());
}

TEST(FakeClock, HookRunsAfterEachSleepAndMayReadTheClock) {
    FAKE_CLOCK clock(50.0);
    SCOPED_CLOCK installed(clock);
    std::vector<double> seen;
    clock.set_sleep_hook([&](double) { seen.push_back(dtime()); });
    ganto_sleep(1);
    ganto_sleep(2);
    EXPECT_EQ(seen, (std::vector<double>{51, 53}));
}

TEST(FakeClock, TwoThreadsSleepingLoseNoTime) {
    FAKE_CLOCK clock(0.0);
    SCOPED_CLOCK installed(clock);
    auto sleeper = [] {
        for (int i = 0; i < 10000; i++) ganto_sleep(0.5);
    };
    std::thread other(sleeper);
    sleeper();
    other.join();
    EXPECT_DOUBLE_EQ(dtime(), 10000.0);
    EXPECT_EQ(clock.sleeps().size(), 20000u);
}

TEST(ClockSource, NullRestoresTheRealClock) {
    FAKE_CLOCK clock(5.0);
    set_clock_source(&clock);
    EXPECT_EQ(&clock_source(), &clock);
    set_clock_source(nullptr);
    EXPECT_GT(dtime(), 1.0e9);
}

// The end-to-end tests' sped-up clock: it starts at the real time, and a
// sleep of two clock seconds at scale 100 takes 20 ms and moves the clock on
// by those two seconds.
TEST(ScaledClock, RunsScaleTimesFasterFromTheRealTime) {
    SCALED_CLOCK scaled(100);
    REAL_CLOCK real;
    EXPECT_NEAR(scaled.now(), real.now(), 1.0);
    const double clock_start = scaled.now();
    const double real_start = real.now();
    const double steady_start = scaled.monotonic();
    scaled.sleep(2);
    EXPECT_GE(real.now() - real_start, 0.02 - 1e-4);
    EXPECT_GE(scaled.now() - clock_start, 2 - 1e-2);
    EXPECT_GE(scaled.monotonic() - steady_start, 2 - 1e-2);
}

// Without the test-only variable (as in every product run) the default
// clock is the real one.
TEST(ClockSource, DefaultIsRealTimeWithoutTheTestScale) {
    ASSERT_EQ(std::getenv(TEST_TIME_SCALE_ENV), nullptr);
    EXPECT_EQ(test_time_scale(), 1.0);
    EXPECT_NE(dynamic_cast<REAL_CLOCK*>(&clock_source()), nullptr);
}

TEST(Dday, IsTheStartOfTheUtcDay) {
    FAKE_CLOCK clock(86400.0 * 19000 + 3600 * 5 + 0.5);
    SCOPED_CLOCK installed(clock);
    EXPECT_DOUBLE_EQ(dday(), 86400.0 * 19000);
}

}  // namespace
