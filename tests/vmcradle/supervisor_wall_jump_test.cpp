// The supervisor's long waits while the host's wall clock is set two hours
// back or ahead in the middle of them, on the fake clock: each lasts its
// steady time, as without the jump.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/fake_clock.h"
#include "tests/support/supervisor_harness.h"
#include "tests/support/temp_dir.h"
#include "vmcradle/floppyio.h"

namespace {

const std::string VM = "\"" + SUPERVISOR_HARNESS::job_vm_name() + "\"";
const double JUMPS[] = {-7200, 7200};

// The 300-second wait for a machine that stays "restoring": steady seconds
// from its start to its power-off.
double online_wait(double jump) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    job.model.state_after_start = "restoring";
    double started = -1, powered_off = -1;
    job.on_command = [&](const std::string& args) {
        if (args.find("startvm") == 0) {
            started = job.clock.monotonic();
            job.clock.shift_wall_after(10, jump);
        }
        if (args == "controlvm " + VM + " poweroff" && powered_off < 0)
            powered_off = job.clock.monotonic();
    };
    job.run();
    EXPECT_EQ("86400\nVM Hypervisor failed to enter an online state in a timely fashion.\n",
              job.temporary_exit_text().value_or(""));
    return powered_off - started;
}

// The delay after the completion trigger file: steady seconds from its
// appearance to the machine's removal. The jump comes after it was seen.
double completion_delay(double jump) {
    SUPERVISOR_HARNESS job;
    job.write_job(
        "<enable_shared_directory/><completion_trigger_file>done</completion_trigger_file>");
    double appeared = -1, removed = -1;
    job.at_elapsed(25, [&] {
        job.write("shared/done", "");
        appeared = job.clock.monotonic();
    });
    job.at_elapsed(35, [&] { job.clock.shift_wall_after(1, jump); });
    job.on_command = [&](const std::string& args) {
        if (args.find("unregistervm") == 0 && removed < 0) removed = job.clock.monotonic();
    };
    job.run();
    EXPECT_EQ(0, job.exit_status());
    return removed - appeared;
}

// The 300-second wait for a machine that does not stop when asked, after
// the client's quit: steady seconds from the request to the end, with the
// up to 10 seconds that a killed machine is given to be let go (the model
// here never lets it go).
double power_off_wait(double jump) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    job.model.failures["controlvm " + VM + " poweroff"] = "";  // taken, and nothing happens
    double asked = -1;
    job.at_elapsed(5, [&] { job.send_control("<quit/>"); });
    job.on_command = [&](const std::string& args) {
        if (args == "controlvm " + VM + " poweroff" && asked < 0) {
            asked = job.clock.monotonic();
            job.clock.shift_wall_after(5, jump);
        }
    };
    job.run();
    EXPECT_EQ("86400\n", job.temporary_exit_text().value_or(""));
    EXPECT_NE(std::string::npos, job.log().find("VM was successfully terminated."));
    return job.clock.monotonic() - asked;
}

// The floppy channel's 5-second wait for the guest to take the data.
double floppy_timeout(double jump) {
    TEMP_DIR dir;
    FAKE_CLOCK clock;
    SCOPED_CLOCK installed(clock);
    clock.shift_wall_after(2, jump);
    FloppyIO floppy(dir.file("floppy.img").c_str(), F_SYNC);
    const double start = monotonic_time();
    EXPECT_EQ(-2, floppy.send("data"));
    return monotonic_time() - start;
}

TEST(SupervisorWallJumpTest, LongWaitsLastTheirSteadyTime) {
    const struct {
        const char* what;
        std::function<double(double jump)> steady_seconds;
        double low, high;
    } waits[] = {
        {"online wait", online_wait, 300, 310},
        {"completion delay", completion_delay, 60, 80},
        {"power-off wait", power_off_wait, 300, 312},
        {"floppy timeout", floppy_timeout, 5, 6.25},
    };
    for (const auto& w : waits) {
        for (double jump : JUMPS) {
            const double took = w.steady_seconds(jump);
            EXPECT_GE(took, w.low) << w.what << ", wall clock moved by " << jump;
            EXPECT_LE(took, w.high) << w.what << ", wall clock moved by " << jump;
        }
    }
}

}  // namespace
