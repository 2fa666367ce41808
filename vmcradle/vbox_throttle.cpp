// The machine's CPU cap, network bandwidth limit and network cable, and the
// measurements of its network traffic and its process tree's CPU time.
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/app_init_data.h"
#include "lib/number_convert.h"
#include "lib/procinfo.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

// Sums the quoted values of every c="..." attribute of a statistics listing.
double sum_counter_values(const std::string& output) {
    static const std::string marker = "c=\"";
    double total = 0;
    std::string::size_type at = output.find(marker);
    while (at != std::string::npos) {
        std::string::size_type begin = at + marker.size();
        std::string::size_type end = output.find('"', begin);
        std::string value =
            output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        total += std::atof(value.c_str());
        at = output.find(marker, begin);
    }
    return total;
}

int get_network_counter(VBOX_VM& vm, const char* pattern, const char* label, double& bytes) {
    assert(!vm.vm_name().empty());
    std::string command =
        "debugvm " + vbm_quote(vm.vm_name()) + " statistics --pattern " + vbm_quote(pattern) + " ";
    std::string output;
    int retval = vm.vbm_popen(command, output, vbm_change(label));
    if (retval) return retval;
    bytes = sum_counter_values(output);
    return 0;
}

// The smaller of the two limits that are set; 0 when neither is.
double smaller_bandwidth_limit(double down, double up) {
    if (down == 0) return up;
    if (up == 0) return down;
    return down < up ? down : up;
}

}  // namespace

int VBOX_VM::set_cpu_usage(int percentage) {
    assert(!vm_name_.empty());
    vmcradle_log("Setting CPU throttle for VM. (%d%%)\n", percentage);
    std::string command =
        "controlvm " + vbm_quote(vm_name_) + " cpuexecutioncap " + std::to_string(percentage) + " ";
    return vbm_popen(command, vbm_change("CPU throttle"));
}

int VBOX_VM::set_network_usage(int kilobytes) {
    assert(!vm_name_.empty());
    if (kilobytes) {
        vmcradle_log("Setting network throttle for VM. (%dKB)\n", kilobytes);
    } else {
        vmcradle_log("Setting network throttle for VM. (1024GB)\n");
    }
    if (!is_virtualbox_version_newer(4, 2, 0)) {
        std::string command =
            "modifyvm " + vbm_quote(vm_name_) + " --nicspeed1 " + std::to_string(kilobytes) + " ";
        return vbm_popen(command, vbm_change("network throttle"));
    }
    std::string command = "bandwidthctl " + vbm_quote(vm_name_) + " set " +
                          vbm_quote(vm_name_ + "_net") + " --limit ";
    if (kilobytes) {
        command += std::to_string(kilobytes) + "K ";
        return vbm_popen(command, vbm_change("network throttle (set)"));
    }
    command += "1024G ";
    return vbm_popen(command, vbm_change("network throttle (set default value)"));
}

// VirtualBox refuses modifyvm while the machine's own session holds it, so
// the cable of a running or paused machine is switched through its console.
int VBOX_VM::set_network_access(bool enabled) {
    assert(!vm_name_.empty());
    run_.network_suspended = !enabled;
    std::string command = run_.online ? "controlvm " + vbm_quote(vm_name_) + " setlinkstate1 "
                                      : "modifyvm " + vbm_quote(vm_name_) + " --cableconnected1 ";
    if (enabled) {
        vmcradle_log("Enabling network access for VM.\n");
        return vbm_popen(command + "on ", vbm_change("enable network"));
    }
    vmcradle_log("Disabling network access for VM.\n");
    return vbm_popen(command + "off ", vbm_change("disable network"));
}

int VBOX_VM::get_vm_network_bytes_sent(double& sent) {
    return get_network_counter(*this, "/Devices/*/TransmitBytes", "get bytes sent", sent);
}

int VBOX_VM::get_vm_network_bytes_received(double& received) {
    return get_network_counter(*this, "/Devices/*/ReceiveBytes", "get bytes received", received);
}

// Processes of the tree that end take their CPU time out of the measurement;
// keeping the highest value seen means the reported time never goes back.
double VBOX_VM::get_vm_cpu_time() {
    double measured = process_tree_cpu_time(run_.vm_pid);
    if (measured > max_cpu_time_) max_cpu_time_ = measured;
    return max_cpu_time_;
}

void set_throttles(APP_INIT_DATA& aid, VBOX_VM& vm) {
    double cpu_limit = aid.global_prefs.cpu_usage_limit;
    if (cpu_limit == 0) cpu_limit = 100;
    int percentage = cpu_limit >= 1 ? truncate_to_int(cpu_limit) : 1;
    (void)vm.set_cpu_usage(percentage);

    double bandwidth = smaller_bandwidth_limit(aid.global_prefs.max_bytes_sec_down,
                                               aid.global_prefs.max_bytes_sec_up);
    if (bandwidth == 0) return;
    // 0 kilobytes would mean no limit at all: a limit under 1 KB/s is the
    // smallest one that can be set.
    int kilobytes = truncate_to_int(bandwidth / 1024);
    if (bandwidth > 0 && kilobytes == 0) kilobytes = 1;
    (void)vm.set_network_usage(kilobytes);
}
