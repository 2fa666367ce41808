// VirtualBox's logs in the slot: copies of the machine and service logs, the
// echo of guest log lines, the failure dump, the failure markers, and text
// through the floppy channel.
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "vmcradle/floppyio.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_log_copy.h"

namespace {

bool contains_any(const std::string& text, std::initializer_list<const char*> markers) {
    for (const char* marker : markers) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

// How much of a log's end is read, and from what length on it is cut back
// to start at a line boundary.
constexpr std::size_t LOG_TAIL_BYTES = 8192;
constexpr std::size_t LOG_TAIL_CUT = 8000;

void start_at_line(std::string& tail) {
    if (tail.size() < LOG_TAIL_CUT) return;
    std::string::size_type line_feed = tail.find('\n');
    if (line_feed != std::string::npos) tail.erase(0, line_feed + 1);
}

// The last 8 KiB of a log starting at a line boundary, or the whole file.
void read_log(const std::string& path, std::string& log, bool last_part_only) {
    if (!last_part_only) {
        (void)read_file_string(path.c_str(), log, 0, false);
        return;
    }
    (void)read_file_string(path.c_str(), log, LOG_TAIL_BYTES, true);
    start_at_line(log);
}

std::string slot_file(VBOX_VM& vm, const char* name) {
    std::string slot;
    vm.get_slot_directory(slot);
    return slot + "/" + name;
}

// Reads a log copy in the slot: 0, or ERR_NOT_FOUND with a warning when there is none.
int read_log_copy(const std::string& copy, std::string& log, bool last_part_only,
                  const char* not_found_warning) {
    if (!ganto_file_exists(copy.c_str())) {
        vmcradle_log("%s", not_found_warning);
        return ERR_NOT_FOUND;
    }
    read_log(copy, log, last_part_only);
    return 0;
}

}  // namespace

// Every poll comes here: the copy is the slot's (the current directory's)
// VBox.log by a path of its own, and its tail comes from the copy held open.
int VBOX_VM::get_vm_log(std::string& log, bool last_part_only) {
    const std::string source = config().job_vm_name + "/Logs/VBox.log";
    const std::string copy = "VBox.log";
    if (update_log_copy(source, copy, vm_log_copy_) == ERR_NOT_FOUND) {
        vmcradle_log("WARNING: Stale VirtualBox VM Log used.\n");
    }
    if (last_part_only && read_copy_tail(vm_log_copy_, LOG_TAIL_BYTES, log)) {
        start_at_line(log);
        return 0;
    }
    return read_log_copy(copy, log, last_part_only,
                         "WARNING: Stale VirtualBox VM Log Not Found.\n");
}

void VBOX_VM::refresh_vm_log() { (void)get_vm_log(vm_log_, true); }

int VBOX_VM::get_system_log(std::string& log, bool last_part_only) {
    std::string source = environment_.home_dir + "/VBoxSVC.log";
    std::string copy = slot_file(*this, "VBoxSVC.log");
    if (ganto_file_exists(source.c_str())) {
        (void)ganto_copy(source.c_str(), copy.c_str());
    } else {
        vmcradle_log("WARNING: Stale VirtualBox System Log used.\n");
    }
    return read_log_copy(copy, log, last_part_only,
                         "WARNING: Stale VirtualBox System Log Not Found.\n");
}

int VBOX_VM::get_trace_log(std::string& log, bool last_part_only) {
    std::string path = slot_file(*this, "vbox_trace.txt");
    if (!ganto_file_exists(path.c_str())) return ERR_NOT_FOUND;
    read_log(path, log, last_part_only);
    return 0;
}

// Echoes the guest lines of the current machine run.
void VBOX_VM::dump_vmguestlog_entries() { guest_echo_.echo(vm_log_copy_, run_.vm_pid != 0); }

void VBOX_VM::dump_hypervisor_logs(bool with_logs) {
    std::string system_log, vm_execution_log, trace_log;
    (void)get_system_log(system_log, true);
    (void)get_vm_log(vm_execution_log, true);
    (void)get_trace_log(trace_log, true);
    int status = 0;
    if (run_.vm_pid > 0) (void)waitpid(run_.vm_pid, &status, WNOHANG);
    if (with_logs) {
        fprintf(stderr,
                "\n    Hypervisor System Log:\n\n%s\n    VM Execution Log:\n\n%s\n"
                "    VM Trace Log:\n\n%s",
                system_log.c_str(), vm_execution_log.c_str(), trace_log.c_str());
    }
    if (status) fprintf(stderr, "\n    VM Exit Code: %d (0x%x)\n\n", status, status);
}

int VBOX_VM::get_vm_exit_code(unsigned long& exit_code) {
    int status = 0;
    if (run_.vm_pid > 0) (void)waitpid(run_.vm_pid, &status, WNOHANG);
    // The status of a process the wrapper killed is the wrapper's own doing.
    if (run_.vm_process_killed) status = 0;
    exit_code = static_cast<unsigned long>(status);
    return 0;
}

void VBOX_VM::dump_hypervisor_status_reports() {}

bool VBOX_VM::is_logged_failure_vm_extensions_disabled() {
    return contains_any(vm_log_, {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED",
                                  "VERR_VMX_MSR_VMXON_DISABLED", "VERR_VMX_MSR_SMX_VMXON_DISABLED",
                                  "VERR_VMX_MSR_ALL_VMX_DISABLED"});
}

bool VBOX_VM::is_logged_failure_vm_extensions_in_use() {
    return contains_any(vm_log_, {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_SVM_IN_USE"});
}

bool VBOX_VM::is_logged_failure_vm_extensions_not_supported() {
    return contains_any(vm_log_, {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM"});
}

bool VBOX_VM::is_logged_failure_host_out_of_memory() {
    // VERR_NO_LOW_MEMORY: no memory below 4 GiB for the moment.
    return contains_any(vm_log_, {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY", "VERR_NO_LOW_MEMORY"});
}

bool VBOX_VM::is_logged_failure_guest_job_out_of_memory() {
    return contains_any(vm_log_, {"EXIT_OUT_OF_MEMORY"});
}

bool VBOX_VM::is_virtualbox_error_recoverable(int retval) {
    return retval == VBOX_E_INVALID_OBJECT_STATE;
}

int VBOX_VM::write_floppy(std::string& text) {
    if (!config().enable_floppyio || !floppy_channel_) return 1;
    (void)floppy_channel_->send(text);
    return 0;
}

int VBOX_VM::read_floppy(std::string& text) {
    if (!config().enable_floppyio || !floppy_channel_) return 1;
    (void)floppy_channel_->receive(&text);
    return 0;
}
