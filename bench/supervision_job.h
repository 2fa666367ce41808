// One job for the supervision driver: a slot with the job's files, a
// VirtualBox home (private or shared between jobs), and a session of the
// client emulator running the real wrapper on the VirtualBox stand-in.
#ifndef BENCH_SUPERVISION_JOB_H
#define BENCH_SUPERVISION_JOB_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "bench/supervision_proc.h"
#include "lib/md5.h"

// A small 32-bit guest with the shared directory and the floppy channel, as
// the end-to-end tests run it; no duration, so it runs until told to stop.
constexpr char BENCH_JOB_XML[] =
    "<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>64</memory_size_mb>\n"
    "  <enable_shared_directory/>\n  <enable_floppyio/>\n</vbox_job>\n";

// The same on the QEMU backend's test guest: a guest job that runs ten
// minutes, with network and the guest's progress file, as its tests run it.
constexpr char BENCH_QEMU_JOB_XML[] =
    "<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>256</memory_size_mb>\n"
    "  <enable_shared_directory/>\n  <enable_floppyio/>\n  <enable_network/>\n"
    "  <copy_to_shared>guest_job.conf</copy_to_shared>\n"
    "  <fraction_done_filename>shared/progress.txt</fraction_done_filename>\n</vbox_job>\n";
constexpr char BENCH_QEMU_GUEST_CONF[] = "duration=600\n";

// The wrapper every job runs: VMCRADLE_BIN_DIR's unless the driver names
// another build's (to measure two builds with one driver, stand-in and
// emulator).
inline std::string& bench_wrapper() {
    static std::string wrapper = std::string(VMCRADLE_BIN_DIR) + "/vmcradle";
    return wrapper;
}

class SUPERVISED_JOB {
public:
    // `root` holds the slot; `result_name` names the job and so its machine.
    // With a `guest_disk`, the job is the QEMU test guest's on that disk.
    SUPERVISED_JOB(const std::string& root, const std::string& result_name,
                   const std::string& guest_disk = "")
        : slot_(root + "/slot-" + result_name), result_name_(result_name) {
        mkdir(slot_.c_str(), 0755);
        if (guest_disk.empty()) {
            std::ofstream(slot_ + "/vbox_job.xml") << BENCH_JOB_XML;
            std::ofstream(slot_ + "/vm_image.vdi") << std::string(8192, '\0');
        } else {
            std::ofstream(slot_ + "/vbox_job.xml") << BENCH_QEMU_JOB_XML;
            std::ofstream(slot_ + "/guest_job.conf") << BENCH_QEMU_GUEST_CONF;
            std::ofstream(slot_ + "/vm_image.vdi", std::ios::binary) << read_text_file(guest_disk);
        }
    }
    ~SUPERVISED_JOB() { stop(); }
    SUPERVISED_JOB(const SUPERVISED_JOB&) = delete;
    SUPERVISED_JOB& operator=(const SUPERVISED_JOB&) = delete;

    // Starts the emulator with control actions ("T:action"); it kills the
    // wrapper after `timeout` seconds. The environment (PATH, VBOX_USER_HOME)
    // is the driver's. With `controlled`, actions can also be sent while it
    // runs (send()). False when it cannot be started.
    bool start(const std::vector<std::string>& actions, double timeout, bool controlled = false) {
        std::vector<std::string> argv = {std::string(VMCRADLE_BIN_DIR) + "/client-emu",
                                         "--slot",
                                         slot_,
                                         "--wrapper",
                                         bench_wrapper(),
                                         "--result-name",
                                         result_name_,
                                         "--report",
                                         slot_ + "/../report-" + result_name_ + ".json",
                                         "--quiet",
                                         "--timeout",
                                         std::to_string(timeout)};
        argv.push_back(controlled ? "--stdin" : "--no-stdin");
        for (const std::string& a : actions) {
            argv.push_back("--at");
            argv.push_back(a);
        }
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(&a[0]);
        args.push_back(nullptr);
        std::string output = slot_ + "/../client-emu-" + result_name_ + ".txt";
        int control[2] = {-1, -1};
        if (controlled && pipe(control) != 0) return false;
        started_at_ = wall_seconds();
        emu_pid_ = fork();
        if (emu_pid_ == 0) {
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = controlled ? control[0] : open("/dev/null", O_RDONLY);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            if (in >= 0) dup2(in, 0);
            if (controlled) close(control[1]);
            execv(args[0], args.data());
            _exit(127);
        }
        if (controlled) {
            close(control[0]);
            control_fd_ = control[1];
        }
        return emu_pid_ > 0;
    }

    // Sends one action ("suspend", "resume", "quit", ...) to a controlled
    // emulator.
    bool send(const std::string& action) const {
        std::string line = action + "\n";
        return control_fd_ >= 0 &&
               write(control_fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    // Waits until the wrapper's log holds `text`; false after `timeout` seconds.
    bool wait_for_log(const std::string& text, double timeout) const {
        for (double end = wall_seconds() + timeout; wall_seconds() < end; sleep_seconds(0.1)) {
            if (read_text_file(slot_ + "/stderr.txt").find(text) != std::string::npos) return true;
            if (wrapper_pid_ > 0 && !process_running(wrapper_pid_)) return false;
        }
        return false;
    }

    // Waits up to `timeout` seconds for the wrapper to start; its pid or 0.
    pid_t wait_for_wrapper(double timeout) {
        for (double end = wall_seconds() + timeout; wall_seconds() < end; sleep_seconds(0.02)) {
            std::vector<pid_t> found = children_named(emu_pid_, "vmcradle");
            if (!found.empty()) return wrapper_pid_ = found.front();
        }
        return 0;
    }

    // Waits until the supervision loop has made its first pass (it applies
    // the CPU throttle then); false after `timeout` seconds.
    bool wait_for_supervision(double timeout) const {
        for (double end = wall_seconds() + timeout; wall_seconds() < end; sleep_seconds(0.1)) {
            if (read_text_file(slot_ + "/vbox_trace.txt").find("cpuexecutioncap") !=
                std::string::npos) {
                return true;
            }
            if (wrapper_pid_ > 0 && !process_running(wrapper_pid_)) return false;
        }
        return false;
    }

    // Waits for the emulator to end (it ends after its wrapper); its status.
    int wait_for_end(double timeout) {
        for (double end = wall_seconds() + timeout; emu_pid_ > 0 && wall_seconds() < end;
             sleep_seconds(0.05)) {
            int status = 0;
            if (waitpid(emu_pid_, &status, WNOHANG) == emu_pid_) {
                emu_pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        stop();
        return -1;
    }

    // The emulator turns an interrupt into "<quit/>" for its wrapper.
    void interrupt() const {
        if (emu_pid_ > 0) kill(emu_pid_, SIGINT);
    }

    // Kills whatever still runs; the machine stays to the home's owner.
    void stop() {
        if (control_fd_ >= 0) close(control_fd_);
        control_fd_ = -1;
        if (emu_pid_ <= 0) return;
        kill(emu_pid_, SIGKILL);
        waitpid(emu_pid_, nullptr, 0);
        emu_pid_ = -1;
        if (wrapper_pid_ > 0) kill(wrapper_pid_, SIGKILL);
    }

    // The machine's name as the wrapper derives it from the result name.
    std::string machine_name() const { return "ganto_" + md5_string(result_name_).substr(0, 16); }
    const std::string& slot() const { return slot_; }
    pid_t wrapper_pid() const { return wrapper_pid_; }
    // When the emulator was started, on the real-time clock; its report's
    // times count from (just after) this moment.
    double started_at() const { return started_at_; }
    std::string report() const {
        return read_text_file(slot_ + "/../report-" + result_name_ + ".json");
    }

private:
    std::string slot_;
    std::string result_name_;
    pid_t emu_pid_ = -1;
    pid_t wrapper_pid_ = 0;
    int control_fd_ = -1;
    double started_at_ = 0;
};

#endif
