// Time helpers: the real sleep under a storm of signals, and the fake clock
// that the rest of the program's tests wait on.
#include "lib/time_util.h"
#include "tests/support/fake_clock.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <signal.h>
#include <sys/time.h>

#include <gtest/gtest.h>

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

TEST(GantoSleep, SurvivesAStormOfSignals) {
    const double requested[] = {0.3, 1.2};
    for (double seconds : requested) {
        alarms = 0;
        double slept;
        {
            SIGNAL_STORM storm;
            const double start = dtime();
            ganto_sleep(seconds);
            slept = dtime() - start;
        }
        EXPECT_GT(alarms.load(), 10) << "the signals did not arrive (" << seconds << " s)";
        EXPECT_GE(slept, seconds - 0.01) << "returned early from " << seconds << " s";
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
    scaled.sleep(2);
    EXPECT_GE(real.now() - real_start, 0.02 - 1e-4);
    EXPECT_GE(scaled.now() - clock_start, 2 - 1e-2);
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
