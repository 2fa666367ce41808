// VBOX_VM: the job's VirtualBox machine and every operation the wrapper
// performs on it through VBoxManage.
#ifndef VMCRADLE_VBOX_H
#define VMCRADLE_VBOX_H

#include <sys/types.h>

#include <cassert>
#include <memory>
#include <string>
#include <vector>

#include "lib/filesys_handles.h"
#include "vmcradle/guest_log_echo.h"
#include "vmcradle/vbm_options.h"
#include "vmcradle/vbox_command_runner.h"
#include "vmcradle/vbox_command_words.h"
#include "vmcradle/vbox_job_config.h"
#include "vmcradle/vbox_log_copy.h"
#include "vmcradle/vbox_results.h"

class FloppyIO;
struct APP_INIT_DATA;

// State queries in a row that VirtualBox left unanswered before the job
// gives up on it for now.
constexpr int UNANSWERED_POLL_LIMIT = 3;
// How long a machine may stay in a state that passes by itself (starting,
// saving, a snapshot being deleted ...), or in one that cannot be read,
// before the job gives up waiting for it.
constexpr double TRANSITION_LIMIT = 300;

// Deletes the floppy channel where FloppyIO is a complete type.
struct FLOPPY_CHANNEL_DELETER {
    void operator()(FloppyIO* channel) const;
};

// The host ports the machine's rule for the guest port and its remote-desktop
// server listen on. They live with the checkpoint: restored from it at
// start-up (0 on a first run), chosen at creation where 0, and saved with
// every checkpoint, so that a restarted wrapper uses the same ones.
struct VM_PORTS {
    int pf_host_port = 0;
    int remote_desktop_port = 0;
};

class VBOX_VM {
public:
    // Bound to the job's configuration, which is not owned and must outlive
    // the object; without one, to the defaults of an empty job description.
    VBOX_VM();
    explicit VBOX_VM(const VBOX_JOB_CONFIG& config);
    VBOX_VM(VBOX_JOB_CONFIG&&) = delete;

    const VBOX_JOB_CONFIG& config() const {
        assert(job_config != nullptr);
        return *job_config;
    }

    // Every VBoxManage command goes through this runner; it is not owned and
    // must outlive the object. The spawn runner is used by default.
    void set_command_runner(VBOX_COMMAND_RUNNER& runner) { command_runner = &runner; }

    // The name every command about the job's machine addresses: the job's
    // machine name once run(), create_vm() or register_vm() has named it,
    // empty before.
    const std::string& vm_name() const { return vm_name_; }

    // The host ports in use; write_checkpoint saves them.
    const VM_PORTS& ports() const { return ports_; }
    // Takes the ports saved with the checkpoint (read_checkpoint's part).
    void restore_ports(const VM_PORTS& saved) { ports_ = saved; }

    // The machine's run state: what the last state query that answered said
    // (poll), changed since only by pause() and resume() (suspended); the
    // process id that start() found in the machine's log (0 until then, then
    // kept); whether set_network_access() last cut the cable; and the state
    // queries in a row that timed out or could not run VBoxManage (0 after
    // every answer).
    bool online() const { return run_.online; }
    bool suspended() const { return run_.suspended; }
    bool saving() const { return run_.saving; }
    bool restoring() const { return run_.restoring; }
    bool crashed() const { return run_.crashed; }
    // The machine's process holds the machine without running it (guru
    // meditation): nothing else can change the machine until it is powered
    // off or its process is killed.
    bool stuck() const { return run_.stuck; }
    // VirtualBox holds the machine: in every state but the off and crashed
    // ones that VirtualBox has let go, a name it is not known to print and
    // an answer that could not be read included. Only then is there
    // something to power off.
    bool held() const { return run_.held; }
    // The machine passes through a state that ends by itself, or one that
    // could not be read; for how many seconds (monotonic) it has, 0 when not.
    bool in_transition() const { return run_.transitional; }
    double transition_seconds() const;
    // The state name the last poll read; empty when it could not be read.
    const std::string& state_name() const { return run_.state_name; }
    int vm_pid() const { return run_.vm_pid; }
    // A poll found the process `vm_pid` gone.
    bool vm_process_ended() const { return run_.vm_process_ended; }
    // Kills the machine's process (its id must be known), for a machine
    // VirtualBox will not stop; its exit status then tells nothing of the job.
    [[nodiscard]] int kill_vm_process();
    bool network_suspended() const { return run_.network_suspended; }
    int unanswered_polls() const { return run_.unanswered_polls; }

    // The highest CPU time of the machine's process tree that
    // get_vm_cpu_time() measured.
    double max_cpu_time() const { return max_cpu_time_; }

    // The tail of the execution log as the last poll (or refresh_vm_log())
    // read it.
    const std::string& vm_log() const { return vm_log_; }
    // The slot's copy of the execution log as the last poll (or
    // refresh_vm_log()) left it, for a reader that follows every byte.
    const VM_LOG_COPY_STATE& vm_log_copy() const { return vm_log_copy_; }

    // VirtualBox as initialize() found it; empty before.
    const std::string& vbox_home_dir() const { return environment_.home_dir; }
    const std::string& vbox_install_dir() const { return environment_.install_dir; }
    const std::string& guest_additions_iso() const { return environment_.guest_additions_iso; }
    const std::string& vbox_version() const { return environment_.version; }
    // The floppy channel that create_vm() made with the floppy image; null
    // before, and on a run that did not create the machine.
    const FloppyIO* floppy_channel() const { return floppy_channel_.get(); }

    // VBoxManage command runner.
    // Runs `command` (the text after the program name; it then holds the
    // whole command line run) and fills `output`.
    [[nodiscard]] int vbm_popen(std::string& command, std::string& output,
                                const VBM_OPTIONS& options);
    // The same for a command whose text and output the caller has no use for.
    int vbm_popen(std::string command, const VBM_OPTIONS& options);
    [[nodiscard]] int vbm_popen_raw(std::string& command, std::string& output,
                                    unsigned int timeout);
    void vbm_trace(std::string& command, std::string& output, int result);
    void vbm_replay(std::string& command);
    void sanitize_output(std::string& output);

    // VirtualBox environment discovery.
    [[nodiscard]] int initialize();
    int get_install_directory(std::string& dir);
    int get_version_information(std::string& version);
    int get_guest_additions(std::string& path);
    bool get_slot_directory(std::string& dir);
    bool is_virtualbox_version_newer(int major, int minor, int release);
    bool is_extpack_installed();
    bool is_system_ready(std::string& message);

    // Machine creation.
    [[nodiscard]] int create_vm();

    // Registration and stale-machine cleanup.
    [[nodiscard]] int run(bool restore_from_snapshot);
    int is_registered();
    bool is_vm_machine_configuration_available();
    bool is_hdd_registered();
    [[nodiscard]] int register_vm();
    [[nodiscard]] int deregister_stale_vm();
    // Removes the job's machine (`vm_name()`), or the one named `machine`: a
    // stale machine that holds the job's disk.
    int deregister_vm(bool remove_media);
    int deregister_vm(const std::string& machine, bool remove_media);
    void cleanup();

    // Snapshots.
    [[nodiscard]] int create_snapshot(double elapsed_time);
    int cleanup_snapshots(bool delete_current);
    int cleanup_snapshots(const std::string& machine, bool delete_current);
    // 0 also when the machine had no snapshot to restore: it then starts
    // from its disk, and nothing_restored() tells the caller so.
    [[nodiscard]] int restore_snapshot();
    bool nothing_restored() const { return run_.nothing_restored; }

    // Power control and state polling.
    void poll(bool report_changes);
    [[nodiscard]] int start();
    int poweroff();
    int stop();
    int pause();
    int resume();
    int get_vm_process_id();
    void lower_vm_process_priority();
    void reset_vm_process_priority();

    // Throttles and network accounting.
    int set_cpu_usage(int percentage);
    int set_network_usage(int kilobytes);
    int set_network_access(bool enabled);
    int get_vm_network_bytes_sent(double& sent);
    int get_vm_network_bytes_received(double& received);
    double get_vm_cpu_time();

    // Logs and failure diagnosis.
    int get_vm_log(std::string& log, bool last_part_only);
    // Reads the last part of the execution log into vm_log(), as every poll
    // does.
    void refresh_vm_log();
    int get_system_log(std::string& log, bool last_part_only);
    int get_trace_log(std::string& log, bool last_part_only);
    void dump_vmguestlog_entries();
    void dump_hypervisor_logs(bool with_logs);
    int get_vm_exit_code(unsigned long& exit_code);
    static void dump_hypervisor_status_reports();
    bool is_logged_failure_vm_extensions_disabled();
    bool is_logged_failure_vm_extensions_in_use();
    bool is_logged_failure_vm_extensions_not_supported();
    bool is_logged_failure_host_out_of_memory();
    bool is_logged_failure_guest_job_out_of_memory();
    bool is_virtualbox_error_recoverable(int retval);
    int write_floppy(std::string& text);
    int read_floppy(std::string& text);

    // Job-level operations on the machine's files (checkpoint, triggers,
    // guest-visible data).
    // True once the completion trigger file was seen COMPLETION_DELAY
    // seconds ago: the job's completion is due (the loop ends it).
    [[nodiscard]] bool check_completion_trigger();
    void check_trickle_triggers();
    // The last look before an exit the wrapper takes on its own: every
    // trickle trigger present is handed to the client, one after the other,
    // waiting a few seconds at most for the client to take each; what it
    // does not take stays for the next run.
    void hand_over_trickle_triggers();
    int set_web_graphics_url();

private:
    // Names the job's machine: from now on commands address it. Every
    // operation that sends a command about the job's machine asserts that
    // it was named; the name itself is derived before the machine is
    // touched.
    // Sets the run-state flags from the state name a poll read.
    void set_state_flags(const std::string& name, bool readable);
    void report_state(const std::string& name, bool readable);

    void name_job_machine() {
        assert(!config().job_vm_name.empty());
        vm_name_ = config().job_vm_name;
    }

    // The VirtualBox environment, found by initialize().
    struct ENVIRONMENT {
        std::string home_dir;
        std::string install_dir;
        std::string guest_additions_iso;
        std::string version;
    };

    // The machine's run state.
    struct RUN_STATE {
        bool online = false;
        bool suspended = false;
        bool saving = false;
        bool restoring = false;
        bool crashed = false;
        bool stuck = false;
        bool held = false;
        bool transitional = false;
        double transition_start = 0;
        std::string state_name;
        int vm_pid = 0;
        bool vm_process_ended = false;
        bool vm_process_killed = false;
        bool nothing_restored = false;
        bool network_suspended = false;
        int unanswered_polls = 0;
        // The state name seen by the last poll that reported changes.
        std::string vmstate_old = "poweroff";
    };

    const VBOX_JOB_CONFIG* job_config;
    VBOX_COMMAND_RUNNER* command_runner;
    std::string vm_name_;
    ENVIRONMENT environment_;
    std::unique_ptr<FloppyIO, FLOPPY_CHANNEL_DELETER> floppy_channel_;
    VM_PORTS ports_;
    RUN_STATE run_;
    double max_cpu_time_ = 0;
    // The log state: the execution log's tail as last read, what of the
    // log the slot's copy holds, and the echo of its guest lines.
    std::string vm_log_;
    VM_LOG_COPY_STATE vm_log_copy_;
    GUEST_LOG_ECHO guest_echo_;
};

// Free functions of the controller.
bool is_ganto_client_version_newer(APP_INIT_DATA& aid, int major, int minor, int release);
void set_throttles(APP_INIT_DATA& aid, VBOX_VM& vm);

#endif
