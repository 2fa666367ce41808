// The QEMU backend's machine process.
#include "tools/qemu/qemu_supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "lib/child_process.h"
#include "tools/qemu/cpu_cap.h"
#include "tools/qemu/memory_state.h"
#include "tools/qemu/pcap_count.h"
#include "tools/qemu/qemu_state.h"
#include "tools/qemu/serial_tail.h"
#include "tools/vboxsim/machine_loop.h"
#include "tools/vboxsim/machine_signals.h"
#include "tools/vboxsim/sim_fs.h"

namespace vboxqemu {

namespace {

using vboxsim::MACHINE_STATE;
using vboxsim::RUNTIME_RECORD;

const double QMP_CONNECT_SECONDS = 30;
const double QUIT_SECONDS = 10;
// Within the minute the snapshot command waits for the machine process.
const double MEMORY_JOB_SECONDS = 45;
const char* const PANIC_TEXT = "Kernel panic - not syncing";

// The machine loop's body on QEMU: QEMU as a child process, driven through QMP.
class SUPERVISOR : public vboxsim::MACHINE_BODY {
public:
    SUPERVISOR(vboxsim::MACHINE_LOOP& loop, const QEMU_LAUNCH_OPTIONS& options)
        : loop_(loop),
          options_(options),
          files_(run_files(ctx().home, uuid())),
          serial_(files_.serial_log),
          firmware_(files_.firmware_log),
          rx_(files_.rx_dump),
          tx_(files_.tx_dump),
          cap_(uuid(), std::atoi(machine().setting("cpus").c_str())),
          guest_time_(loop.launch().start_guest_time) {}

    bool has_children() const override { return true; }
    void take_session(const RUNTIME_RECORD& r) override;
    bool start() override;
    void observe() override;
    std::optional<MACHINE_STATE> own_end() override;
    bool shutting_down() const override { return guest_shutdown_; }
    bool panicked() const override { return panicked_; }
    void halt() override;
    void serve_requests(RUNTIME_RECORD& r) override;
    void follow(RUNTIME_RECORD& r, double real_seconds) override;
    void fill_record(RUNTIME_RECORD& r) override;
    double guest_time() const override { return guest_time_; }
    void between_ticks(bool running, int cpu_cap, double tick_started) override;
    void save(RUNTIME_RECORD& r) override;
    void stop() override { stop_qemu(); }
    void finished() override;

private:
    const vboxsim::CONTEXT& ctx() const { return loop_.ctx(); }
    const vboxsim::MACHINE_CONFIG& machine() const { return loop_.machine(); }
    const std::string& uuid() const { return loop_.machine().uuid; }
    vboxsim::VM_LOG& log() { return loop_.log(); }

    bool spawn_qemu(const std::vector<std::string>& arguments);
    void power_up();
    void resume_memory(const std::string& tag);
    void read_events();
    void read_serial();
    void check_stop_reason();
    std::string take_snapshot(const std::string& name, RUNTIME_RECORD& r);
    std::string snapshot_disks(const std::string& command, const std::string& name);
    std::string save_memory(const std::string& tag);
    std::string while_paused(const std::function<std::string()>& action);
    void log_outcome(const std::string& what, const std::string& problem, double started);
    void apply_throttles(const RUNTIME_RECORD& r);
    bool qmp_ok(const std::string& command, const JSON& arguments = JSON());
    bool qemu_exited();
    void stop_qemu();
    void log_qemu_output();
    std::string last_qemu_output_line() const;
    void read_firmware();

    vboxsim::MACHINE_LOOP& loop_;
    QEMU_LAUNCH_OPTIONS options_;
    RUN_FILES files_;
    QMP_CLIENT qmp_;
    SERIAL_TAIL serial_;
    SERIAL_TAIL firmware_;
    PCAP_COUNTER rx_;
    PCAP_COUNTER tx_;
    CPU_CAP cap_;
    // QEMU leads a group of its own; whatever it started ends with it.
    CHILD_PROCESS qemu_{true, KILL_SCOPE::GROUP};
    int exit_status_ = -1;
    double guest_time_;
    bool qemu_paused_ = true;  // started with -S
    bool exited_ = false;
    bool guest_shutdown_ = false;  // the guest shut itself down
    bool host_shutdown_ = false;   // QEMU shut down for another reason
    bool panicked_ = false;
    bool cable_ = true;
    int cap_percent_ = 100;
    std::string resume_tag_;  // the memory state this start continues from
};

void SUPERVISOR::take_session(const RUNTIME_RECORD& r) {
    cable_ = r.cable;
    cap_percent_ = r.cpu_cap;
    resume_tag_ = take_resume_tag(machine());
}

bool SUPERVISOR::start() {
    if (!vboxsim::make_directories(files_.directory)) {
        log().line("QEMU: cannot make " + files_.directory);
    }
    for (const std::string& f : {files_.serial_log, files_.firmware_log, files_.rx_dump,
                                 files_.tx_dump, files_.qmp_socket}) {
        vboxsim::remove_file(f);
    }
    std::vector<std::string> arguments = qemu_arguments(machine(), files_, options_);
    log().line("QEMU: accelerator " + options_.accel);
    log().line("QEMU: command line: " + command_line_text(arguments));
    if (machine().setting("vrde") == "on" &&
        vnc_display_for_port(std::atoi(machine().setting("vrdeport").c_str())) < 0) {
        log().line("QEMU: no remote display: VNC cannot listen on port " +
                   machine().setting("vrdeport") + " (5900 and up only)");
    }
    std::string problem;
    if (!spawn_qemu(arguments) || !qmp_.connect(files_.qmp_socket, QMP_CONNECT_SECONDS, problem,
                                                [this] { return qemu_exited(); })) {
        stop_qemu();
        log_qemu_output();
        // QEMU's own last words are the cause ("cannot set up guest memory
        // 'pc.ram': Cannot allocate memory").
        std::string said = last_qemu_output_line();
        log().line("QEMU: failed to start: " + (!said.empty() ? said
                                                : problem.empty()
                                                    ? std::string("cannot run ") + arguments[0]
                                                    : problem));
        return false;
    }
    log().line("QEMU: process " + std::to_string(qemu_.pid()) + ", QMP on " + files_.qmp_socket);
    power_up();
    return true;
}

// QEMU must not outlive its supervisor, however that ends: it gets SIGKILL
// when the supervisor's thread ends (the machine process has no other).
bool SUPERVISOR::spawn_qemu(const std::vector<std::string>& arguments) {
    SCOPED_FD output(
        ::open(files_.qemu_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    CHILD_SETUP setup;
    setup.parent_death_signal = SIGKILL;
    // Without its output file QEMU writes where the supervisor would.
    if (!output.valid()) setup.error_fd = STDERR_FILENO;
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return qemu_.start(argv[0], argv.data(), environ, output.valid() ? output.get() : STDOUT_FILENO,
                       -1, setup) == 0;
}

// Sets cable and cap while the CPUs are still stopped, then lets the guest run.
void SUPERVISOR::power_up() {
    RUNTIME_RECORD r;
    r.cable = cable_;
    r.cpu_cap = cap_percent_;
    cable_ = true;
    cap_percent_ = 100;
    apply_throttles(r);
    if (loop_.launch().from_saved && !resume_tag_.empty() && machine_keeps_memory(machine())) {
        resume_memory(resume_tag_);
    }
    if (!qmp_ok("cont")) log().line("QEMU: cannot start the CPUs");
}

// Loads the memory kept in the snapshot `tag` (the machine shows
// "restoring" meanwhile); without it the guest boots from the disks.
void SUPERVISOR::resume_memory(const std::string& tag) {
    std::vector<std::string> drives = disk_drive_ids(machine());
    if (!snapshot_has_memory(qmp_, drives.front(), tag)) {
        log().line("QEMU: snapshot " + tag +
                   " holds no memory state; the guest boots from the disks");
        return;
    }
    double started = vboxsim::monotonic_seconds();
    std::string problem = run_snapshot_job(qmp_, "snapshot-load", tag, drives, MEMORY_JOB_SECONDS);
    log_outcome("snapshot-load " + tag, problem, started);
    if (!problem.empty()) {
        log().line("QEMU: the guest boots from the disks");
        qmp_ok("system_reset");
        return;
    }
    // A saved state is used once, as VirtualBox's is.
    if (tag == SAVED_STATE_TAG) {
        started = vboxsim::monotonic_seconds();
        log_outcome("snapshot-delete " + tag,
                    run_snapshot_job(qmp_, "snapshot-delete", tag, drives, MEMORY_JOB_SECONDS),
                    started);
    }
}

void SUPERVISOR::log_qemu_output() {
    std::string text;
    if (!vboxsim::read_file(files_.qemu_output, text)) return;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty()) log().line("QEMU: " + line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

std::string SUPERVISOR::last_qemu_output_line() const {
    std::string text;
    if (!vboxsim::read_file(files_.qemu_output, text)) return "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::size_t start = text.find_last_of('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

bool SUPERVISOR::qmp_ok(const std::string& command, const JSON& arguments) {
    QMP_REPLY reply = qmp_.execute(command, arguments);
    if (!reply.ok) log().line("QEMU: " + command + " failed: " + reply.error);
    return reply.ok;
}

bool SUPERVISOR::qemu_exited() {
    if (!qemu_.ended()) return false;
    if (qemu_.pid() > 0 && exit_status_ < 0) exit_status_ = qemu_.exit_status();
    return true;
}

// Asks QEMU to quit, and kills it when it does not in time.
void SUPERVISOR::stop_qemu() {
    if (qemu_exited()) return;
    qemu_.send_signal(SIGCONT);
    if (qmp_.connected()) qmp_.execute("quit", JSON(), 2);
    double deadline = vboxsim::monotonic_seconds() + QUIT_SECONDS;
    while (!qemu_exited() && vboxsim::monotonic_seconds() < deadline) vboxsim::sleep_seconds(0.01);
    if (!qemu_exited()) {
        qemu_.kill_group();
        qemu_.wait();
    }
}

void SUPERVISOR::read_events() {
    qmp_.poll();
    JSON event;
    while (qmp_.next_event(event)) {
        switch (classify_event(event)) {
            case QEMU_EVENT::STOPPED:
                qemu_paused_ = true;
                check_stop_reason();
                break;
            case QEMU_EVENT::RESUMED:
                qemu_paused_ = false;
                break;
            case QEMU_EVENT::GUEST_SHUTDOWN:
                guest_shutdown_ = true;
                break;
            case QEMU_EVENT::HOST_SHUTDOWN:
                host_shutdown_ = true;
                log().line("QEMU: shut down by the host (" + shutdown_reason(event) + ")");
                break;
            case QEMU_EVENT::PANICKED:
                panicked_ = true;
                log().line("QEMU: the guest panicked");
                break;
            case QEMU_EVENT::RESET:
                log().line("QEMU: the guest reset");
                break;
            case QEMU_EVENT::NONE:
                break;
        }
    }
}

// A stop nobody asked for may be an emulation failure (internal-error,
// io-error, a panic): the machine then shows it as stuck.
void SUPERVISOR::check_stop_reason() {
    QMP_REPLY reply = qmp_.execute("query-status");
    if (!reply.ok || !reply.value.is_object()) return;
    std::string status = reply.value.value("status", std::string());
    if (!panicked_ && machine_state_of_status(status) == MACHINE_STATE::GURU_MEDITATION) {
        panicked_ = true;
        log().line("QEMU: the machine stopped: " + status);
    }
}

void SUPERVISOR::read_serial() {
    for (const std::string& line : serial_.new_lines()) {
        log().guest_line(line);
        if (!panicked_ && line.find(PANIC_TEXT) != std::string::npos) {
            panicked_ = true;
            qmp_ok("stop");
        }
    }
}

// The firmware's lines on what it boots go into VBox.log as guest lines
// ("BIOS: No bootable device."), where a disk that does not boot shows;
// the rest of its debug output stays out.
void SUPERVISOR::read_firmware() {
    for (const std::string& line : firmware_.new_lines()) {
        for (const char* words : {"Booting from ", "Boot failed", "No bootable device"}) {
            if (line.compare(0, std::strlen(words), words) == 0) {
                log().guest_line("BIOS: " + line);
                break;
            }
        }
    }
}

void SUPERVISOR::observe() {
    qemu_.send_signal(SIGCONT);
    read_events();
    read_serial();
    read_firmware();
    exited_ = qemu_exited();
}

std::optional<MACHINE_STATE> SUPERVISOR::own_end() {
    if (exited_) {
        if (!guest_shutdown_ && !host_shutdown_) {
            log_qemu_output();
            log().line("QEMU: the process ended without a shutdown (status " +
                       std::to_string(exit_status_) + ")");
        }
        return final_state_after_exit(guest_shutdown_);
    }
    // QEMU ends on its own after such a shutdown; the machine did not stop by the guest's will.
    if (host_shutdown_ && !guest_shutdown_) return MACHINE_STATE::ABORTED;
    return std::nullopt;
}

void SUPERVISOR::halt() {
    panicked_ = true;
    qemu_paused_ = qmp_ok("stop") || qemu_paused_;
}

void SUPERVISOR::follow(RUNTIME_RECORD& r, double real_seconds) {
    bool runs = r.state == MACHINE_STATE::RUNNING || r.state == MACHINE_STATE::LIVE_SNAPSHOTTING;
    if (r.state == MACHINE_STATE::PAUSED && !qemu_paused_) qemu_paused_ = qmp_ok("stop");
    if (runs && qemu_paused_) qemu_paused_ = !qmp_ok("cont");
    apply_throttles(r);
    if (!qemu_paused_) guest_time_ += real_seconds;
}

void SUPERVISOR::fill_record(RUNTIME_RECORD& r) {
    r.guest_time = guest_time_;
    r.rx_bytes = static_cast<double>(tx_.update());
    r.tx_bytes = static_cast<double>(rx_.update());
}

void SUPERVISOR::serve_requests(RUNTIME_RECORD& r) {
    std::string& request = r.request;
    if (request == "acpipowerbutton") {
        qmp_ok("system_powerdown");
        request.clear();
    } else if (request.compare(0, 14, "snapshot-take ") == 0) {
        std::string problem = take_snapshot(request.substr(14), r);
        request = problem.empty() ? std::string() : "failed " + problem;
    } else if (request.compare(0, 16, "snapshot-delete ") == 0) {
        snapshot_disks("blockdev-snapshot-delete-internal-sync", request.substr(16));
        request.clear();
    }
}

// A snapshot keeps the guest's memory too where the machine allows it; when
// QEMU cannot save it after all, the disks alone.
std::string SUPERVISOR::take_snapshot(const std::string& name, RUNTIME_RECORD& r) {
    if (machine_keeps_memory(machine())) {
        std::string problem;
        if (!loop_.without_home_lock(r, [&] { problem = save_memory(name); })) {
            return "the machine ended";
        }
        if (problem.empty()) return problem;
    }
    return snapshot_disks("blockdev-snapshot-internal-sync", name);
}

// Takes (or deletes) the internal snapshot `name` of every disk with the
// guest paused; returns what failed, empty on success.
std::string SUPERVISOR::snapshot_disks(const std::string& command, const std::string& name) {
    return while_paused([&] {
        std::string problem;
        double started = vboxsim::monotonic_seconds();
        for (const std::string& drive : disk_drive_ids(machine())) {
            QMP_REPLY reply = qmp_.execute(command, JSON{{"device", drive}, {"name", name}});
            if (!reply.ok) problem = drive + ": " + reply.error;
        }
        log_outcome(command + " " + name, problem, started);
        return problem;
    });
}

// Saves memory, devices and disks as the internal snapshot `tag`, with the
// guest paused as VirtualBox pauses it for a live snapshot.
std::string SUPERVISOR::save_memory(const std::string& tag) {
    return while_paused([&] {
        double started = vboxsim::monotonic_seconds();
        std::string problem = run_snapshot_job(qmp_, "snapshot-save", tag,
                                               disk_drive_ids(machine()), MEMORY_JOB_SECONDS);
        log_outcome("snapshot-save " + tag, problem, started);
        return problem;
    });
}

// The saved state keeps the memory where the machine allows it; else the
// next start boots from the disks.
void SUPERVISOR::save(RUNTIME_RECORD& r) {
    forget_resume_tag(machine());
    if (!machine_keeps_memory(machine())) return;
    loop_.without_home_lock(r, [&] {
        std::vector<std::string> drives = disk_drive_ids(machine());
        std::string stale =
            run_snapshot_job(qmp_, "snapshot-delete", SAVED_STATE_TAG, drives, MEMORY_JOB_SECONDS);
        if (!stale.empty()) {
            log().line("QEMU: snapshot-delete " + std::string(SAVED_STATE_TAG) +
                       " failed: " + stale);
        }
        if (save_memory(SAVED_STATE_TAG).empty() && !note_resume_tag(machine(), SAVED_STATE_TAG)) {
            log().line("QEMU: cannot write " + resume_tag_path(machine()) +
                       "; the next start boots from the disks");
        }
    });
}

// Runs `action` with the guest's CPUs stopped, and lets them run again if
// they ran before; returns what `action` returns.
std::string SUPERVISOR::while_paused(const std::function<std::string()>& action) {
    bool was_running = !qemu_paused_;
    if (was_running && !qmp_ok("stop")) return "cannot pause the guest";
    std::string problem = action();
    if (was_running && !qmp_ok("cont")) log().line("QEMU: cannot resume the guest");
    if (was_running) qemu_paused_ = false;
    return problem;
}

void SUPERVISOR::log_outcome(const std::string& what, const std::string& problem, double started) {
    char took[32];
    std::snprintf(took, sizeof took, "%.1f ms", (vboxsim::monotonic_seconds() - started) * 1000);
    log().line("QEMU: " + what +
               (problem.empty() ? " done in " + std::string(took) : " failed: " + problem));
}

void SUPERVISOR::apply_throttles(const RUNTIME_RECORD& r) {
    if (r.cable != cable_ && machine().setting("nic1") != "none") {
        if (qmp_ok("set_link", JSON{{"name", "nic0"}, {"up", r.cable}})) cable_ = r.cable;
    }
    if (r.cpu_cap != cap_percent_ && !qemu_exited()) {
        std::string how = cap_.apply(qemu_.pid(), r.cpu_cap);
        log().line("QEMU: CPU execution cap " + std::to_string(r.cpu_cap) + "% (" + how + ")");
        cap_percent_ = r.cpu_cap;
    }
}

// A tick's wait; with a duty cycle QEMU runs for its share of it and is
// stopped for the rest (the next tick continues it first).
void SUPERVISOR::between_ticks(bool, int, double) {
    double share = cap_.run_share();
    if (share < 1 && !qemu_paused_ && !qemu_exited()) {
        if (!vboxsim::machine_woken) {
            vboxsim::sleep_interruptible(vboxsim::MACHINE_TICK_SECONDS * share);
        }
        if (!vboxsim::machine_woken && !vboxsim::machine_terminate_requested) {
            qemu_.send_signal(SIGSTOP);
            vboxsim::sleep_interruptible(vboxsim::MACHINE_TICK_SECONDS * (1 - share));
        }
    } else if (!vboxsim::machine_woken) {
        vboxsim::sleep_interruptible(vboxsim::MACHINE_TICK_SECONDS);
    }
    vboxsim::machine_woken = 0;
}

// The end is recorded: the guest's last lines, and the cgroup and run files go.
void SUPERVISOR::finished() {
    read_serial();
    read_firmware();
    cap_.release();
    remove_run_files(files_);
}

}  // namespace

int launch_supervisor(const SUPERVISOR_LAUNCH& launch) {
    return vboxsim::launch_detached("VBoxHeadless", [&launch] {
        vboxsim::MACHINE_LOOP loop(launch.machine);
        SUPERVISOR supervisor(loop, launch.qemu);
        return loop.run(supervisor);
    });
}

}  // namespace vboxqemu
