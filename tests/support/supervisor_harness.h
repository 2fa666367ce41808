// A whole supervised job in a private slot for tests: the client runtime
// attached to a test client, the fake clock (whose sleeps drive the timer
// thread's ticks), a fake VBoxManage that keeps a small model of the
// machine, a stand-in process for the machine, and the process exit replaced
// by a recorder.
#ifndef TESTS_SUPPORT_SUPERVISOR_HARNESS_H
#define TESTS_SUPPORT_SUPERVISOR_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/time_util.h"
#include "tests/support/child_run.h"
#include "tests/support/fake_clock.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/vbox_fake_runner.h"
#include "vmcradle/command_line.h"
#include "vmcradle/vbox.h"

// What VirtualBox knows of the job's machine, as the fake VBoxManage answers.
struct MACHINE_MODEL {
    std::string name;
    bool registered = true;
    std::string state = "poweroff";
    std::string state_after_start = "running";
    int pid = 0;            // written into VBox.log by startvm
    std::string log_extra;  // further VBox.log lines written by startvm
    std::string version = "7.0.14r161095";
    // (name, uuid) in order of creation; the last one is the current one.
    std::vector<std::pair<std::string, std::string>> snapshots;
    // A command whose arguments contain the key answers the value instead
    // and changes nothing.
    std::map<std::string, std::string> failures;
    int next_uuid = 1;
};

// One status message the client took, with the job's state at that moment.
struct STATUS_SEEN {
    double elapsed = 0;
    bool suspended = false;
    std::string text;
};

class SUPERVISOR_HARNESS {
public:
    SUPERVISOR_HARNESS();
    ~SUPERVISOR_HARNESS();
    SUPERVISOR_HARNESS(const SUPERVISOR_HARNESS&) = delete;
    SUPERVISOR_HARNESS& operator=(const SUPERVISOR_HARNESS&) = delete;

    // "vbox_job.xml" with these elements inside the root.
    void write_job(const std::string& elements) const;
    // "init_data.xml": the mapped-file segment, this process as the client,
    // result name, slot 3, checkpoint period 60, client 7.4.0, and `extra`.
    void write_init_data(const std::string& extra = "") const;
    void write(const std::string& name, const std::string& content) const;
    void append(const std::string& name, const std::string& content) const;
    std::optional<std::string> read(const std::string& name) const;
    bool exists(const std::string& name) const;
    const std::string& slot() const { return slot_.path(); }

    // The machine name the supervisor derives for the default result name.
    static std::string job_vm_name();
    // The stand-in's VBox.log in the machine folder.
    std::string vm_log_path() const { return model.name + "/Logs/VBox.log"; }

    // Starts the runtime and runs the supervisor; the status it returned.
    int run(const VMCRADLE_ARGS& args = VMCRADLE_ARGS());

    // Calls `action` on the first sleep at which the job's elapsed time >= `elapsed`.
    void at_elapsed(double elapsed, std::function<void()> action);
    // Messages for the runtime, as the client would place them.
    void send_control(const std::string& msg);
    void send_heartbeat(const std::string& msg);
    // Whether a status report waits for the client to take it (the client
    // takes them as the loop sleeps).
    bool status_report_waiting() const;

    // The arguments (after "VBoxManage -q ") of every command run.
    std::vector<std::string> commands() const;
    int count_commands(const std::string& part) const;
    bool ran(const std::string& part) const { return count_commands(part) > 0; }

    // Recorded process exits: how many, and the last status.
    int exit_count() const;
    int exit_status() const;
    // "ganto_temporary_exit", when one was written.
    std::optional<std::string> temporary_exit_text() const { return read("ganto_temporary_exit"); }

    // Moves the clock to a start at which the supervisor draws a checkpoint
    // offset below `limit` seconds; returns that offset.
    int choose_checkpoint_offset_below(int limit);

    // Changes the machine's state behind the supervisor's back as
    // VirtualBox would: the model's state ("poweroff", "gurumeditation", ...)
    // and the execution log's line that says so (for a guru meditation the
    // VCPU line before it).
    void change_machine_state(const std::string& state);

    // Ends the stand-in machine process with exit status `code`.
    void end_machine_process(int code);

    const std::string& log() const { return log_; }

    MACHINE_MODEL model;
    FAKE_CLOCK clock;
    VBOX_FAKE_RUNNER runner;
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    std::vector<STATUS_SEEN> statuses;
    std::vector<std::pair<double, double>> sleeps;  // (seconds, elapsed time before)
    // Called for every command before the model answers it.
    std::function<void(const std::string& args)> on_command;
    // Called on every sleep after the scheduled actions and timer ticks.
    std::function<void()> on_sleep;
    // The loop asks for the machine's state every second, as it does for a
    // host whose machine log cannot be read: for tests of the rhythm of
    // slow calls.
    bool poll_every_second = false;
    // A run that goes on this long on the fake clock is aborted and fails.
    double max_seconds = 100000;

private:
    struct ACTION {
        double elapsed;
        std::function<void()> action;
        bool done;
    };
    bool answer(const std::string& command_line, std::string& output);
    bool answer_machine(const std::string& args, std::string& output);
    bool answer_snapshot(const std::string& args, std::string& output);
    void after_sleep(double seconds);

    CURRENT_TEMP_DIR slot_;
    std::unique_ptr<RUNTIME_TEST_CLIENT> client_;
    std::unique_ptr<SCOPED_CLOCK> scoped_clock_;
    std::vector<ACTION> actions_;
    double start_time_ = 0;
    double tick_credit_ = 0;
    BACKGROUND_CHILD machine_;  // the stand-in for the machine's process
    std::string log_;
    std::optional<std::string> old_vbox_home_;
};

#endif
