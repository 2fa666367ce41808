// The main thread's wait for requests and the timer thread that ends it:
// which control requests, lost clients and stop signals wake the wait
// (ticked by hand), a wait cut short by the real timer thread, and the real
// thread's ticks while the wall clock is set two hours either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/runtime_state.h"
#include "api/stop_signals.h"
#include "api/timer_thread.h"
#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/runtime_fixture.h"

namespace {

using namespace ganto_runtime;
using namespace std::chrono_literals;

// A wait cut short by a request ends long before its 5 seconds, even on a
// loaded machine; one that ran them out does not.
constexpr double WAIT_SECONDS = 5;
constexpr double CUT_SHORT = 2.5;

// Waits (real time, generously) for a condition set by the other thread.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

class TimerWakeTest : public RuntimeTest {
protected:
    // The real timer thread as well.
    void start_with_thread() {
        slot_.write("init_data.xml", runtime_init_data());
        GANTO_OPTIONS opts = runtime_wrapper_options();
        ASSERT_EQ(ganto_init_options(&opts), 0);
        ASSERT_FALSE(ganto_is_standalone());
        ASSERT_TRUE(client_.send(client_.segment().heartbeat_in, "<heartbeat/>"));
    }
    // Whether the ticks so far woke the main thread (and takes the wake).
    static bool woken() { return ganto_wait_for_request(0); }
    // Runs `cause` on another thread 100 ms into a wait of WAIT_SECONDS; the
    // steady seconds the wait took, which must have been woken.
    static double wait_cut_short_by(const std::function<void()>& cause) {
        std::thread other([&] {
            std::this_thread::sleep_for(100ms);
            cause();
        });
        const double start = monotonic_time();
        EXPECT_TRUE(ganto_wait_for_request(WAIT_SECONDS));
        const double took = monotonic_time() - start;
        other.join();
        return took;
    }

    RUNTIME_TEST_CLIENT client_;
};

// A request wakes the main thread when it changes what the job must do.
TEST_F(TimerWakeTest, ControlRequestsThatChangeWhatTheJobMustDoWakeIt) {
    start_attached();
    const struct {
        const char* msg;
        bool wakes;
    } cases[] = {
        {"<suspend/>", true},
        {"<suspend/>", false},  // suspended already
        {"<reread_app_info/>", false},
        {"<resume/>", true},
        {"<suspend/><resume/>", false},  // running, as before
        {"<network_available/>", false},
        {"<quit/>", true},
        {"<quit/>", false},
        {"<abort/>", true},
    };
    EXPECT_FALSE(woken());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(client_.send(client_.segment().ctl_in, cases[i].msg));
        ASSERT_TRUE(tick(1));
        EXPECT_EQ(cases[i].wakes, woken()) << "case " << i << ": " << cases[i].msg;
    }
}

TEST_F(TimerWakeTest, LostClientWakesItOnce) {
    start_attached();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(tick(309));
    EXPECT_FALSE(woken());
    ASSERT_TRUE(tick(1));
    EXPECT_EQ(1, ganto_published_status().heartbeat_lost);
    EXPECT_TRUE(woken());
    ASSERT_TRUE(tick(10));
    EXPECT_FALSE(woken()) << "still lost, nothing new";
    testing::internal::GetCapturedStderr();
}

TEST_F(TimerWakeTest, StopSignalWakesAWaitingMainThread) {
    ASSERT_EQ(0, ganto_install_stop_signal_handlers());
    ganto_reset_stop_signal();
    testing::internal::CaptureStderr();
    const double took = wait_cut_short_by([] { ::kill(::getpid(), SIGTERM); });
    testing::internal::GetCapturedStderr();
    EXPECT_LT(took, CUT_SHORT);
    EXPECT_EQ(SIGTERM, ganto_stop_signal());
    ganto_reset_stop_signal();
}

TEST_F(TimerWakeTest, RealTimerThreadCutsTheWaitShortForASuspend) {
    start_with_thread();
    const double took = wait_cut_short_by(
        [this] { EXPECT_TRUE(client_.send(client_.segment().ctl_in, "<suspend/>")); });
    EXPECT_LT(took, CUT_SHORT);
    EXPECT_EQ(1, ganto_published_status().suspended);
    EXPECT_FALSE(ganto_wait_for_request(0.2)) << "nothing more came";
    stop_timer_thread();
}

// The wall clock set two hours back, then four ahead, while the thread runs:
// it ticks on ten times a second and still takes the client's requests.
TEST_F(TimerWakeTest, RealTimerThreadTicksOnWhileTheWallClockIsSet) {
    // Static: a thread stuck waiting for a wall-clock time outlives the test.
    static SHIFTED_WALL_CLOCK clock;
    SCOPED_CLOCK installed(clock);
    start_with_thread();
    const struct {
        double shift;
        const char* msg;
        int suspended;
    } cases[] = {
        {-7200, "<suspend/>", 1},
        {7200, "<resume/>", 0},
    };
    for (const auto& c : cases) {
        clock.set_shift(c.shift);
        const int ticks = timer.interrupt_count;
        EXPECT_TRUE(eventually([&] { return timer.interrupt_count >= ticks + 5; }))
            << "wall clock at " << c.shift << ": the thread stopped ticking";
        EXPECT_TRUE(eventually([&] { return client_.send(client_.segment().ctl_in, c.msg); }));
        EXPECT_TRUE(eventually([&] { return ganto_published_status().suspended == c.suspended; }))
            << c.msg;
    }
    stop_timer_thread();
}

}  // namespace
