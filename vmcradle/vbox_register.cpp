// How the job's machine comes to exist in VirtualBox (found registered,
// registered from its settings file, or created after removing a stale
// machine that holds the disk), and its removal with its media at the end.
#include <cassert>
#include <cstdio>
#include <string>

#include "api/app_init_data.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/time_util.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_creation_mark.h"
#include "vmcradle/vbox_listing.h"

namespace {

// "<slot>/<name>" as a quoted command-line value.
std::string slot_path(const std::string& slot, const std::string& name) {
    return vbm_quote(slot + "/" + name);
}

// Closing the record of the slot's image `name` of medium type `kind`
// ("disk", "dvd", "floppy"), followed by `options`.
std::string closemedium(const char* kind, const std::string& slot, const std::string& name,
                        const std::string& options = "") {
    return std::string("closemedium ") + kind + " " + slot_path(slot, name) + " " + options;
}

bool contains(const std::string& text, const std::string& marker) {
    return text.find(marker) != std::string::npos;
}

// Closes the records of media that no machine uses, leaving the files.
void close_loose_media(VBOX_VM& vm, const std::string& slot) {
    (void)vm.vbm_popen(closemedium("disk", slot, vm.config().disk_image_name),
                       vbm_quiet("remove virtual disk"));
    if (vm.config().enable_floppyio) {
        (void)vm.vbm_popen(closemedium("floppy", slot, vm.config().floppy_image_name),
                           vbm_quiet("remove virtual floppy disk"));
    }
    if (vm.config().enable_isocontextualization) {
        (void)vm.vbm_popen(closemedium("dvd", slot, vm.config().iso_image_name),
                           retried(vbm_quiet("remove virtual ISO 9660 disk")));
        if (vm.config().enable_cache_disk) {
            (void)vm.vbm_popen(closemedium("disk", slot, vm.config().cache_disk_name),
                               retried(vbm_quiet("remove virtual cache disk")));
        }
    }
}

// Closes the media the machine had attached; with `remove_media` VirtualBox
// deletes the image files as well.
void close_attached_media(VBOX_VM& vm, const std::string& slot, bool remove_media) {
    const std::string delete_option = remove_media ? "--delete " : "";
    if (vm.config().enable_isocontextualization) {
        vmcradle_log("Removing virtual ISO 9660 disk from VirtualBox.\n");
        (void)vm.vbm_popen(closemedium("dvd", slot, vm.config().iso_image_name, delete_option),
                           vbm_quiet("remove virtual ISO 9660 disk"));
        if (vm.config().enable_cache_disk) {
            vmcradle_log("Removing virtual cache disk from VirtualBox.\n");
            (void)vm.vbm_popen(
                closemedium("disk", slot, vm.config().cache_disk_name, delete_option),
                vbm_quiet("remove virtual cache disk"));
        }
    } else {
        vmcradle_log("Removing virtual disk drive from VirtualBox.\n");
        (void)vm.vbm_popen(closemedium("disk", slot, vm.config().disk_image_name, delete_option),
                           vbm_quiet("remove virtual disk"));
    }
    if (vm.config().enable_floppyio) {
        vmcradle_log("Removing virtual floppy disk from VirtualBox.\n");
        (void)vm.vbm_popen(
            closemedium("floppy", slot, vm.config().floppy_image_name, delete_option),
            vbm_quiet("remove virtual floppy disk"));
    }
}

bool left_half_created(VBOX_VM& vm) {
    std::string slot;
    vm.get_slot_directory(slot);
    return creation_unfinished(slot, vm.config().job_vm_name);
}

// A wrapper died while creating the machine: it lacks some of its disks,
// devices or shared folder and never ran, so it is removed (its disk files
// kept) and made again rather than started as it is.
int recreate_half_created_vm(VBOX_VM& vm) {
    vmcradle_log("VM creation was interrupted; creating it again.\n");
    (void)vm.deregister_vm(vm.config().job_vm_name, false);
    std::string slot;
    vm.get_slot_directory(slot);
    // Unregistering keeps the settings file, which would refuse the new
    // machine of the same name; a half-made machine's settings are worthless.
    const std::string settings =
        slot + "/" + vm.config().job_vm_name + "/" + vm.config().job_vm_name + ".vbox";
    (void)ganto_delete_file(settings.c_str());
    clear_creation_mark(slot, vm.config().job_vm_name);
    return vm.create_vm();
}

}  // namespace

int VBOX_VM::run(bool restore_from_snapshot) {
    // Named first: whatever follows, the entry point's clean-up after a
    // failure included, addresses the job's machine (a stale machine is
    // addressed by its own identifier).
    name_job_machine();
    int retval = is_registered();
    if (retval == ERR_TIMEOUT) return RUN_NEEDS_ENVIRONMENT_CLEANUP;
    // Any answer but "not found" counts as registered: a machine that is not
    // usable after all shows itself when it is started.
    if (retval == ERR_NOT_FOUND) {
        if (is_vm_machine_configuration_available()) {
            retval = register_vm();
        } else {
            if (is_hdd_registered()) {
                retval = deregister_stale_vm();
                if (retval) return retval;
            }
            retval = create_vm();
        }
        if (retval) return retval;
    } else if (retval == 0 && left_half_created(*this)) {
        retval = recreate_half_created_vm(*this);
        if (retval) return retval;
    }
    if (config().register_only) return RUN_REGISTER_ONLY;

    // A machine left running, or stuck, by an earlier run must be powered off
    // before it can be started again.
    poll(false);
    if (held() && poweroff()) return RUN_ALREADY_RUNNING;

    if (restore_from_snapshot) {
        retval = restore_snapshot();
        if (retval) return retval;
    }
    return start();
}

int VBOX_VM::is_registered() {
    std::string command = "showvminfo " + vbm_quote(config().job_vm_name) + " --machinereadable ";
    std::string output;
    // The runner puts the program name in front of `command`; the log shows
    // the command as run.
    int retval = vbm_popen(command, output, vbm_quiet("registration detection"));
    if (retval == ERR_TIMEOUT) return ERR_TIMEOUT;
    if (contains(output, "VBOX_E_OBJECT_NOT_FOUND")) return ERR_NOT_FOUND;
    if (retval == 0 && contains(output, "name=\"" + config().job_vm_name + "\"")) return 0;
    // A machine whose settings file is gone (left by another slot that was
    // removed) can be neither started nor cleaned up through its name; the
    // job's own machine is made afresh beside it, and nothing of this slot
    // is removed on its account.
    if (retval == 0 && contains(output, "name=\"<inaccessible>\"")) {
        vmcradle_log(
            "The registered machine %s is inaccessible (its settings file is gone); "
            "creating the job's machine afresh.\n",
            config().job_vm_name.c_str());
        return ERR_NOT_FOUND;
    }

    vmcradle_log("Error in registration for VM: %d\nArguments:\n%s\nOutput:\n%s\n", retval,
                 command.c_str(), output.c_str());
    return retval;
}

bool VBOX_VM::is_vm_machine_configuration_available() {
    std::string slot;
    get_slot_directory(slot);
    std::string settings_file =
        slot + "/" + config().job_vm_name + "/" + config().job_vm_name + ".vbox";
    return ganto_file_exists(settings_file.c_str());
}

bool VBOX_VM::is_hdd_registered() {
    std::string slot;
    get_slot_directory(slot);
    std::string output;
    std::string command = "showhdinfo " + slot_path(slot, config().disk_image_name) + " ";
    int retval = vbm_popen(command, output, vbm_quiet("hdd registration"));
    return retval == 0 && !contains(output, "VBOX_E_FILE_ERROR") &&
           !contains(output, "VBOX_E_OBJECT_NOT_FOUND") &&
           !contains(output, "does not match the value");
}

int VBOX_VM::register_vm() {
    APP_INIT_DATA init_data;
    (void)ganto_get_init_data_p(&init_data);
    std::string slot;
    get_slot_directory(slot);

    name_job_machine();
    vmcradle_log("Register VM. (%s, slot#%d) \n", vm_name_.c_str(), init_data.slot);
    std::string command =
        "registervm " + vbm_quote(slot + "/" + vm_name_ + "/" + vm_name_ + ".vbox") + " ";
    return vbm_popen(command, vbm_change("register"));
}

int VBOX_VM::deregister_stale_vm() {
    std::string slot;
    get_slot_directory(slot);
    std::string output;
    std::string command = "showhdinfo " + slot_path(slot, config().disk_image_name) + " ";
    int retval = vbm_popen(command, output, vbm_change("get HDD info"));
    if (retval) return retval;

    // The first "(UUID: " of the disk information names the machine that
    // uses the disk.
    std::string stale_machine;
    if (find_listed_uuid(output, stale_machine)) {
        (void)deregister_vm(stale_machine, false);
    } else {
        close_loose_media(*this, slot);
    }
    return 0;
}

// Snapshots and controllers go first so that "--delete" finds no image
// still attached and removes only the machine's own folder. When media are
// to be kept and the disk controller could not be removed (a stale machine
// whose controller is named otherwise), "--delete" would take the job's
// disk images still attached to it, so the machine is unregistered without
// it. (A floppy image is made anew with every machine.)
int VBOX_VM::deregister_vm(bool remove_media) {
    assert(!vm_name_.empty());
    return deregister_vm(vm_name_, remove_media);
}

int VBOX_VM::deregister_vm(const std::string& machine, bool remove_media) {
    std::string slot;
    get_slot_directory(slot);
    vmcradle_log("Deregistering VM.\n");

    (void)cleanup_snapshots(machine, true);

    if (is_virtualbox_version_newer(4, 2, 0)) {
        vmcradle_log("Removing network bandwidth throttle group from VM.\n");
        // VirtualBox refuses to remove a group that a network card still
        // uses ("in use"), so the card leaves it first.
        (void)vbm_popen("modifyvm " + vbm_quote(machine) + " --nicbandwidthgroup1 none ",
                        vbm_quiet("network throttle group (detach)"));
        (void)vbm_popen(
            "bandwidthctl " + vbm_quote(machine) + " remove " + vbm_quote(machine + "_net") + " ",
            vbm_quiet("network throttle group (remove)"));
    }

    vmcradle_log("Removing storage controller(s) from VM.\n");
    bool disks_detached =
        vbm_popen("storagectl " + vbm_quote(machine) + " --name \"Hard Disk Controller\" --remove ",
                  vbm_quiet("deregister storage controller (fixed disk)")) == 0;
    if (config().enable_floppyio) {
        (void)vbm_popen(
            "storagectl " + vbm_quote(machine) + " --name \"Floppy Controller\" --remove ",
            vbm_quiet("deregister storage controller (floppy disk)"));
    }

    vmcradle_log("Removing VM from VirtualBox.\n");
    bool delete_files = remove_media || disks_detached;
    (void)vbm_popen("unregistervm " + vbm_quote(machine) + (delete_files ? " --delete " : " "),
                    vbm_quiet("delete VM"));

    close_attached_media(*this, slot, remove_media);
    return 0;
}

void VBOX_VM::cleanup() {
    (void)poweroff();
    (void)deregister_vm(true);
    ganto_sleep(5);
}
