// VBOX_VM: the job's VirtualBox machine and every operation the wrapper
// performs on it through VBoxManage.
#ifndef VMCRADLE_VBOX_H
#define VMCRADLE_VBOX_H

#include <sys/types.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "lib/filesys_handles.h"
#include "vmcradle/vbm_options.h"
#include "vmcradle/vbox_command_runner.h"
#include "vmcradle/vbox_job_config.h"
#include "vmcradle/vbox_results.h"
#include "vmcradle/vbox_command_words.h"

class FloppyIO;
struct APP_INIT_DATA;

// State queries in a row that VirtualBox left unanswered before the job
// gives up on it for now.
constexpr int UNANSWERED_POLL_LIMIT = 3;

// Deletes the floppy channel where FloppyIO is a complete type.
struct FLOPPY_CHANNEL_DELETER {
    void operator()(FloppyIO* channel) const;
};

// What the last poll copied of the machine's execution log, so that the next
// poll copies only what VirtualBox appended since. Both files stay open
// from poll to poll: each poll looks at each of them once (one stat of its
// path) and opens nothing that it holds already.
struct VM_LOG_COPY_STATE {
    // The copy holds the first `copied_size` bytes of the source file
    // (`device`, `inode`), and nothing else.
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t copied_size = 0;
    SCOPED_FD source;
    // The copy, open for reading and appending, and its file.
    SCOPED_FD copy;
    dev_t copy_device = 0;
    ino_t copy_inode = 0;
    // The last call found the copy's path to be the file held.
    bool copy_seen = false;
    // The copy's tail as last read, while nothing was written since.
    bool tail_current = false;
    std::string tail;
};

class VBOX_VM {
public:
    // Run state: the name the commands address, and the ports in use (from
    // the checkpoint, or chosen at creation).
    std::string vm_name;
    int pf_host_port = 0;
    int remote_desktop_port = 0;

    // VirtualBox environment.
    std::string vbox_home_dir;
    std::string vbox_install_dir;
    std::string guest_additions_iso;
    std::string vbox_version;
    std::unique_ptr<FloppyIO, FLOPPY_CHANNEL_DELETER> floppy_channel;

    // Run state.
    bool online = false;
    bool suspended = false;
    bool saving = false;
    bool restoring = false;
    bool crashed = false;
    int vm_pid = 0;
    bool network_suspended = false;
    // State queries in a row that timed out or could not run VBoxManage;
    // 0 after every answer.
    int unanswered_polls = 0;

    // Accounting.
    double max_cpu_time = 0;

    // Logs: the tail of the execution log read by the last poll, and the
    // time stamp (hours, minutes, seconds, fraction) of the newest guest log
    // line echoed.
    std::string vm_log;
    std::array<int, 4> guest_log_time{};
    VM_LOG_COPY_STATE vm_log_copy;
    // The execution log (device and inode) whose guest lines the echo
    // follows: VirtualBox starts a new log, stamped from zero, with every
    // machine run.
    bool guest_log_known = false;
    dev_t guest_log_device = 0;
    ino_t guest_log_inode = 0;

    // The state name seen by the last poll that reported changes; one for
    // the process, "poweroff" at start.
    static std::string vmstate_old;

    // Bound to the job's configuration, which is not owned and must outlive
    // the object; without one, to the defaults of an empty job description.
    VBOX_VM();
    explicit VBOX_VM(const VBOX_JOB_CONFIG& config);
    VBOX_VM(VBOX_JOB_CONFIG&&) = delete;

    const VBOX_JOB_CONFIG& config() const { return *job_config; }

    // Every VBoxManage command goes through this runner; it is not owned and
    // must outlive the object. The spawn runner is used by default.
    void set_command_runner(VBOX_COMMAND_RUNNER& runner) { command_runner = &runner; }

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
    // Removes the job's machine (`vm_name`), or the one named `machine`: a
    // stale machine that holds the job's disk.
    int deregister_vm(bool remove_media);
    int deregister_vm(const std::string& machine, bool remove_media);
    void cleanup();

    // Snapshots.
    [[nodiscard]] int create_snapshot(double elapsed_time);
    int cleanup_snapshots(bool delete_current);
    int cleanup_snapshots(const std::string& machine, bool delete_current);
    [[nodiscard]] int restore_snapshot();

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
    void check_completion_trigger();
    void check_trickle_triggers();
    int set_web_graphics_url();

private:
    const VBOX_JOB_CONFIG* job_config;
    VBOX_COMMAND_RUNNER* command_runner;
};

// Free functions of the controller.
bool is_ganto_client_version_newer(APP_INIT_DATA& aid, int major, int minor, int release);
void set_throttles(APP_INIT_DATA& aid, VBOX_VM& vm);

#endif
