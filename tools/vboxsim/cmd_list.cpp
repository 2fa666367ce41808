// "--version" and "list": the version line, system properties, host
// information, extension packs, and the registered machines and media.
#include <cstdio>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_host.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

// Answers "list" and "--version" by building the reply as one string and printing it at the end.
// cmd_list picks a single lister from the first word that is not a flag. The simulated version
// decides which lines appear, and settings can blank or drop some of them. Only the machine and
// media lists open the store, and they print nothing if that fails. Columns come from filling
// labels with spaces; a label longer than its column is kept whole, with no gap after it.
std::string padded(const std::string& label, size_t width) {
    std::string text = label;
    while (text.size() < width) text += ' ';
    return text;
}

std::string property(const std::string& label, const std::string& value) {
    return padded(label, 33) + value + "\n";
}

// The guest-additions image lies in the home, where 7.0 looks for
// VBoxGuestAdditions_<version>.iso; it is created on first use.
std::string guest_additions_path(const CONTEXT& ctx) {
    std::string path = join_path(ctx.home, "VBoxGuestAdditions_" + ctx.version.dotted() + ".iso");
    if (!is_file_follow_symlinks(path.c_str()) &&
        !(make_directories(ctx.home) &&
          write_file(path, "VirtualBox stand-in guest additions image\n", false))) {
        return std::string();
    }
    return path;
}

std::string extpack_name(const CONTEXT& ctx) {
    return ctx.version.at_least(7, 1) ? "Oracle VirtualBox Extension Pack"
                                      : "Oracle VM VirtualBox Extension Pack";
}

std::string limits_block(const CONTEXT& ctx) {
    std::string api = std::to_string(ctx.version.major) + "_" + std::to_string(ctx.version.minor);
    std::string t = property("API version:", api);
    t += property("Minimum guest RAM size:", "4 Megabytes");
    t += property("Maximum guest RAM size:", "2097152 Megabytes");
    t += property("Minimum video RAM size:", "0 Megabytes");
    t += property("Maximum video RAM size:", "256 Megabytes");
    t += property("Maximum guest monitor count:", "64");
    t += property("Minimum guest CPU count:", "1");
    t += property("Maximum guest CPU count:", "32");
    t += property("Virtual disk limit (info):", "2199022206976 Bytes");
    t += property("Maximum Serial Port count:", "4");
    t += property("Maximum Parallel Port count:", "2");
    t += property("Maximum Boot Position:", "4");
    t += "Maximum PIIX3 Network Adapter count:   8\n";
    t += "Maximum ICH9 Network Adapter count:   36\n";
    t += property("Maximum PIIX3 IDE Controllers:", "1");
    t += property("Maximum IDE Port count:", "2");
    t += property("Maximum Devices per IDE Port:", "2");
    t += property("Maximum PIIX3 SATA Controllers:", "1");
    t += property("Maximum SATA Port count:", "30");
    t += property("Maximum Devices per SATA Port:", "1");
    t += "Maximum PIIX3 Floppy Controllers:1\n";
    t += property("Maximum Floppy Port count:", "1");
    t += property("Maximum Devices per Floppy Port:", "2");
    return t;
}

int list_systemproperties(CONTEXT& ctx) {
    const SIM_VERSION& v = ctx.version;
    std::string home_dir = parent_directory(ctx.home);
    bool pack = !ctx.settings.no_extpack;
    std::string t = limits_block(ctx);
    t += property("Default machine folder:", join_path(home_dir, "VirtualBox VMs"));
    if (v.at_least(5, 0)) t += property("Raw-mode Supported:", "no");
    if (v.at_least(4, 3)) t += property("Exclusive HW virtualization use:", "on");
    t += property("Default hard disk format:", "VDI");
    t += property("VRDE auth library:", "VBoxAuth");
    t += property("Webservice auth. library:", "VBoxAuth");
    t += property("Remote desktop ExtPack:", pack ? extpack_name(ctx) : "");
    if (v.at_least(7, 0)) t += property("VM encryption ExtPack:", pack ? extpack_name(ctx) : "");
    t += property("Log history count:", "3");
    if (v.at_least(4, 3)) t += property("Default frontend:", "");
    if (v.at_least(5, 0)) t += property("Default audio driver:", "PulseAudio");
    if (v.at_least(4, 2)) {
        t += property("Autostart database path:", "");
        t += property("Default Guest Additions ISO:",
                      ctx.settings.no_guest_additions ? "" : guest_additions_path(ctx));
    }
    if (v.at_least(5, 0)) t += property("Logging Level:", "");
    if (v.at_least(6, 0)) {
        t += property("Proxy Mode:", "System");
        t += property("Proxy URL:", "");
    }
    if (v.at_least(7, 0)) t += property("User language:", "C");
    print_out(t);
    return EXIT_OK;
}

std::string supported_features(const CONTEXT& ctx, bool hw) {
    std::string yes = hw ? "yes" : "no";
    std::string t;
    if (!ctx.version.at_least(5, 0)) return t;
    t += "Processor supports HW virtualization: " + yes + "\n";
    t += "Processor supports PAE: yes\nProcessor supports long mode: yes\n";
    t += "Processor supports nested paging: " + yes + "\n";
    if (ctx.version.at_least(6, 0)) {
        t += "Processor supports unrestricted guest: " + yes + "\n";
        t += "Processor supports nested HW virtualization: no\n";
    }
    if (ctx.version.at_least(7, 0)) t += "Processor supports virt. vmsave/vmload: no\n";
    return t;
}

int list_hostinfo(CONTEXT& ctx) {
    HOST_FACTS host = read_host_facts();
    std::string t =
        "Host Information:\n\nHost time: " + iso_utc_millis(wall_seconds(), true) + "\n";
    t += "Processor online count: " + std::to_string(host.processors_online) + "\n";
    if (!ctx.settings.hostinfo_no_processor_count) {
        t += "Processor count: " + std::to_string(host.processors) + "\n";
    }
    if (ctx.version.at_least(4, 3)) {
        t += "Processor online core count: " + std::to_string(host.cores) + "\n";
        t += "Processor core count: " + std::to_string(host.cores) + "\n";
    }
    t += supported_features(ctx, host.hw_virtualization);
    std::string speed = host.speed_mhz > 0 ? std::to_string(host.speed_mhz) + " MHz" : "unknown";
    for (int i = 0; i < host.processors; ++i) {
        t += "Processor#" + std::to_string(i) + " speed: " + speed + "\n";
        t += "Processor#" + std::to_string(i) + " description: " + host.cpu_description + "\n";
    }
    t += "Memory size: " + std::to_string(host.memory_mb) + " MByte\n";
    t += "Memory available: " + std::to_string(host.memory_available_mb) + " MByte\n";
    t += "Operating system: Linux\nOperating system version: " + host.os_release + "\n";
    print_out(t);
    return EXIT_OK;
}

int list_extpacks(CONTEXT& ctx) {
    if (ctx.settings.no_extpack) {
        print_out("Extension Packs: 0\n");
        return EXIT_OK;
    }
    const SIM_VERSION& v = ctx.version;
    size_t width = v.at_least(7, 0) ? 16 : 14;
    std::string t = "Extension Packs: 1\nPack no. 0:   " + extpack_name(ctx) + "\n";
    t += padded("Version:", width) + v.dotted() + "\n";
    t += padded("Revision:", width) + v.revision + "\n";
    if (v.at_least(4, 2)) t += padded("Edition:", width) + "\n";
    t += padded("Description:", width) +
         "USB host controller, webcam, RDP server, PXE ROM, disk encryption.\n";
    t += padded("VRDE Module:", width) + "VBoxVRDP\n";
    if (v.at_least(7, 0)) t += padded("Crypto Module:", width) + "VBoxPuelCrypto\n";
    t += padded("Usable:", width) + (v.at_least(7, 0) ? "true" : "true ") + "\n";
    t += padded("Why unusable:", width) + "\n";
    print_out(t);
    return EXIT_OK;
}

int list_machines(CONTEXT& ctx, bool running_only) {
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    std::string t;
    for (const REGISTERED_MACHINE& entry : store.registry.machines) {
        MACHINE_CONFIG machine;
        if (!load_machine(entry.settings_file, machine)) {
            if (!running_only) t += "\"<inaccessible>\" {" + entry.uuid + "}\n";
            continue;
        }
        if (running_only && !is_online_state(machine_state(ctx, machine))) continue;
        t += "\"" + machine.name + "\" {" + machine.uuid + "}\n";
    }
    print_out(t);
    return EXIT_OK;
}

int list_media(CONTEXT& ctx, const std::string& type) {
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    std::string t;
    for (const MEDIUM& medium : store.registry.media) {
        if (medium.type != type) continue;
        if (!t.empty()) t += "\n";
        t += "UUID:           " + medium.uuid + "\n";
        t += "State:          " +
             std::string(ganto_file_or_symlink_exists(medium.path.c_str()) ? "created"
                                                                           : "inaccessible") +
             "\n";
        t += "Location:       " + medium.path + "\n";
    }
    print_out(t);
    return EXIT_OK;
}

}  // namespace

int cmd_version(CONTEXT& ctx, const ARGS&) {
    print_out(ctx.version.text + "\n");
    return EXIT_OK;
}

int cmd_list(CONTEXT& ctx, const ARGS& args) {
    std::string what;
    for (const std::string& arg : args) {
        if (arg == "--long" || arg == "-l" || arg == "--sorted" || arg == "-s") continue;
        if (!what.empty()) return report_syntax_error(ctx, "Invalid parameter '" + arg + "'");
        what = arg;
    }
    if (what == "systemproperties") return list_systemproperties(ctx);
    if (what == "hostinfo") return list_hostinfo(ctx);
    if (what == "extpacks") return list_extpacks(ctx);
    if (what == "vms") return list_machines(ctx, false);
    if (what == "runningvms") return list_machines(ctx, true);
    if (what == "hdds") return list_media(ctx, "hdd");
    if (what == "dvds") return list_media(ctx, "dvd");
    if (what == "floppies") return list_media(ctx, "floppy");
    return report_syntax_error(ctx, what.empty() ? "Missing subcommand for \"list\" command"
                                                 : "Invalid parameter '" + what + "'");
}

}  // namespace vboxsim
