// Creation of the job's virtual machine from nothing: the fixed sequence of
// VBoxManage commands, the hardware-acceleration decision, disks, floppy
// channel, port forwarding, remote desktop and the shared directory.
#include <cassert>
#include <cstdio>
#include <string>
#include <vector>

#include "api/app_init_data.h"
#include "lib/error_numbers.h"
#include "lib/network.h"
#include "vmcradle/floppyio.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_creation_mark.h"

namespace {

// The disk controller the machine gets: the job description's, or SATA
// (AHCI) for ISO contextualisation in place of the default PIIX4.
struct DISK_CONTROLLER {
    std::string type;
    std::string model;
};

DISK_CONTROLLER effective_disk_controller(const VBOX_JOB_CONFIG& config) {
    if (config.enable_isocontextualization && config.vm_disk_controller_model == "PIIX4") {
        vmcradle_log("Updating drive controller type and model for desired configuration.\n");
        return DISK_CONTROLLER{"sata", "AHCI"};
    }
    return DISK_CONTROLLER{config.vm_disk_controller_type, config.vm_disk_controller_model};
}

std::string modifyvm(const VBOX_VM& vm, const std::string& options) {
    return "modifyvm " + vbm_quote(vm.vm_name()) + " " + options + " ";
}

// The registered machine with CPUs, memory, chipset, boot order and a NAT
// card whose cable stays unplugged until network is wanted.
int define_machine(VBOX_VM& vm, const std::string& slot) {
    std::string create = "createvm --name " + vbm_quote(vm.vm_name()) + " --basefolder " +
                         vbm_quote(slot) + " --ostype " + vbm_quote(vm.config().os_name) +
                         " --register";
    int retval = vm.vbm_popen(create, vbm_change("create"));
    if (retval) return retval;
    // Until creation ends, a wrapper killed now leaves a machine lacking part
    // of its configuration; the next run must know to make it again.
    mark_creation_unfinished(slot, vm.vm_name());

    (void)vm.vbm_popen(modifyvm(vm, "--description " + vbm_quote(vm.config().vm_description)),
                       vbm_quiet("modifydescription"));

    vmcradle_log("Setting CPU Count for VM. (%s)\n", vm.config().cpu_count.c_str());
    retval = vm.vbm_popen(modifyvm(vm, "--cpus " + vbm_word(vm.config().cpu_count)),
                          vbm_change("modifycpu"));
    if (retval) return retval;

    vmcradle_log("Setting Memory Size for VM. (%sMB)\n", vm.config().memory_size_mb.c_str());
    retval = vm.vbm_popen(modifyvm(vm, "--memory " + vbm_word(vm.config().memory_size_mb)),
                          vbm_change("modifymem"));
    if (retval) return retval;

    vmcradle_log("Setting Chipset Options for VM.\n");
    retval = vm.vbm_popen(modifyvm(vm, "--acpi on --ioapic on"), vbm_change("modifychipset"));
    if (retval) return retval;

    vmcradle_log("Setting Boot Options for VM.\n");
    retval = vm.vbm_popen(modifyvm(vm, "--boot1 disk --boot2 dvd --boot3 none --boot4 none"),
                          vbm_change("modifyboot"));
    if (retval) return retval;

    vmcradle_log("Setting Network Configuration for VM.\n");
    return vm.vbm_popen(modifyvm(vm, "--nic1 nat --natdnsproxy1 on --cableconnected1 off"),
                        vbm_change("modifynetwork"));
}

// Nothing of the host is coupled to the guest; failures here do not matter.
void disable_host_devices(VBOX_VM& vm) {
    static const struct {
        const char* device;
        const char* options;
        const char* label;
    } HOST_DEVICES[] = {
        {"USB", "--usb off", "modifyusb"},
        {"COM Port", "--uart1 off --uart2 off", "modifycom"},
        {"LPT Port", "--lpt1 off --lpt2 off", "modifylpt"},
        {"Audio", "--audio none", "modifyaudio"},
        {"Clipboard", "--clipboard disabled", "modifyclipboard"},
        {"Drag and Drop", "--draganddrop disabled", "modifydragdrop"},
    };
    for (const auto& host_device : HOST_DEVICES) {
        vmcradle_log("Disabling %s Support for VM.\n", host_device.device);
        (void)vm.vbm_popen(modifyvm(vm, host_device.options), vbm_quiet(host_device.label));
    }
}

// Whether hardware acceleration must be switched off on this host; every
// check that says so logs its reason.
bool acceleration_must_be_off(const VBOX_VM& vm, APP_INIT_DATA& init_data) {
    std::string features = init_data.host_info.p_features;
    bool switch_off = false;
    if (features.find("vmx") == std::string::npos && features.find("svm") == std::string::npos) {
        vmcradle_log(
            "Hardware acceleration CPU extensions not detected. Disabling VirtualBox "
            "hardware acceleration support.\n");
        switch_off = true;
    }
    if (features.find("hypervisor") != std::string::npos) {
        vmcradle_log(
            "Running under Hypervisor. Disabling VirtualBox hardware acceleration "
            "support.\n");
        switch_off = true;
    }
    if (is_ganto_client_version_newer(init_data, 7, 2, 16)) {
        if (init_data.vm_extensions_disabled) {
            vmcradle_log(
                "Hardware acceleration failed with previous execution. Disabling "
                "VirtualBox hardware acceleration support.\n");
            switch_off = true;
        }
    } else if (vm.config().cpu_count == "1") {
        vmcradle_log(
            "Legacy fallback configuration detected. Disabling VirtualBox hardware "
            "acceleration support.\n");
        vmcradle_log(
            "NOTE: Upgrading to GANTO 7.2.16 or better may re-enable hardware "
            "acceleration.\n");
        switch_off = true;
    }
    return switch_off;
}

// Switches acceleration off when it must be, or gives RUN_ACCELERATION_UNAVAILABLE when a 64-bit
// guest would need the acceleration that cannot be used.
int apply_acceleration_decision(VBOX_VM& vm, APP_INIT_DATA& init_data) {
    if (!acceleration_must_be_off(vm, init_data)) return 0;
    if (vm.config().os_name.find("_64") != std::string::npos) {
        vmcradle_log(
            "ERROR: Invalid configuration.  VM type requires acceleration but the "
            "current configuration cannot support it.\n");
        return RUN_ACCELERATION_UNAVAILABLE;
    }
    vmcradle_log("Disabling hardware acceleration support for virtualization.\n");
    return vm.vbm_popen(modifyvm(vm, "--hwvirtex off"), vbm_change("VT-x/AMD-V support"));
}

// The disk controller (three ports for SATA) and the floppy controller.
int add_controllers(VBOX_VM& vm, const DISK_CONTROLLER& controller) {
    vmcradle_log("Adding storage controller to VM.\n");
    std::string command = "storagectl " + vbm_quote(vm.vm_name()) +
                          " --name \"Hard Disk Controller\" --add " + vbm_quote(controller.type) +
                          " --controller " + vbm_quote(controller.model) + " --hostiocache off ";
    if (controller.type == "sata" || controller.type == "SATA") {
        command += vm.is_virtualbox_version_newer(4, 3, 0) ? "--portcount 3" : "--sataportcount 3";
    }
    int retval = vm.vbm_popen(command, vbm_change("add storage controller (fixed disk)"));
    if (retval || !vm.config().enable_floppyio) return retval;

    return vm.vbm_popen(
        "storagectl " + vbm_quote(vm.vm_name()) + " --name \"Floppy Controller\" --add floppy ",
        vbm_change("add storage controller (floppy)"));
}

std::string attach_to_disk_controller(const VBOX_VM& vm, const char* port_and_type,
                                      const std::string& medium) {
    return "storageattach " + vbm_quote(vm.vm_name()) + " --storagectl \"Hard Disk Controller\" " +
           port_and_type + " --medium " + vbm_quote(medium) + " ";
}

// With ISO contextualisation: the ISO image on port 0, the cache disk on
// port 1, the guest additions on port 2.
int attach_iso_media(VBOX_VM& vm, const std::string& slot) {
    vmcradle_log("Adding virtual ISO 9660 disk drive to VM. (%s)\n",
                 vm.config().iso_image_name.c_str());
    int retval = vm.vbm_popen(attach_to_disk_controller(vm, "--port 0 --device 0 --type dvddrive",
                                                        slot + "/" + vm.config().iso_image_name),
                              vbm_change("storage attach (ISO 9660 image)"));
    if (retval) return retval;

    vmcradle_log("Adding VirtualBox Guest Additions to VM.\n");
    retval = vm.vbm_popen(attach_to_disk_controller(vm, "--port 2 --device 0 --type dvddrive",
                                                    vm.guest_additions_iso()),
                          vbm_change("storage attach (guest additions image)"));
    if (retval || !vm.config().enable_cache_disk) return retval;

    vmcradle_log("Adding virtual cache disk drive to VM. (%s)\n",
                 vm.config().cache_disk_name.c_str());
    return vm.vbm_popen(
        attach_to_disk_controller(vm, "--port 1 --device 0 --type hdd --setuuid \"\"",
                                  slot + "/" + vm.config().cache_disk_name),
        vbm_change("storage attach (cached disk)"));
}

// The job's media. Hard disks get a new identity when attached.
int attach_media(VBOX_VM& vm, const std::string& slot) {
    if (vm.config().enable_isocontextualization) return attach_iso_media(vm, slot);
    vmcradle_log("Adding virtual disk drive to VM. (%s)\n", vm.config().disk_image_name.c_str());
    return vm.vbm_popen(
        attach_to_disk_controller(vm, "--port 0 --device 0 --type hdd --setuuid \"\"",
                                  slot + "/" + vm.config().disk_image_name),
        vbm_change("storage attach (fixed disk)"));
}

// The group the network throttle later changes, without a limit.
// A group limits nothing until an adapter is assigned to it, so the NAT
// card joins it at once.
int add_bandwidth_group(VBOX_VM& vm) {
    if (!vm.is_virtualbox_version_newer(4, 2, 0)) return 0;
    vmcradle_log("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)\n");
    std::string group = vbm_quote(vm.vm_name() + "_net");
    int retval = vm.vbm_popen("bandwidthctl " + vbm_quote(vm.vm_name()) + " add " + group +
                                  " --type network --limit 1024G ",
                              vbm_change("network throttle group (add)"));
    if (retval) return retval;
    return vm.vbm_popen(modifyvm(vm, "--nicbandwidthgroup1 " + group),
                        vbm_change("network throttle group (assign)"));
}

// Creates the floppy image through the channel object, which the
// machine keeps in `channel`, then attaches it.
int add_floppy_channel(VBOX_VM& vm, const std::string& slot,
                       std::unique_ptr<FloppyIO, FLOPPY_CHANNEL_DELETER>& channel) {
    if (!vm.config().enable_floppyio) return 0;
    channel.reset(new FloppyIO(vm.config().floppy_image_name.c_str()));
    if (!channel->ready()) {
        vmcradle_log("Creating virtual floppy image failed.\n");
        vmcradle_log("Error Code '%d' Error Message '%s'\n", channel->error_code,
                     channel->error_text.c_str());
        return ERR_FWRITE;
    }
    vmcradle_log("Adding virtual floppy disk drive to VM.\n");
    return vm.vbm_popen("storageattach " + vbm_quote(vm.vm_name()) +
                            " --storagectl \"Floppy Controller\" --port 0 --device 0 --medium " +
                            vbm_quote(slot + "/" + vm.config().floppy_image_name) + " ",
                        vbm_change("storage attach (floppy disk)"));
}

// The NAT rule text: no rule name, the host address (empty for a rule that
// listens on every host address), host port, no guest address, guest port.
std::string nat_rule_text(const PORT_FORWARD& rule) {
    char text[64];
    const int length = snprintf(text, sizeof(text), ",tcp,%s,%d,,%d",
                                rule.is_remote ? "" : "127.0.0.1", rule.host_port, rule.guest_port);
    // An address and two numbers of any value fit.
    assert(length > 0 && static_cast<std::size_t>(length) < sizeof(text));
    (void)length;
    return text;
}

// Connects the cable and installs every forwarding rule, the job's
// own guest port last (on a free host port, kept in `ports`, when none was
// saved).
int add_network(VBOX_VM& vm, VM_PORTS& ports) {
    if (!vm.config().enable_network) return 0;
    (void)vm.set_network_access(true);

    std::vector<PORT_FORWARD> rules = vm.config().port_forwards;
    if (vm.config().pf_guest_port) {
        if (ports.pf_host_port == 0) {
            int port = 0;
            int retval = ganto_get_port(false, port);
            if (retval) return retval;
            ports.pf_host_port = port;
        }
        PORT_FORWARD rule;
        rule.host_port = ports.pf_host_port;
        rule.guest_port = vm.config().pf_guest_port;
        rule.is_remote = false;
        rules.push_back(rule);
    }

    for (const PORT_FORWARD& rule : rules) {
        vmcradle_log("forwarding host port %d to guest port %d\n", rule.host_port, rule.guest_port);
        int retval = vm.vbm_popen(modifyvm(vm, "--natpf1 " + vbm_quote(nat_rule_text(rule))),
                                  vbm_change("add updated port forwarding rule"));
        if (retval) return retval;
    }
    return 0;
}

// The remote-desktop server asks for no authentication, so it listens on the
// loop-back address only, where the published address points anyway. The
// port it gets is kept in `ports`.
int add_remote_desktop(VBOX_VM& vm, VM_PORTS& ports) {
    if (!vm.config().enable_remotedesktop) return 0;
    vmcradle_log("Enabling remote desktop for VM.\n");
    if (!vm.is_extpack_installed()) {
        vmcradle_log("Required extension pack not installed, remote desktop not enabled.\n");
        return 0;
    }
    int port = 0;
    int retval = ganto_get_port(false, port);
    if (retval) return retval;
    ports.remote_desktop_port = port;
    return vm.vbm_popen(modifyvm(vm,
                                 "--vrde on --vrdeextpack default --vrdeauthlibrary default "
                                 "--vrdeauthtype null --vrdeport " +
                                     std::to_string(port) + " --vrdeaddress 127.0.0.1"),
                        vbm_change("remote desktop"));
}

// The slot's "shared" directory as the guest's share "shared".
int add_shared_directory(VBOX_VM& vm, const std::string& slot) {
    if (!vm.config().enable_shared_directory) return 0;
    vmcradle_log("Enabling shared directory for VM.\n");
    return vm.vbm_popen("sharedfolder add " + vbm_quote(vm.vm_name()) +
                            " --name \"shared\" --hostpath " + vbm_quote(slot + "/shared"),
                        vbm_change("enable shared dir"));
}

// Controllers, media and devices, in order, up to the first failure; the
// floppy channel made goes into `channel`, the host ports chosen into
// `ports`.
int add_devices(VBOX_VM& vm, const std::string& slot, const DISK_CONTROLLER& controller,
                std::unique_ptr<FloppyIO, FLOPPY_CHANNEL_DELETER>& channel, VM_PORTS& ports) {
    int retval = add_controllers(vm, controller);
    if (retval == 0) retval = attach_media(vm, slot);
    if (retval == 0) retval = add_bandwidth_group(vm);
    if (retval == 0) retval = add_floppy_channel(vm, slot, channel);
    if (retval == 0) retval = add_network(vm, ports);
    if (retval == 0) retval = add_remote_desktop(vm, ports);
    if (retval == 0) retval = add_shared_directory(vm, slot);
    return retval;
}

}  // namespace

bool is_ganto_client_version_newer(APP_INIT_DATA& aid, int major, int minor, int release) {
    if (aid.major_version != major) return aid.major_version > major;
    if (aid.minor_version != minor) return aid.minor_version > minor;
    return aid.release > release;
}

// Nothing made before a failure is undone here; the caller decides what
// happens to a half-built machine.
int VBOX_VM::create_vm() {
    APP_INIT_DATA init_data;
    ganto_get_init_data_p(&init_data);
    std::string slot;
    get_slot_directory(slot);

    name_job_machine();
    vmcradle_log("Create VM. (%s, slot#%d) \n", vm_name_.c_str(), init_data.slot);

    const DISK_CONTROLLER controller = effective_disk_controller(config());

    int retval = define_machine(*this, slot);
    if (retval == 0) {
        disable_host_devices(*this);
        retval = apply_acceleration_decision(*this, init_data);
    }
    if (retval == 0) retval = add_devices(*this, slot, controller, floppy_channel_, ports_);
    // A failure is the caller's to handle; only a wrapper that died here
    // leaves the mark behind.
    clear_creation_mark(slot, vm_name_);
    return retval;
}
