// End to end: the wrapper learns of a change made behind its back from the
// machine's log and its process, and acts on it within a tick, although it
// asks VirtualBox for the state only once every half minute while nothing
// changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "vmcradle/poll_schedule.h"

namespace {

class E2eSupervisionReaction : public E2E_TEST {};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits (checking every 10 ms) for `condition`; the time it first held, or
// -1 after `timeout` seconds.
double time_when(const std::function<bool()>& condition, double timeout = 60) {
    const double start = now_seconds();
    while (now_seconds() - start < timeout) {
        if (condition()) return now_seconds();
        E2E_JOB::hold(0.01);
    }
    return -1;
}

int machine_process_id(const E2E_JOB& job) {
    const std::string log = job.machine_log();
    const std::string::size_type at = log.find("Process ID: ");
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 12);
}

std::string detected(const char* old_state, const char* new_state) {
    return std::string("VM state change detected. (old = '") + old_state + "', new = '" +
           new_state + "')";
}

// Any change the wrapper found in a machine that ran.
const char LEFT_RUNNING[] = "VM state change detected. (old = 'running', new = '";

// Puts a VBoxManage before the stand-in on the sessions' PATH that logs the
// arguments of each call, one line each, and returns the log's path; the
// sessions' environment gets `variables` too.
std::string log_calls(E2E_JOB& job, std::vector<std::string> variables = {}) {
    const std::string dir = job.outside("call-log");
    mkdir(dir.c_str(), 0755);
    const std::string log = dir + "/calls.txt";
    const std::string script = dir + "/VBoxManage";
    FILE* f = fopen(script.c_str(), "w");
    if (!f) return "";
    fprintf(f, "#!/bin/sh\necho \"$*\" >> '%s'\nexec '%s/VBoxManage' \"$@\"\n", log.c_str(),
            VMCRADLE_SIM_DIR);
    fclose(f);
    chmod(script.c_str(), 0755);
    const char* path = getenv("PATH");
    variables.push_back("PATH=" + dir + ":" + (path ? path : "/usr/bin:/bin"));
    job.set_environment(variables);
    return log;
}

int state_queries(const std::string& call_log) {
    return count_of(read_file(call_log), "showvminfo");
}

// The wrapper reacts this long after the event at most: the next tick's
// look at the log and the process, and the state query it then makes.
constexpr double REACTION_LIMIT = 1.5;

struct REACTION_CASE {
    const char* name;
    const char* guest_script;
    bool client_suspends;  // the job is suspended by the client first
    // Makes the event and gives the time it took place (-1: it did not).
    std::function<double(E2E_JOB&)> event;
    std::string reaction;  // the wrapper's log line that shows it acted
    bool job_ends;
};

class E2eReactionRow : public E2E_TEST, public ::testing::WithParamInterface<REACTION_CASE> {};

TEST_P(E2eReactionRow, ChangeBehindTheWrappersBackIsActedOnWithinATick) {
    const REACTION_CASE& c = GetParam();
    if (c.guest_script) job.set_guest_script(c.guest_script);
    job.write_job("  <job_duration>100000</job_duration>\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    if (c.client_suspends) {
        ASSERT_TRUE(job.send_action("suspend"));
        ASSERT_TRUE(job.wait_for_log(detected("running", "paused"))) << job.log();
    }
    // Away from the state queries of the start (and of the suspension).
    job.hold(3);
    const int reactions_before = job.log_count(c.reaction);
    const double event_at = c.event(job);
    ASSERT_GE(event_at, 0) << job.machine_log();
    const double acted_at = time_when([&] { return job.log_count(c.reaction) > reactions_before; });
    ASSERT_GE(acted_at, 0) << job.log();
    EXPECT_LE(acted_at - event_at, REACTION_LIMIT) << job.log();
    if (!c.job_ends) {
        ASSERT_TRUE(job.send_action("quit"));
    }
    E2E_SESSION session = job.finish_client();
    if (c.job_ends) {
        EXPECT_TRUE(ended_with(job, session, 194)) << job.log();
    }
}

double when_machine_log_shows(E2E_JOB& job, const char* text) {
    return time_when([&] { return job.machine_log().find(text) != std::string::npos; });
}

double behind_the_back(E2E_JOB& job, const char* command) {
    job.vboxmanage(std::string("controlvm ") + E2E_JOB::machine_name() + " " + command);
    return now_seconds();
}

const REACTION_CASE REACTION_CASES[] = {
    {"GuestPowersOff", "at 8 poweroff\n", false,
     [](E2E_JOB& job) {
         return when_machine_log_shows(job, "Console: Machine state changed to 'Stopping'");
     },
     LEFT_RUNNING, true},
    {"ProcessKilled", nullptr, false,
     [](E2E_JOB& job) {
         const int pid = machine_process_id(job);
         if (pid <= 0 || kill(pid, SIGKILL) != 0) return -1.0;
         return now_seconds();
     },
     LEFT_RUNNING, true},
    {"GuruMeditation", nullptr, false,
     [](E2E_JOB& job) {
         job.set_faults("guru-meditation\n");
         return when_machine_log_shows(job, "!!         VCPU0: Guru Meditation");
     },
     detected("running", "gurumeditation"), true},
    {"PausedFromOutside", nullptr, false,
     [](E2E_JOB& job) { return behind_the_back(job, "pause"); }, detected("running", "paused"),
     false},
    {"ResumedFromOutside", nullptr, true,
     [](E2E_JOB& job) { return behind_the_back(job, "resume"); }, detected("paused", "running"),
     false},
    {"SavedFromOutside", nullptr, false,
     [](E2E_JOB& job) { return behind_the_back(job, "savestate"); }, LEFT_RUNNING, true},
};

void PrintTo(const REACTION_CASE& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Rows, E2eReactionRow, ::testing::ValuesIn(REACTION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Nine steady minutes (on a clock sped up 30 times): a state query per
// safety-net interval, where there used to be one a second.
TEST_F(E2eSupervisionReaction, SteadyJobAsksOncePerHalfMinute) {
    constexpr double SCALE = 30;
    job.set_time_scale(SCALE);
    const std::string calls = log_calls(job);
    job.write_job("  <job_duration>100000</job_duration>\n");
    job.start_client({}, 120 * SCALE);
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    job.hold(2);  // the first ticks' queries, after the start and the throttles
    const int before = state_queries(calls);
    const double steady_seconds = 540;
    job.hold(steady_seconds / SCALE);
    const int during = state_queries(calls) - before;
    EXPECT_LE(during, steady_seconds / SAFETY_NET_POLL_INTERVAL + 1) << read_file(calls);
    EXPECT_GE(during, 1) << "the safety net still asks";
    ASSERT_TRUE(job.send_action("quit"));
    (void)job.finish_client();
}

// The poll every second is still there for the host that needs it.
TEST_F(E2eSupervisionReaction, EnvironmentBringsBackThePollEverySecond) {
    const std::string calls = log_calls(job, {std::string(POLL_EVERY_SECOND_VARIABLE) + "=1"});
    job.write_job("  <job_duration>100000</job_duration>\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    job.hold(1);
    const int before = state_queries(calls);
    job.hold(5);
    const int during = state_queries(calls) - before;
    EXPECT_GE(during, 4);
    EXPECT_LE(during, 7);
    ASSERT_TRUE(job.send_action("quit"));
    (void)job.finish_client();
}

}  // namespace
