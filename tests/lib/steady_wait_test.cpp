// Waits follow the steady clock: the wall clock set two hours back or ahead
// while a wait runs changes none of them. The real clock's own waits with
// its wall reading moved under them, a wait cut short by its wake event, and
// the helpers that retry for a time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "lib/filesys.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"
#include "lib/wake_event.h"
#include "tests/support/diag_child.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The host's clock set two hours back, and two hours ahead.
const double JUMPS[] = {-7200, 7200};

// Runs `wait` on a thread of its own and moves the wall clock by `jump` 50 ms
// into it. Returns the steady seconds the wait took, or -1 when it had not
// ended 5 s later (it is then left behind, waiting for a wall-clock time).
double steady_seconds_of(const std::function<void()>& wait, SHIFTED_WALL_CLOCK& clock,
                         double jump) {
    auto took = std::make_shared<std::promise<double>>();
    std::future<double> result = took->get_future();
    std::thread([wait, took] {
        const double start = monotonic_time();
        wait();
        took->set_value(monotonic_time() - start);
    }).detach();
    std::this_thread::sleep_for(50ms);
    clock.set_shift(jump);
    if (result.wait_for(5s) != std::future_status::ready) return -1;
    return result.get();
}

TEST(SteadyWaitTest, RealClockWaitsIgnoreAJumpOfTheWallClock) {
    // Static: a wait that never ends keeps using it after the test.
    static SHIFTED_WALL_CLOCK clock;
    SCOPED_CLOCK installed(clock);
    const struct {
        const char* what;
        std::function<void()> wait;
    } waits[] = {
        {"sleep", [] { ganto_sleep(0.3); }},
        {"wait for a wake",
         [] {
             WAKE_EVENT never_raised;
             (void)wait_for_wake(0.3, never_raised);
         }},
    };
    for (double jump : JUMPS) {
        for (const auto& w : waits) {
            clock.set_shift(0);
            const double took = steady_seconds_of(w.wait, clock, jump);
            EXPECT_GE(took, 0.3 - 1e-3) << w.what << ", wall clock moved by " << jump;
            EXPECT_LT(took, 3.0) << w.what << ", wall clock moved by " << jump;
            EXPECT_NEAR(dtime() - REAL_CLOCK().now(), jump, 1.0) << "the wall clock did not move";
        }
    }
}

TEST(SteadyWaitTest, WaitEndsAsSoonAsItsEventIsRaised) {
    WAKE_EVENT wake;
    wake.raise();
    wake.raise();
    const double start = monotonic_time();
    EXPECT_TRUE(wait_for_wake(5, wake)) << "raised before the wait";
    EXPECT_FALSE(wait_for_wake(0.05, wake)) << "two raises are taken as one";
    std::thread raiser([&] {
        std::this_thread::sleep_for(100ms);
        wake.raise();
    });
    EXPECT_TRUE(wait_for_wake(5, wake)) << "raised during the wait";
    raiser.join();
    EXPECT_LT(monotonic_time() - start, 2.5) << "a raised wait ran out its time";
}

// The retry budgets, on the fake clock: the wall clock jumps at the first
// pause, the steady time they take stays.
TEST(SteadyWaitTest, RetryBudgetsAreSteadySeconds) {
    for (double jump : JUMPS) {
        TEMP_DIR dir;
        FAKE_CLOCK clock;
        SCOPED_CLOCK installed(clock);
        clock.shift_wall_after(1, jump);
        const double start = monotonic_time();
        // A directory cannot be unlinked: five seconds of retries.
        EXPECT_EQ(-110, ganto_delete_file(dir.path().c_str())) << jump;
        EXPECT_GE(monotonic_time() - start, 5.0) << jump;
        EXPECT_LT(monotonic_time() - start, 7.0) << jump;
    }
}

// The client mutex, held by this process, is waited for by a child.
TEST(SteadyWaitTest, ClientMutexWaitIsSteadySeconds) {
    TEMP_DIR dir;
    ASSERT_EQ(0, wait_client_mutex(dir.path().c_str(), 0));
    const std::string path = dir.path();
    for (double jump : JUMPS) {
        CHILD_RESULT r = diag_run_child("", [&path, jump] {
            FAKE_CLOCK clock;
            SCOPED_CLOCK installed(clock);
            clock.shift_wall_after(1, jump);
            const double start = monotonic_time();
            const int rc = wait_client_mutex(path.c_str(), 5);
            const double took = monotonic_time() - start;
            return rc == -194 && took >= 5 && took <= 6 ? 0 : 1;
        });
        EXPECT_EQ(0, r.exit_code()) << "wall clock moved by " << jump << ": " << r.describe();
    }
}

}  // namespace
