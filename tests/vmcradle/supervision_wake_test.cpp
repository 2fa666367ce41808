// The supervision loop woken during its pause, on the fake clock whose waits
// run in the runtime timer's 0.1-second steps: each request is carried out
// within a timer tick of its arrival, and the tick's rhythm and elapsed-time
// accounting stay as they were.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/stop_signals.h"
#include "tests/support/supervisor_harness.h"

namespace {

const std::string VM = "\"" + SUPERVISOR_HARNESS::job_vm_name() + "\"";
// Seconds of a timer tick, in which the timer thread takes a request.
constexpr double TIMER_TICK = 0.1;

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// A job whose waits run in timer-tick steps; `on_step` runs after each step
// once elapsed time has reached `armed_at`, with the steps counted from 1.
void arm_steps(SUPERVISOR_HARNESS& job, double armed_at, std::function<void(int step)> on_step) {
    job.clock.set_wait_step(TIMER_TICK);
    auto steps = std::make_shared<int>(0);
    job.on_sleep = [&job, armed_at, on_step, steps] {
        if (*steps == 0 && ganto_job_elapsed_time() < armed_at) return;
        on_step(++*steps);
    };
}

// Each request arrives 0.3 s into a pause and is carried out before the
// pause ends: at most a timer tick after it arrived.
TEST(SupervisionWakeTest, RequestArrivingDuringThePauseIsCarriedOutAtOnce) {
    const struct {
        const char* what;
        std::function<void(SUPERVISOR_HARNESS&)> send;
        std::string carried_out_by;
        int status;  // of the exit, -1 for a temporary one
    } cases[] = {
        {"suspend", [](SUPERVISOR_HARNESS& job) { job.send_control("<suspend/>"); },
         "controlvm " + VM + " pause", 194},
        {"quit", [](SUPERVISOR_HARNESS& job) { job.send_control("<quit/>"); },
         "controlvm " + VM + " poweroff", -1},
        {"abort", [](SUPERVISOR_HARNESS& job) { job.send_control("<abort/>"); },
         "controlvm " + VM + " poweroff", 194},
        {"SIGTERM", [](SUPERVISOR_HARNESS&) { ::raise(SIGTERM); }, "controlvm " + VM + " poweroff",
         -1},
    };
    for (const auto& c : cases) {
        ganto_reset_stop_signal();
        SUPERVISOR_HARNESS job;
        job.write_job("");
        double sent = -1, carried_out = -1;
        arm_steps(job, 5, [&](int step) {
            if (step == 3) {
                sent = job.clock.monotonic();
                c.send(job);
            }
            if (step == 40) job.send_control("<abort/>");  // the suspend row ends
        });
        job.on_command = [&](const std::string& args) {
            if (sent >= 0 && carried_out < 0 && args == c.carried_out_by) {
                carried_out = job.clock.monotonic();
            }
        };
        job.run();
        ganto_reset_stop_signal();
        ASSERT_GE(sent, 0) << c.what;
        ASSERT_GE(carried_out, 0) << c.what << ": never carried out";
        EXPECT_LE(carried_out - sent, TIMER_TICK + 1e-9) << c.what;
        if (c.status < 0) {
            EXPECT_EQ("86400\n", job.temporary_exit_text().value_or("")) << c.what;
        } else {
            EXPECT_EQ(c.status, job.exit_status()) << c.what;
        }
    }
}

// A suspend and a resume in the middle of pauses: the state polls that
// start the ticks stay exactly one second apart, the tick that ended
// suspended counts nothing, the one that ended resumed counts its second.
TEST(SupervisionWakeTest, WokenLoopKeepsItsRhythmAndAccounting) {
    SUPERVISOR_HARNESS job;
    job.poll_every_second = true;  // the polls mark the ticks
    job.write_job("");
    struct POLL {
        double at, elapsed;
    };
    std::vector<POLL> polls;
    bool looping = false;
    job.on_command = [&](const std::string& args) {
        if (starts_with(args, "controlvm " + VM + " cpuexecutioncap")) looping = true;
        if (starts_with(args, "controlvm " + VM + " poweroff")) looping = false;
        if (looping && starts_with(args, "showvminfo " + VM)) {
            polls.push_back(POLL{job.clock.monotonic(), ganto_job_elapsed_time()});
        }
    };
    std::size_t suspended_in = 0, resumed_in = 0;  // the poll of the tick
    arm_steps(job, 5, [&](int step) {
        if (step == 3) {
            suspended_in = polls.size() - 1;
            job.send_control("<suspend/>");
        } else if (step == 28) {
            resumed_in = polls.size() - 1;
            job.send_control("<resume/>");
        } else if (step == 75) {
            job.send_control("<abort/>");
        }
    });
    job.run();
    EXPECT_EQ(194, job.exit_status());
    EXPECT_EQ(1, job.count_commands("controlvm " + VM + " pause"));
    EXPECT_EQ(1, job.count_commands("controlvm " + VM + " resume"));
    ASSERT_GT(resumed_in, suspended_in);
    ASSERT_GT(polls.size(), resumed_in + 2);
    for (std::size_t i = 1; i < polls.size(); ++i) {
        EXPECT_NEAR(1.0, polls[i].at - polls[i - 1].at, 1e-9) << "tick " << i;
        const bool suspended_at_its_end = i - 1 >= suspended_in && i - 1 < resumed_in;
        EXPECT_NEAR(suspended_at_its_end ? 0 : 1, polls[i].elapsed - polls[i - 1].elapsed, 1e-9)
            << "tick " << i;
    }
}

}  // namespace
