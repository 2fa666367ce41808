// The CPU execution cap of a QEMU process: a CPU cgroup of its own with a
// quota (cgroup v2 cpu.max or v1 cpu.cfs_quota_us) where the host lets us
// make one, else a SIGSTOP/SIGCONT duty cycle the supervisor runs.
#ifndef TOOLS_QEMU_CPU_CAP_H
#define TOOLS_QEMU_CPU_CAP_H

#include <string>

namespace vboxqemu {

class CPU_CAP {
public:
    // `name` names the cgroup (the machine's UUID); `cpus` the vCPU count.
    CPU_CAP(std::string name, int cpus) : name_(std::move(name)), cpus_(cpus) {}
    ~CPU_CAP();
    CPU_CAP(const CPU_CAP&) = delete;
    CPU_CAP& operator=(const CPU_CAP&) = delete;

    // Applies `percent` (1-100) to `pid`; returns how ("cgroup v1", ...).
    std::string apply(int pid, int percent);
    // The duty cycle's share of a period the process may run, 1 when no
    // duty cycle is needed (no cap, or a cgroup enforces it).
    double run_share() const { return duty_cycle_ ? percent_ / 100.0 : 1.0; }
    // Ends the cgroup (after the process has gone).
    void release();

private:
    bool write_cgroup(int pid, int percent);

    std::string name_;
    int cpus_;
    std::string cgroup_dir_;
    bool cgroup_v2_ = false;
    bool duty_cycle_ = false;
    int percent_ = 100;
};

// The cgroup v1 quota in microseconds of a 100 ms period.
long long cfs_quota_micros(int percent, int cpus);

}  // namespace vboxqemu

#endif
