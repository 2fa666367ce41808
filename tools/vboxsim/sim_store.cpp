// The home lock, the registry and the machine look-up of one command.
#include "tools/vboxsim/sim_store.h"

#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_time.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

namespace {

// Gives a command its hold on a VirtualBox home and reports failures in VirtualBox's error form.
// open() has to come first: it takes the lock and fills the registry, which find_machine() then
// searches for the path of a machine's settings file. The registry and a machine's settings are
// written by separate calls, save_registry() and save(), so a command that changes both needs
// both. The bool methods print their own error before returning false.
int report_home_unusable(const CONTEXT& ctx) {
    return report_no_info_error(
        ctx, "Failed to create the VirtualBox object!", NS_ERROR_FAILURE,
        "Cannot use the VirtualBox home '" + ctx.home + "'",
        "Most likely, the VirtualBox COM server is not running or failed to start.");
}

int report_settings_unreadable(const CONTEXT& ctx, const std::string& path) {
    API_ERROR error;
    error.message = "Runtime error opening '" + path + "' for reading: -102 (File not found.).";
    error.code = NS_ERROR_FAILURE;
    error.component = "Machine";
    error.interface_name = "IMachine";
    error.context = "FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())";
    error.file = "VBoxManageInfo.cpp";
    error.line = 3139;
    return report_api_error(ctx, error);
}

}  // namespace

bool HOME_STORE::open() {
    // The lock comes first and || stops when it fails, so the registry is read only with the lock
    // held.
    if (!lock_.acquire(ctx_.home) || !load_registry(ctx_.home, registry)) {
        report_home_unusable(ctx_);
        return false;
    }
    return true;
}

bool HOME_STORE::save_registry() {
    // The vboxsim:: prefix is needed: the bare name would find this member, which takes no
    // arguments.
    if (vboxsim::save_registry(ctx_.home, registry)) return true;
    report_home_unusable(ctx_);
    return false;
}

bool HOME_STORE::save(const MACHINE_CONFIG& machine) {
    if (save_machine(machine)) return true;
    API_ERROR error;
    error.message =
        "Could not save the settings file '" + machine.settings_file + "' (VERR_ACCESS_DENIED)";
    error.code = VBOX_E_FILE_ERROR;
    error.component = "Machine";
    error.interface_name = "IMachine";
    error.context = "SaveSettings()";
    error.file = "VBoxManageModifyVM.cpp";
    error.line = 3240;
    report_api_error(ctx_, error);
    return false;
}

// status is left alone on success, so callers may read it only after a false return. source_file
// goes into the unknown-machine error; the unreadable-settings error carries a fixed file name
// instead.
bool HOME_STORE::find_machine(const std::string& name_or_uuid, MACHINE_CONFIG& machine, int& status,
                              const std::string& source_file) {
    REGISTERED_MACHINE* entry = registry.find_machine(name_or_uuid);
    if (entry == nullptr) {
        status = report_machine_not_found(ctx_, name_or_uuid, source_file);
        return false;
    }
    if (!load_machine(entry->settings_file, machine)) {
        status = report_settings_unreadable(ctx_, entry->settings_file);
        return false;
    }
    return true;
}

int report_machine_not_found(const CONTEXT& ctx, const std::string& name_or_uuid,
                             const std::string& source_file) {
    API_ERROR error;
    std::string uuid;
    // The condition runs before either branch, so uuid is filled by the time the first one uses
    // it. An upper-case UUID given in braces is printed in lower case with one pair of braces.
    error.message = parse_uuid(name_or_uuid, uuid)
                        ? "Could not find a registered machine with UUID {" + uuid + "}"
                        : "Could not find a registered machine named '" + name_or_uuid + "'";
    error.code = VBOX_E_OBJECT_NOT_FOUND;
    error.component = "VirtualBox";
    error.interface_name = "IVirtualBox";
    error.context = "FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())";
    error.file = source_file;
    error.line = 3139;
    return report_api_error(ctx, error);
}

void service_log(const CONTEXT& ctx, const std::string& text) {
    std::string path = join_path(ctx.home, "VBoxSVC.log");
    double now = wall_seconds();
    // Cuts the time of day out of the stamp: 2024-05-14T09:41:07.512000000 gives 09:41:07.512, and
    // the added zeros make it 09:41:07.512000.
    std::string stamp = iso_utc_millis(now, false).substr(11, 12) + "000";
    std::string block;
    // Checked before the write, so that a log not there yet gets its two opening lines in the same
    // block as the first text.
    if (!ganto_file_or_symlink_exists(path.c_str())) {
        block += stamp + " main     VirtualBox XPCOM Server " + ctx.version.version + " r" +
                 ctx.version.revision + " linux.amd64 release log\n";
        block += stamp + " main     Log opened " + iso_utc_micros(now) + "\n";
    }
    block += stamp + " main     " + text + "\n";
    if (!write_file(path, block, true)) {
        // The service log is informational; a home that cannot take it still works.
    }
}

}  // namespace vboxsim
