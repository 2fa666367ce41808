// End to end: however the wrapper ends, nothing of its job is left running
// on the host. Stray signals (each a stop request or ignored), a fault in
// the wrapper itself (its crash path ends the machine's process), the
// client's shared memory cut short (a lost client), a checkpoint file that
// is no checkpoint, and the emulator's own --timeout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "tests/support/fault_injection.h"

namespace {

// The machine's process, from the log line of its start; 0 before it.
pid_t machine_pid(const E2E_JOB& job) {
    const std::string marker = "Successfully started VM. (PID = '";
    const std::string log = job.log();
    const std::string::size_type at = log.rfind(marker);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + marker.size());
}

bool process_gone(pid_t pid) {
    if (pid <= 0) return true;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::string::size_type name_end = stat.rfind(')');
    return stat.empty() || (name_end != std::string::npos && name_end + 2 < stat.size() &&
                            stat[name_end + 2] == 'Z');
}

// Within 30 s of the wrapper's end, the machine's process no longer runs.
::testing::AssertionResult machine_process_ended(pid_t pid) {
    if (pid <= 0) return ::testing::AssertionFailure() << "the machine's process was not known";
    if (E2E_JOB::wait_until([&] { return process_gone(pid); }, 30))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the machine's process " << pid << " still runs";
}

class E2eWrapperEnd : public E2E_TEST {
protected:
    void SetUp() override {
        E2E_TEST::SetUp();
        if (HasFatalFailure()) return;
        job.write_job("");
    }
    void start_supervised(const std::vector<std::string>& args = {}) {
        job.start_client(args, 150);
        ASSERT_TRUE(job.wait_supervising()) << job.log();
        ASSERT_NE(0, machine_pid(job)) << job.log();
    }
};

// --- Signals: each one either a stop request or ignored. ---

struct SIGNAL_ROW {
    const char* name;
    int sig;
    bool stops;        // a stop request; otherwise ignored
    const char* line;  // written to the log; null for one ignored quietly
};

void PrintTo(const SIGNAL_ROW& row, std::ostream* out) { *out << row.name; }

class E2eSignal : public E2eWrapperEnd, public ::testing::WithParamInterface<SIGNAL_ROW> {};

TEST_P(E2eSignal, StopsTheJobOrIsIgnored) {
    const SIGNAL_ROW& row = GetParam();
    start_supervised();
    const pid_t machine = machine_pid(job);
    ASSERT_EQ(0, ::kill(job.wrapper_pid(), row.sig));
    if (row.stops) {
        E2E_SESSION session = job.finish_client();
        EXPECT_TRUE(ended_temporarily(job, session, nullptr));
        EXPECT_EQ(1, job.log_count("Stop signal " + std::to_string(row.sig) +
                                   " received; the job will be restarted later."))
            << job.log();
    } else {
        if (row.line) {
            ASSERT_TRUE(job.wait_for_log(row.line)) << job.log();
        }
        job.hold(2);
        EXPECT_EQ(0, ::kill(job.wrapper_pid(), 0)) << "the wrapper goes on";
        EXPECT_EQ("running", job.machine_state());
        ASSERT_TRUE(job.send_action("quit"));
        E2E_SESSION session = job.finish_client();
        EXPECT_TRUE(ended_temporarily(job, session, nullptr));
        EXPECT_EQ(0, job.log_count("Stop signal")) << job.log();
    }
    if (row.line) {
        EXPECT_EQ(1, job.log_count(row.line)) << job.log();
    }
    EXPECT_EQ(1, job.log_count("Successfully powered off VM.")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(machine_process_ended(machine));
    EXPECT_TRUE(nothing_left_running(job));
}

const SIGNAL_ROW SIGNAL_ROWS[] = {
    {"Sigusr1", SIGUSR1, false, "SIGUSR1: user defined signal 1"},
    {"Sigusr2", SIGUSR2, false, "SIGUSR2: user defined signal 2"},
    {"Sigalrm", SIGALRM, false, nullptr},
    {"Sigprof", SIGPROF, false, nullptr},
    {"Sigtstp", SIGTSTP, false, nullptr},
    {"Realtime", SIGRTMIN + 3, false, "real-time signal"},
    {"Sigxcpu", SIGXCPU, true, "SIGXCPU: cpu time limit exceeded"},
    {"Sigquit", SIGQUIT, true, "SIGQUIT: quit program"},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eSignal, ::testing::ValuesIn(SIGNAL_ROWS),
                         [](const ::testing::TestParamInfo<SIGNAL_ROW>& info) {
                             return std::string(info.param.name);
                         });

// --- A fault in the wrapper: the crash path ends the machine's process. ---

struct FAULT_ROW {
    const char* name;
    const char* fault;  // for the preloaded library; null: the signal sent from outside
    int sig;
    const char* line;
};

void PrintTo(const FAULT_ROW& row, std::ostream* out) { *out << row.name; }

class E2eWrapperFault : public E2eWrapperEnd, public ::testing::WithParamInterface<FAULT_ROW> {};

TEST_P(E2eWrapperFault, CrashEndsTheMachine) {
    const FAULT_ROW& row = GetParam();
    ASSERT_TRUE(FAULT_INJECTION::available()) << "the fault library must be built";
    FAULT_INJECTION injection(job.outside("fault"));
    const std::string launcher = job.outside("vmcradle-faulty");
    injection.write_launcher(launcher, VMCRADLE_BIN_DIR "/vmcradle");
    start_supervised({"--wrapper", launcher});
    const pid_t machine = machine_pid(job);
    if (row.fault) {
        injection.trigger(row.fault);
    } else {
        ASSERT_EQ(0, ::kill(job.wrapper_pid(), row.sig));
    }
    E2E_SESSION session = job.finish_client();
    EXPECT_EQ("crashed", session.outcome(0)) << session.describe();
    EXPECT_EQ(193, session.last_exit_status()) << session.describe();
    EXPECT_FALSE(job.exists("ganto_finish_called"));
    EXPECT_FALSE(job.exists("ganto_temporary_exit"));
#ifdef __SANITIZE_ADDRESS__
    // Under AddressSanitizer the stack walk of a SIGSEGV sent from outside
    // faults once more, which ends the report early with its line again.
    EXPECT_LE(1, job.log_count(row.line)) << job.log();
#else
    EXPECT_EQ(1, job.log_count(row.line)) << job.log();
#endif
    EXPECT_EQ(1, job.log_count("Crash: machine " + E2E_JOB::machine_name() + " (process " +
                               std::to_string(machine) + ") was still running and has been ended."))
        << job.log();
    EXPECT_EQ(1, job.log_count("Crashed executable name: vmcradle")) << job.log();
    EXPECT_TRUE(machine_process_ended(machine));
    EXPECT_TRUE(nothing_left_running(job));
}

const FAULT_ROW FAULT_ROWS[] = {
    {"Segv", "segv", SIGSEGV, "SIGSEGV: segmentation violation"},
    {"Bus", "bus", SIGBUS, "SIGBUS: bus error"},
    {"Assert", "assert", SIGABRT, "SIGABRT: abort called"},
    {"SegvSent", nullptr, SIGSEGV, "SIGSEGV: segmentation violation"},
    {"BusSent", nullptr, SIGBUS, "SIGBUS: bus error"},
    {"FpeSent", nullptr, SIGFPE, "SIGFPE: floating point exception"},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eWrapperFault, ::testing::ValuesIn(FAULT_ROWS),
                         [](const ::testing::TestParamInfo<FAULT_ROW>& info) {
                             return std::string(info.param.name);
                         });

// Killed outright (as the out-of-memory killer does), the wrapper leaves its
// watchdog, which ends the machine's process a few seconds later.
TEST_F(E2eWrapperEnd, KilledWrapperLeavesNoMachineRunning) {
    start_supervised();
    const pid_t machine = machine_pid(job);
    ASSERT_EQ(1u, job.watchdogs().size());
    ASSERT_EQ(0, ::kill(job.wrapper_pid(), SIGKILL));
    E2E_SESSION session = job.finish_client();
    EXPECT_NE("success", session.outcome(0)) << session.describe();
    EXPECT_TRUE(machine_process_ended(machine));
    EXPECT_TRUE(job.wait_for_log(
        "Watchdog, after the wrapper's end: machine " + E2E_JOB::machine_name() + " (process " +
            std::to_string(machine) + ") was still running and has been ended.",
        10))
        << job.log();
    EXPECT_TRUE(nothing_left_running(job));
}

// --- The client's segment cut short while the job runs. ---

// The client's ganto_mmap_file is truncated, as a crashing client leaves it:
// the wrapper takes it for a lost client, and the emulator, which no longer
// reads the block either, tells of it.
TEST_F(E2eWrapperEnd, SegmentCutShortIsALostClient) {
    start_supervised();
    const pid_t machine = machine_pid(job);
    const pid_t wrapper = job.wrapper_pid();
    ASSERT_EQ(0, ::truncate((job.slot() + "/ganto_mmap_file").c_str(), 0));
    EXPECT_TRUE(E2E_JOB::wait_until([&] { return process_gone(wrapper); }, 60)) << job.log();
    E2E_SESSION session = job.finish_client();
    EXPECT_NE(std::string::npos,
              session.emu_output.find("the client's shared memory file was cut short"))
        << session.describe();
    EXPECT_EQ(1, job.log_count("timer handler: client's shared memory was cut short, exiting"))
        << job.log();
    EXPECT_EQ(0, job.log_count("SIGBUS")) << job.log();
    EXPECT_EQ("86400\n", job.read("ganto_temporary_exit"));
    EXPECT_FALSE(job.exists("ganto_finish_called"));
    EXPECT_EQ(1, job.log_count("Successfully powered off VM.")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(machine_process_ended(machine));
    EXPECT_TRUE(nothing_left_running(job));
}

// --- A checkpoint file that is no checkpoint. ---

struct CHECKPOINT_ROW {
    const char* name;
    const char* content;
    const char* reason;
};

void PrintTo(const CHECKPOINT_ROW& row, std::ostream* out) { *out << row.name; }

class E2eBadCheckpoint : public E2eWrapperEnd,
                         public ::testing::WithParamInterface<CHECKPOINT_ROW> {};

// The job starts from the beginning and runs its whole duration; the client
// hears of finite times only and of the job's end only at its end.
TEST_P(E2eBadCheckpoint, JobStartsFromTheBeginning) {
    const CHECKPOINT_ROW& row = GetParam();
    job.write_job("  <job_duration>4</job_duration>\n");
    job.write("vbox_checkpoint.txt", row.content);
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(1, job.log_count(std::string("vbox_checkpoint.txt is no checkpoint (") + row.reason +
                               "); the job starts from the beginning."))
        << job.log();
    EXPECT_EQ(0, job.log_count("'nan'")) << job.log();
    EXPECT_EQ(0, job.log_count("'inf'")) << job.log();
    EXPECT_EQ(0, job.trace_count("snapshot restorecurrent")) << "nothing to restore";
    EXPECT_GE(session.run(0)["ended"].num() - session.run(0)["started"].num(), 3.5)
        << "the whole duration ran";
    for (const E2E_MESSAGE& m : session.messages(0, "status_out")) {
        const double cpu = message_number(m.text, "current_cpu_time", 0);
        EXPECT_TRUE(cpu >= 0 && cpu < 1e6) << m.text;
    }
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(nothing_left_running(job));
}

const CHECKPOINT_ROW CHECKPOINT_ROWS[] = {
    {"Nan", "nan nan 0 0\n", "elapsed time nan is out of range"},
    {"Infinite", "inf 10 0 0\n", "elapsed time inf is out of range"},
    {"Negative", "-5 10 0 0\n", "elapsed time -5 is out of range"},
    {"Absurd", "1e300 10 0 0\n", "elapsed time 1e+300 is out of range"},
    {"NegativeCpu", "10 -5 0 0\n", "CPU time -5 is out of range"},
    {"PortOutOfRange", "10 5 70000 0\n", "host port 70000 is out of range"},
    {"TooFewNumbers", "10 5\n", "it holds fewer than four numbers"},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eBadCheckpoint, ::testing::ValuesIn(CHECKPOINT_ROWS),
                         [](const ::testing::TestParamInfo<CHECKPOINT_ROW>& info) {
                             return std::string(info.param.name);
                         });

// --- The emulator's own --timeout. ---

// The job is asked to quit, does so, and the emulator removes the machine it
// leaves registered: nothing is left, and the summary says so.
TEST_F(E2eWrapperEnd, EmulatorTimeoutEndsTheRunAsAClientDoes) {
    E2E_SESSION session = job.run_client({}, 6);
    EXPECT_EQ(6, session.emu_status) << session.describe();
    EXPECT_EQ("temporary_exit", session.outcome(0)) << session.describe();
    EXPECT_NE(std::string::npos, session.emu_output.find("asked the job to quit"))
        << session.emu_output;
    EXPECT_NE(std::string::npos,
              session.emu_output.find("after the timeout the machine " + E2E_JOB::machine_name() +
                                      " was left behind (poweroff): removed"))
        << session.emu_output;
    EXPECT_EQ(1, job.log_count("Successfully powered off VM.")) << job.log();
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(nothing_left_running(job));
}

}  // namespace
