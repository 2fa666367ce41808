// The stand-in's clocks: waits and the ages of states follow the monotonic
// clock, so that the wall clock jumping (a host setting its time) neither
// ends them early nor draws them out.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tests/support/vboxsim_fake_clock.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_time.h"

namespace {

TEST(SimTime, StateAgeFollowsTheMonotonicClockOnly) {
    VBOXSIM_FAKE_CLOCK clock(0);
    vboxsim::STATE_AGE age;
    double stamp = vboxsim::wall_seconds();
    EXPECT_EQ(0, age.seconds_in(vboxsim::MACHINE_STATE::LIVE_SNAPSHOTTING, stamp));
    const struct {
        double monotonic;
        double wall;
        double age;
    } steps[] = {{5, 3600, 5}, {5, -86400, 10}, {21, 21, 31}};
    for (const auto& step : steps) {
        clock.advance(step.monotonic, step.wall);
        EXPECT_NEAR(step.age, age.seconds_in(vboxsim::MACHINE_STATE::LIVE_SNAPSHOTTING, stamp),
                    1e-9)
            << step.wall;
    }
    EXPECT_EQ(0, age.seconds_in(vboxsim::MACHINE_STATE::LIVE_SNAPSHOTTING, stamp + 1))
        << "a new entry into the state";
    EXPECT_EQ(0, age.seconds_in(vboxsim::MACHINE_STATE::RUNNING, stamp + 1));
}

// A command waiting for a machine process that never answers gives up after
// its ten seconds of the monotonic clock, however the wall clock moves.
TEST(SimTime, WaitsEndOnTheMonotonicClock) {
    TEMP_DIR home("vboxsim-time");
    vboxsim::CONTEXT ctx;
    ctx.home = home.path();
    vboxsim::RUNTIME_RECORD record;
    record.state = vboxsim::MACHINE_STATE::PAUSED;
    record.observed = vboxsim::MACHINE_STATE::RUNNING;
    record.pid = ::getpid();
    record.pid_start = vboxsim::process_start_time(record.pid);
    ASSERT_TRUE(vboxsim::save_runtime(ctx.home, "uuid", record));
    for (double wall_step : {-3600.0, 3600.0}) {
        VBOXSIM_FAKE_CLOCK clock(wall_step);
        double started = vboxsim::monotonic_seconds();
        vboxsim::wait_until_observed(ctx, "uuid", vboxsim::MACHINE_STATE::PAUSED);
        EXPECT_NEAR(10, vboxsim::monotonic_seconds() - started, 0.01) << wall_step;
    }
}

}  // namespace
