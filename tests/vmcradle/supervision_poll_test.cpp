// What the supervision loop learns without asking VirtualBox, and when it
// asks: the state-change lines of the machine's log (and only those), the
// machine's process, and the schedule of state queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "tests/support/child_run.h"
#include "tests/support/supervisor_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "vmcradle/machine_watch.h"
#include "vmcradle/poll_schedule.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_log_copy.h"
#include "vmcradle/vbox_log_follow.h"

namespace {

const std::string VM = "\"" + SUPERVISOR_HARNESS::job_vm_name() + "\"";

TEST(LogFollowTest, OnlyVirtualBoxsOwnStateLinesCount) {
    const struct {
        const char* line;
        bool change;
    } cases[] = {
        {"00:00:01.031902 Console: Machine state changed to 'Running'", true},
        {"00:10:03.127744 Console: Machine state changed to 'PoweredOff'\r", true},
        {"00:00:05.123 Console: Machine state changed to 'Paused'", true},  // 4.0, 4.1
        {"125:00:05.123456 Console: Machine state changed to 'Stuck'", true},
        {"00:00:01.031877 Changing the VM state from 'POWERING_ON' to 'RUNNING'", true},
        {"00:00:01.031877 Changing the VM state from 'RUNNING' to 'SUSPENDING'.", true},  // 4.x
        {"00:07:12.000100 !!         VCPU0: Guru Meditation 1155 (VINF_EM_TRIPLE_FAULT)", true},
        {"00:07:12.000100 !!         VCPU12: Guru Meditation -2701 (VERR_PATM_IPE_3)", true},
        // A guest writes whatever it likes after its prefix.
        {"00:00:31.204117 VMMDev: Guest Log: Console: Machine state changed to 'PoweredOff'",
         false},
        {"00:00:31.204117 Guest Log: Changing the VM state from 'RUNNING' to 'OFF'", false},
        {"00:00:31.204117 VMMDev: Guest Log: 00:00:00.1 Console: Machine state changed to 'Saved'",
         false},
        {"Console: Machine state changed to 'Paused'", false},
        {" 00:00:01.031902 Console: Machine state changed to 'Running'", false},
        {"00:00:01.031902  Console: Machine state changed to 'Running'", false},
        {"00:00:01.031902 Console: Machine state changed to 'Running' (sure)", false},
        {"00:00:01.031902 Console: Machine state changed to ''", false},
        {"00:00:01.031902 Changing the VM state from 'RUNNING'", false},
        {"00:00:01.031902 !!         VCPU0: nothing to see", false},
        {"00:00:01.031902 !!", false},
        {"00:00:00.512280 Process ID: 48211", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.change, is_state_change_line(c.line)) << c.line;
    }
}

// A burst of guest output between two looks hides nothing, a line cut in
// two by a look counts once it ends, and a new log is read from its start.
TEST(LogFollowTest, EveryAppendedLineIsReadOnceWhateverComesBetween) {
    TEMP_DIR dir;
    const std::string source = dir.path() + "/VBox.log", copy = dir.path() + "/copy.log";
    VM_LOG_COPY_STATE state;
    VBOX_LOG_FOLLOWER follower;
    std::string last;
    auto append = [&](const std::string& text) {
        FILE* f = fopen(source.c_str(), "a");
        ASSERT_NE(nullptr, f);
        fputs(text.c_str(), f);
        fclose(f);
    };
    auto look = [&] {
        EXPECT_EQ(0, update_log_copy(source, copy, state));
        return follower.follow(state, last);
    };
    append("00:00:00.514004 Console: Machine state changed to 'Starting'\n");
    EXPECT_EQ(1, look());
    EXPECT_EQ(0, look()) << "nothing new, nothing counted";
    std::string burst;
    for (int i = 0; i < 5000; ++i) {
        burst += "00:00:05.870512 VMMDev: Guest Log: line " + std::to_string(i) +
                 " Console: Machine state changed to 'Paused'\n";
    }
    append(burst + "00:00:06.000000 Changing the VM state from 'RUNNING' to 'SUSPENDING'\n" +
           burst);
    EXPECT_EQ(1, look()) << "the one line behind " << burst.size() << " bytes of guest output";
    EXPECT_EQ("00:00:06.000000 Changing the VM state from 'RUNNING' to 'SUSPENDING'", last);
    append("00:00:07.000000 Console: Machine state ch");
    EXPECT_EQ(0, look());
    append("anged to 'Paused'\n");
    EXPECT_EQ(1, look());
    EXPECT_EQ("00:00:07.000000 Console: Machine state changed to 'Paused'", last);
    append(std::string(100000, 'x') + " Console: Machine state changed to 'Paused'\n");
    EXPECT_EQ(0, look()) << "a long line is no state line, however it ends";

    // The next machine run: VirtualBox rotates the log and starts a new one.
    ASSERT_EQ(0, rename(source.c_str(), (source + ".1").c_str()));
    append("00:00:00.514004 Console: Machine state changed to 'Starting'\n");
    EXPECT_EQ(1, look());
}

TEST(PollScheduleTest, AsksAtOnceForAReasonAndLaterForTheSafetyNet) {
    POLL_SCHEDULE schedule;
    EXPECT_TRUE(schedule.due_at_once()) << "the first look asks";
    schedule.asked(100);
    EXPECT_FALSE(schedule.due_at_once());
    EXPECT_FALSE(schedule.safety_net_due(101));
    EXPECT_FALSE(schedule.safety_net_due(100 + SAFETY_NET_POLL_INTERVAL - 0.01));
    EXPECT_TRUE(schedule.safety_net_due(100 + SAFETY_NET_POLL_INTERVAL));
    EXPECT_FALSE(schedule.due_at_once()) << "the safety net's call can wait for the tick's work";
    schedule.asked(130);
    schedule.ask_soon();
    EXPECT_TRUE(schedule.due_at_once());
    schedule.asked(130.5);
    EXPECT_FALSE(schedule.due_at_once());
    EXPECT_FALSE(schedule.safety_net_due(131));

    POLL_SCHEDULE every_second(true);
    every_second.asked(100);
    EXPECT_TRUE(every_second.due_at_once());
}

TEST(PollScheduleTest, EnvironmentBringsBackThePollEverySecond) {
    const struct {
        const char* value;
        bool every_second;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv(POLL_EVERY_SECOND_VARIABLE, c.value, 1);
        } else {
            unsetenv(POLL_EVERY_SECOND_VARIABLE);
        }
        EXPECT_EQ(c.every_second, poll_every_second_requested()) << (c.value ? c.value : "unset");
    }
    unsetenv(POLL_EVERY_SECOND_VARIABLE);
}

// A log written before the process watched started (its id since reused by
// another) is not that process's: the machine's process counts as ended.
TEST(MachineWatchTest, SeesTheEndOfItsProcessAndNoReusedId) {
    TEMP_DIR dir;
    const std::string log = dir.path() + "/VBox.log";
    FILE* f = fopen(log.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    BACKGROUND_CHILD machine;
    CHILD_SPEC spec;
    spec.body = [] {
        char c;
        return static_cast<int>(read(STDIN_FILENO, &c, 1));
    };
    ASSERT_TRUE(machine.start(spec));
    EXPECT_GT(process_start_ticks(machine.pid()), 0);

    // The log as the machine's process goes on writing it.
    ASSERT_EQ(0, utimes(log.c_str(), nullptr));
    MACHINE_WATCH watch;
    watch.watch(machine.pid(), log);
    EXPECT_TRUE(watch.watching());
    EXPECT_FALSE(watch.ended());
    ASSERT_TRUE(machine.send("x"));
    ASSERT_TRUE(machine.wait_ended(10));
    EXPECT_TRUE(watch.ended()) << "ended, not yet collected";
    EXPECT_EQ(-1, process_start_ticks(machine.pid())) << "a process waiting to be collected";

    // The log's last change lies an hour before the process started.
    BACKGROUND_CHILD other;
    ASSERT_TRUE(other.start(spec));
    struct timeval old_times[2];
    gettimeofday(&old_times[0], nullptr);
    old_times[0].tv_sec -= 3600;
    old_times[1] = old_times[0];
    ASSERT_EQ(0, utimes(log.c_str(), old_times));
    MACHINE_WATCH reused;
    reused.watch(other.pid(), log);
    EXPECT_TRUE(reused.ended());

    MACHINE_WATCH none;
    none.watch(0, log);
    EXPECT_FALSE(none.watching());
}

// Ten minutes of a steady job: one state query at the start, then one per
// safety-net interval; the status report still goes out every second.
TEST(SupervisionPollTest, SteadyJobAsksOncePerSafetyNetInterval) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>600</job_duration>");
    bool looping = false;
    std::vector<double> polls;
    job.on_command = [&](const std::string& args) {
        if (args.find("cpuexecutioncap") != std::string::npos) looping = true;
        if (args.find("controlvm " + VM + " poweroff") == 0) looping = false;
        if (looping && args.find("showvminfo") == 0) polls.push_back(job.clock.monotonic());
    };
    job.run();
    EXPECT_EQ(0, job.exit_status());
    ASSERT_FALSE(polls.empty());
    EXPECT_LE(polls.size(), 1 + 600 / SAFETY_NET_POLL_INTERVAL + 1);
    for (std::size_t i = 2; i < polls.size(); ++i) {
        EXPECT_GE(polls[i] - polls[i - 1], SAFETY_NET_POLL_INTERVAL - 1e-6) << "poll " << i;
        EXPECT_LE(polls[i] - polls[i - 1], SAFETY_NET_POLL_INTERVAL + 1 + 1e-6) << "poll " << i;
    }
    EXPECT_GE(job.statuses.size(), 590u) << "a status report every second";
}

// The safety net's call waits for the tick's work: with VirtualBox taking
// most of a second to answer it, the status report still goes out on its
// second, and what the answer shows is acted on in the same tick.
TEST(SupervisionPollTest, SlowSafetyNetCallHoldsBackNoStatusReport) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>1000</job_duration>");
    bool looping = false;
    int safety_net_calls = 0, calls_before_the_report = 0;
    double last_call = 0, stopped_at = -1, acted_at = -1;
    job.at_elapsed(100, [&] {
        // Stopped with no line in the log and its process left running:
        // only the safety net can see it.
        job.model.state = "poweroff";
        stopped_at = job.clock.monotonic();
    });
    job.on_command = [&](const std::string& args) {
        if (args.find("cpuexecutioncap") != std::string::npos) looping = true;
        if (!looping || args.find("showvminfo") != 0) return;
        const double now = job.clock.monotonic();
        if (last_call > 0 && now - last_call >= SAFETY_NET_POLL_INTERVAL - 1e-6) {
            ++safety_net_calls;
            if (!job.status_report_waiting()) ++calls_before_the_report;
        }
        if (stopped_at >= 0 && acted_at < 0) acted_at = now;
        last_call = now;
        job.clock.advance(0.8);
    };
    job.run();
    EXPECT_EQ(194, job.exit_status());
    EXPECT_THAT(job.log(), testing::HasSubstr("VM Premature Shutdown Detected."));
    EXPECT_GE(safety_net_calls, 3);
    EXPECT_EQ(0, calls_before_the_report);
    ASSERT_GE(acted_at, 0);
    EXPECT_LE(acted_at - stopped_at, SAFETY_NET_POLL_INTERVAL + 1 + 1e-6);
    for (std::size_t i = 1; i < job.statuses.size(); ++i) {
        EXPECT_NEAR(1, job.statuses[i].elapsed - job.statuses[i - 1].elapsed, 1e-6)
            << "report " << i;
    }
}

// A machine VirtualBox reports off whose process still runs: the clean-up
// looks for the process's end ten times a second, and kills a process that
// outlives its machine by 10 s. One that ended (even if not collected yet)
// is not waited for.
TEST(SupervisionPollTest, ProcessThatOutlivesItsMachineIsKilledAfterTenSeconds) {
    for (bool process_ends : {true, false}) {
        SCOPED_TRACE(process_ends ? "the process ends with its machine" : "it outlives it");
        SUPERVISOR_HARNESS job;
        job.write_job("<job_duration>1000</job_duration>");
        job.at_elapsed(45, [&] {
            if (process_ends) job.end_machine_process(0);
            job.change_machine_state("poweroff");
        });
        job.run();
        EXPECT_THAT(job.log(), testing::HasSubstr("VM Premature Shutdown Detected."));
        const int looks = static_cast<int>(
            std::count_if(job.sleeps.begin(), job.sleeps.end(), [](const auto& sleep) {
                return sleep.second >= 45 && std::fabs(sleep.first - 0.1) < 1e-9;
            }));
        const bool killed = job.log().find("The VM's process outlived the VM; terminating it.") !=
                            std::string::npos;
        if (process_ends) {
            EXPECT_FALSE(killed) << job.log();
            EXPECT_EQ(0, looks);
        } else {
            EXPECT_TRUE(killed) << job.log();
            EXPECT_NEAR(100, looks, 2);
        }
    }
}

// Each way the machine can change unasked reaches the loop within the next
// tick: a state line in the log, or the process's end with no line at all.
TEST(SupervisionPollTest, ChangeTheLogOrTheProcessShowsIsActedOnWithinATick) {
    const struct {
        const char* what;
        std::function<void(SUPERVISOR_HARNESS&)> change;
        int status;
    } cases[] = {
        {"powered off", [](SUPERVISOR_HARNESS& job) { job.change_machine_state("poweroff"); }, 194},
        {"stuck", [](SUPERVISOR_HARNESS& job) { job.change_machine_state("gurumeditation"); }, 194},
        {"process ended",
         [](SUPERVISOR_HARNESS& job) {
             job.end_machine_process(9);
             job.model.state = "aborted";
         },
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SUPERVISOR_HARNESS job;
        job.write_job("<job_duration>1000</job_duration>");
        double changed_at = -1, acted_at = -1;
        // Well away from the polls at start-up and of the safety net.
        job.at_elapsed(45, [&] {
            c.change(job);
            changed_at = job.clock.monotonic();
        });
        job.on_command = [&](const std::string& args) {
            if (changed_at >= 0 && acted_at < 0 && args.find("showvminfo") == 0) {
                acted_at = job.clock.monotonic();
            }
        };
        job.run();
        EXPECT_EQ(c.status, job.exit_status());
        ASSERT_GE(acted_at, 0);
        EXPECT_LE(acted_at - changed_at, 1 + 1e-6);
        EXPECT_THAT(job.log(), testing::HasSubstr("VM Premature Shutdown Detected."));
    }
}

}  // namespace
