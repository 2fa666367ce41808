// One end-to-end job: a private slot and VirtualBox home (VBOX_SIM_ENV), the
// job's files, sessions of the real wrapper under the client emulator on the
// VirtualBox stand-in, and what the slot, the log and the stand-in's home
// show afterwards.
#ifndef TESTS_SUPPORT_E2E_JOB_H
#define TESTS_SUPPORT_E2E_JOB_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_run.h"
#include "tests/support/e2e_session.h"
#include "tests/support/vbox_sim_env.h"

// The part of vbox_job.xml every end-to-end job shares: a small 32-bit guest
// (a 64-bit one would need hardware acceleration the test host may lack),
// the shared directory and the floppy channel.
extern const char E2E_BASE_JOB[];
// The client emulator's default result name, and so the machine's.
extern const char E2E_RESULT_NAME[];
// Logged on the first pass of the supervision loop.
extern const char E2E_SUPERVISING[];

class E2E_JOB : public VBOX_SIM_ENV {
public:
#if defined(VMCRADLE_BIN_DIR) && defined(VMCRADLE_SIM_DIR)
    E2E_JOB() : E2E_JOB(VMCRADLE_BIN_DIR, VMCRADLE_SIM_DIR) {}
#endif
    // `bin_dir` holds vmcradle and client-emu, `sim_dir` the stand-in.
    E2E_JOB(const std::string& bin_dir, const std::string& sim_dir);
    // Kills a session still running (emulator and wrapper).
    ~E2E_JOB() override;

    // True when the wrapper, the emulator and the stand-in are all built.
    bool tools_available() const;
    // A path outside the slot, for files of the host that a job must not
    // reach (removed with the slot).
    std::string outside(const std::string& name) const { return root_ + "/" + name; }

    // Writes vbox_job.xml: E2E_BASE_JOB followed by `elements`.
    void write_job(const std::string& elements) const;
    // Writes the disk image, dated at the epoch: the checkpoint offset,
    // seeded with the image's time multiplied by the clock, is then the same
    // on every run (18 seconds with the C library here).
    void write_disk_image(const std::string& name = "vm_image.vdi") const;

    // Speeds up the clocks of the sessions started from now on (wrapper,
    // emulator and stand-in alike) `scale` times, for rows that would
    // otherwise wait out minutes: every time the job, the emulator's options
    // and its report speak of is then in sped-up seconds. 1 is real time.
    void set_time_scale(double scale) { time_scale_ = scale; }
    // Variables ("NAME=value") set or replaced in the environment of the
    // sessions started from now on, e.g. a PATH without VBoxManage.
    void set_environment(const std::vector<std::string>& variables) { environment_ = variables; }

    // Runs one client-emulator session to its end. `args` follow the
    // fixture's own (--slot, --wrapper, --report, --plain, --stdin,
    // --timeout); `wrapper_args` go to the wrapper. The emulator kills the
    // wrapper after `timeout` seconds.
    E2E_SESSION run_client(const std::vector<std::string>& args, double timeout = 120,
                           const std::vector<std::string>& wrapper_args = {});
    // The same in the background; finish_client() waits for its end.
    void start_client(const std::vector<std::string>& args, double timeout = 120,
                      const std::vector<std::string>& wrapper_args = {});
    E2E_SESSION finish_client();
    // Types an action ("suspend", "quit", "kill", "reread:cpu_usage_limit=50",
    // ...) on the running emulator's standard input; false when it is gone.
    bool send_action(const std::string& action);

    // wait_until() of tests/support/wait_until.h, checking every 50 ms.
    static bool wait_until(const std::function<bool()>& condition, double timeout = 90);
    bool wait_for_log(const std::string& text, double timeout = 90) const;
    // Waits until the wrapper supervises its running machine (E2E_SUPERVISING).
    bool wait_supervising(double timeout = 90) const {
        return wait_for_log(E2E_SUPERVISING, timeout);
    }
    // Lets the job run on for `seconds` as it is, for checks of what does not
    // happen meanwhile.
    static void hold(double seconds);

    // The slot's stderr.txt, and how often `text` occurs in it.
    std::string log() const { return read("stderr.txt"); }
    int log_count(const std::string& text) const;
    // How often `text` occurs in the command trace, vbox_trace.txt.
    int trace_count(const std::string& text) const;
    // The elapsed time vbox_checkpoint.txt holds; -1 when it has no four
    // numbers (elapsed and CPU time, host and remote-desktop port).
    double checkpoint_elapsed() const;
    // The process id of the wrapper that started last, from its log lines;
    // 0 when none has.
    pid_t wrapper_pid() const;
    // The processes (this one aside) working in the slot: a wrapper, a
    // VBoxManage call or a machine of the job still running.
    std::vector<pid_t> processes_in_slot() const;
    // The watchdogs of the wrapper that started last (lib/crash_machine.h).
    std::vector<pid_t> watchdogs() const;
    // The VBoxManage calls running on this job's VirtualBox home.
    std::vector<pid_t> vboxmanage_calls() const;

    // The machine's name for a result name.
    static std::string machine_name(const std::string& result_name = E2E_RESULT_NAME);
    // The machine's execution log in the slot (VBox.log of its folder).
    std::string machine_log(const std::string& result_name = E2E_RESULT_NAME) const;

    // What the stand-in's home holds. These run VBoxManage, which reads the
    // fault file: call clear_faults() first when counted faults remain.
    void clear_faults() const { set_faults(""); }
    // Replaces the fault file in one step, for changes while a job runs.
    void inject_faults(const std::string& text) const;
    // The fault file as it is now: counted entries are consumed as they fail.
    std::string read_faults() const;
    std::vector<std::string> registered_machines() const;
    // The locations of every registered disk, floppy and DVD image.
    std::vector<std::string> registered_media() const;
    // The machine's VMState ("running", "poweroff", "paused", ...), empty
    // when it is not registered.
    std::string machine_state(const std::string& name = machine_name()) const;
    // One value of the machine's "showvminfo --machinereadable" (e.g.
    // "cableconnected1"), without its quotes; empty when absent.
    std::string machine_value(const std::string& key,
                              const std::string& name = machine_name()) const;

private:
    std::vector<std::string> client_command(const std::vector<std::string>& args, double timeout,
                                            const std::vector<std::string>& wrapper_args);
    void kill_session();
    // Kills the last wrapper, left running by an emulator that was killed.
    void kill_wrapper() const;

    std::string bin_dir_;
    BACKGROUND_CHILD client_;  // the client emulator of the running session
    int session_number_ = 0;
    std::string report_path_, output_path_;
    double client_timeout_ = 0;
    double time_scale_ = 1;
    std::vector<std::string> environment_;
};

// The lines of `text` that contain `needle`, for failure messages.
std::string lines_with(const std::string& text, const std::string& needle);
// How often `needle` occurs in `text`, each place counted once.
int count_of(const std::string& text, const std::string& needle);
// The whole content of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);
// The processes other than this one for which `matches` holds; it is given
// each one's directory in /proc ("/proc/1234").
std::vector<pid_t> processes_where(const std::function<bool(const std::string& proc_dir)>& matches);

#endif
