// CPU caps through cgroups or a duty cycle.
#include "tools/qemu/cpu_cap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/vboxsim/sim_fs.h"

namespace vboxqemu {

namespace {

// Holds a process to a share of CPU time. apply() clamps the percentage and tries write_cgroup(),
// which picks a directory on first use, moves the process into it and writes a quota per period of
// this length; later calls rewrite just the quota. If that fails, a cap below 100 turns on the
// duty cycle, whose share run_share() reports.
const long long PERIOD_MICROS = 100000;

bool write_text(const std::string& path, const std::string& text) {
    SCOPED_FD fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.valid() && vboxsim::write_all(fd.get(), text);
}

}  // namespace

long long cfs_quota_micros(int percent, int cpus) {
    // 50 percent of 2 CPUs is 100000 * 50 / 100 * 2 = 100000, one full CPU's time per period. A
    // count of zero or less is taken as 1.
    return PERIOD_MICROS * percent / 100 * (cpus > 0 ? cpus : 1);
}

CPU_CAP::~CPU_CAP() { release(); }

bool CPU_CAP::write_cgroup(int pid, int percent) {
    if (cgroup_dir_.empty()) {
        std::string v1 = "/sys/fs/cgroup/cpu/vboxqemu-" + name_;
        std::string v2 = "/sys/fs/cgroup/vboxqemu-" + name_;
        if (is_file_follow_symlinks("/sys/fs/cgroup/cpu/cpu.cfs_quota_us") ||
            is_dir_follow_symlinks("/sys/fs/cgroup/cpu/")) {
            if (::mkdir(v1.c_str(), 0755) == 0 || errno == EEXIST) cgroup_dir_ = v1;
        }
        if (cgroup_dir_.empty() && is_file_follow_symlinks("/sys/fs/cgroup/cgroup.controllers")) {
            if (::mkdir(v2.c_str(), 0755) == 0 || errno == EEXIST) {
                cgroup_dir_ = v2;
                cgroup_v2_ = true;
            }
        }
        if (cgroup_dir_.empty()) return false;
        // The pid is written only when the directory is first chosen, so one object serves one
        // process.
        if (!write_text(vboxsim::join_path(cgroup_dir_, "cgroup.procs"), std::to_string(pid))) {
            release();
            return false;
        }
    }
    long long quota = cfs_quota_micros(percent, cpus_);
    if (cgroup_v2_) {
        std::string value = percent >= 100 ? "max" : std::to_string(quota);
        return write_text(vboxsim::join_path(cgroup_dir_, "cpu.max"),
                          value + " " + std::to_string(PERIOD_MICROS));
    }
    return write_text(vboxsim::join_path(cgroup_dir_, "cpu.cfs_period_us"),
                      std::to_string(PERIOD_MICROS)) &&
           write_text(vboxsim::join_path(cgroup_dir_, "cpu.cfs_quota_us"),
                      percent >= 100 ? "-1" : std::to_string(quota));
}

std::string CPU_CAP::apply(int pid, int percent) {
    percent_ = percent < 1 ? 1 : (percent > 100 ? 100 : percent);
    if (!duty_cycle_ && write_cgroup(pid, percent_)) {
        return cgroup_v2_ ? "cgroup cpu.max" : "cgroup cpu.cfs_quota_us";
    }
    // Once on, the duty cycle stays on and later calls skip the cgroup: 40 gives a run share of
    // 0.4, and going back to 100 gives 1.0.
    duty_cycle_ = percent_ < 100 || duty_cycle_;
    return "SIGSTOP/SIGCONT duty cycle";
}

void CPU_CAP::release() {
    if (cgroup_dir_.empty()) return;
    ::rmdir(cgroup_dir_.c_str());  // fails while a process is still in it
    // Cleared even when rmdir fails, which makes a second release() do nothing.
    cgroup_dir_.clear();
}

}  // namespace vboxqemu
