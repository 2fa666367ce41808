// The machine process's execution log VBox.log.
#include "tools/vboxsim/vm_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tools/vboxsim/sim_host.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

// Writes a machine's VBox.log in the wording of the simulated release. open() comes first: it
// rotates the old logs, starts the clock for the stamps and picks the format flags from the
// version. Whatever is written then goes through line(), which adds the stamp and drops text while
// no file is open. state_change() also tracks the VMM's state in vmm_state_, and the steps it
// prints depend on where earlier calls left that state.
const int LOG_HISTORY = 3;
const int GUEST_LINE_LIMIT = 32768;
const size_t GUEST_CHUNK = 511;

// There are three wordings: before 4.2, from 4.2 to before 5.0, and from 5.0 on, which adds
// gigabytes at 1024 MB each, so 16384MB shows as 16.0GB.
std::string host_ram_line(const CONTEXT& ctx, const HOST_FACTS& host) {
    char text[160];
    if (!ctx.version.at_least(4, 2)) {
        std::snprintf(text, sizeof text, "Host RAM: %lldMB RAM, available: %lldMB", host.memory_mb,
                      host.memory_available_mb);
    } else if (ctx.version.at_least(5, 0)) {
        std::snprintf(text, sizeof text,
                      "Host RAM: %lldMB (%.1fGB) total, %lldMB (%.1fGB) available", host.memory_mb,
                      static_cast<double>(host.memory_mb) / 1024.0, host.memory_available_mb,
                      static_cast<double>(host.memory_available_mb) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "Host RAM: %lldMB total, %lldMB available", host.memory_mb,
                      host.memory_available_mb);
    }
    return text;
}

std::string own_executable() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "VBoxHeadless";
}

}  // namespace

bool VM_LOG::open(const CONTEXT& ctx, const MACHINE_CONFIG& machine) {
    // Taken before the folder and rotation work, so the stamps count that time too.
    start_ = monotonic_seconds();
    fraction_digits_ = ctx.version.at_least(4, 2) ? 6 : 3;
    old_guest_prefix_ = !ctx.version.at_least(5, 0);
    vmm_period_ = !ctx.version.at_least(5, 0);
    vmm_state_ = "CREATING";
    std::string path = machine.log_file();
    if (!make_directories(machine.log_folder())) return false;
    // Runs from the oldest down: .2 replaces .3, .1 becomes .2, then VBox.log becomes .1. The
    // other direction would overwrite each older log before it had moved.
    for (int i = LOG_HISTORY - 1; i >= 0; --i) {
        std::string from = i == 0 ? path : path + "." + std::to_string(i);
        std::string to = path + "." + std::to_string(i + 1);
        if (ganto_file_or_symlink_exists(from.c_str())) ::rename(from.c_str(), to.c_str());
    }
    // O_NOFOLLOW makes the open fail if a symbolic link stands at the log's name, rather than
    // truncating the link's target.
    fd_.reset(retry_on_eintr([&] {
        return ::open(path.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    }));
    return fd_.valid();
}

std::string VM_LOG::stamp() {
    // The added half second makes the first stamp about 00:00:00.500000 instead of zero.
    long long micros = static_cast<long long>((monotonic_seconds() - start_) * 1e6) + 500000;
    // A reading that has not passed the last stamp is moved one step beyond it. With three digits
    // the step is a whole millisecond, as a single microsecond would be lost when the fraction is
    // cut.
    if (micros <= last_micros_) micros = last_micros_ + (fraction_digits_ == 3 ? 1000 : 1);
    last_micros_ = micros;
    return elapsed_stamp(micros, fraction_digits_);
}

void VM_LOG::line(const std::string& text) {
    // Returns before stamp() is called, so dropped text does not advance last_micros_.
    if (!fd_.valid()) return;
    if (!write_all(fd_.get(), stamp() + " " + text + "\n")) {
        // A full disk or a removed machine folder loses log lines, nothing more.
    }
}

void VM_LOG::guest_line(const std::string& text) {
    const std::string prefix = old_guest_prefix_ ? "Guest Log: " : "VMMDev: Guest Log: ";
    size_t start = 0;
    while (start < text.size()) {
        // Either character ends a line. The empty stretch between the two of a CRLF, like a blank
        // line, enters no piece loop and writes nothing.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        // A line of 1200 bytes becomes pieces of 511, 511 and 178, each with the prefix and each
        // counted toward the limit.
        for (size_t piece = start; piece < end; piece += GUEST_CHUNK) {
            if (guest_lines_ >= GUEST_LINE_LIMIT) {
                // The counter equals the limit just once, at the first piece refused, and the
                // increment moves it past, so the notice appears a single time. It goes straight
                // to line(), without the guest prefix.
                if (guest_lines_++ == GUEST_LINE_LIMIT) {
                    line(std::to_string(GUEST_LINE_LIMIT) +
                         " messages from group DEV_VMM_BACKDOOR (#131), muting it.");
                }
                return;
            }
            ++guest_lines_;
            line(prefix + text.substr(piece, std::min(GUEST_CHUNK, end - piece)));
        }
        start = end + 1;
    }
}

void VM_LOG::header(const CONTEXT& ctx, bool with_process_id) {
    const SIM_VERSION& v = ctx.version;
    HOST_FACTS host = read_host_facts();
    // This line prints v.version with its tags, such as 6.1.38_Ubuntu, while the extension pack
    // line below uses dotted() and shows 6.1.38.
    line(std::string(v.at_least(4, 2) ? "VirtualBox VM " : "VirtualBox ") + v.version + " r" +
         v.revision + " linux.amd64 (Jan 15 2024 15:29:27) release log");
    line("Log opened " + iso_utc_micros(wall_seconds()));
    if (v.at_least(4, 3)) line("Build Type: release");
    line("OS Product: Linux");
    line("OS Release: " + host.os_release);
    line("OS Version: " + host.os_version);
    line("DMI Product Name: VirtualBox stand-in host");
    line("DMI Product Version: 1.0");
    if (v.at_least(6, 1)) line("Firmware type: BIOS");
    line(host_ram_line(ctx, host));
    line("Executable: " + own_executable());
    if (with_process_id) line("Process ID: " + std::to_string(::getpid()));
    line("Package type: LINUX_64BITS_GENERIC");
    line("Installed Extension Packs:");
    if (ctx.settings.no_extpack) {
        line("  None installed!");
    } else {
        std::string name = v.at_least(7, 1) ? "Oracle VirtualBox Extension Pack"
                                            : "Oracle VM VirtualBox Extension Pack";
        line("  " + name + " (Version: " + v.dotted() + " r" + v.revision +
             "; VRDE Module: VBoxVRDP" +
             (v.at_least(7, 0) ? "; Crypto Module: VBoxPuelCrypto)" : ")"));
    }
}

void VM_LOG::state_changed(MACHINE_STATE state) {
    line("Console: Machine state changed to '" + state_display_name(state) + "'");
}

void VM_LOG::vmm_step(const char* to) {
    // Written before vmm_state_ changes, since the line names the old state as well as the new
    // one.
    line("Changing the VM state from '" + vmm_state_ + "' to '" + to + "'" +
         (vmm_period_ ? "." : ""));
    vmm_state_ = to;
}

void VM_LOG::vmm_steps(std::initializer_list<const char*> states) {
    for (const char* state : states) vmm_step(state);
}

void VM_LOG::vmm_power_off() {
    // Makes a second call harmless: a machine that was saved has already terminated, and a later
    // power-off adds no VMM steps.
    if (vmm_state_ == "TERMINATED") return;
    vmm_steps({"POWERING_OFF", "OFF", "DESTROYING", "TERMINATED"});
}

// Cases that end in return have printed the console's line themselves; those that break leave it
// to the call at the end. A state repeated by the caller may add no VMM steps but still prints the
// console's line.
void VM_LOG::state_change(std::optional<MACHINE_STATE> from, MACHINE_STATE to) {
    using S = MACHINE_STATE;
    // The console's line comes first where the console starts the change,
    // last where it reports the VMM's.
    switch (to) {
        case S::STARTING:
            state_changed(to);
            vmm_steps({"CREATED", "POWERING_ON"});
            return;
        case S::RESTORING:
            state_changed(to);
            vmm_steps({"CREATED", "LOADING"});
            return;
        case S::RUNNING:
            // The order of these tests matters: a restored machine goes from LOADING to SUSPENDED
            // here, and the next test carries it on through RESUMING to RUNNING. A fresh start
            // comes from POWERING_ON and takes the last test alone.
            if (vmm_state_ == "LOADING") vmm_step("SUSPENDED");
            if (vmm_state_ == "SUSPENDED") vmm_steps({"RESUMING", "RUNNING"});
            if (vmm_state_ == "POWERING_ON") vmm_step("RUNNING");
            break;
        case S::PAUSED:
            // A machine restored into pause stops at SUSPENDED, so the RUNNING test below does not
            // apply to it.
            if (vmm_state_ == "LOADING") vmm_step("SUSPENDED");
            if (vmm_state_ == "RUNNING") vmm_steps({"SUSPENDING", "SUSPENDED"});
            break;
        case S::SAVING:
            state_changed(to);
            // A paused machine is already SUSPENDED and goes straight to SAVING.
            if (vmm_state_ == "RUNNING") vmm_steps({"SUSPENDING", "SUSPENDED"});
            vmm_step("SAVING");
            return;
        case S::SAVED:
            // If no SAVING change was reported, its lines are written first. The nested call goes
            // one level deep, because that case leaves the VMM in SAVING and makes no further
            // call.
            if (vmm_state_ != "SAVING") state_change(from, S::SAVING);
            vmm_step("SUSPENDED");
            vmm_power_off();
            break;
        case S::STOPPING:
            // The VMM steps wait for POWERED_OFF, which runs them through vmm_power_off().
            state_changed(to);
            return;
        case S::POWERED_OFF:
            // An empty from also differs from STOPPING, so the Stopping line is added then too; it
            // is left out only when the caller has reported that state.
            if (from != S::STOPPING) state_changed(S::STOPPING);
            vmm_power_off();
            break;
        case S::GURU_MEDITATION:
            line("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
            line("!!");
            line("!!         VCPU0: Guru Meditation 1155 (VINF_EM_TRIPLE_FAULT)");
            line("!!");
            // Moves the VMM to this state so that a later power-off starts its steps from
            // GURU_MEDITATION.
            vmm_step("GURU_MEDITATION");
            break;
        default:
            // Every other state (an abort, the snapshot and teleport steps,
            // the names a scenario plays) shows as the console's line alone.
            break;
    }
    state_changed(to);
}

}  // namespace vboxsim
