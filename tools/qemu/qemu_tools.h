// The QEMU programs the backend runs: found on PATH (or named by
// VBOXQEMU_QEMU / VBOXQEMU_QEMU_IMG), run as children with a time limit.
#ifndef TOOLS_QEMU_QEMU_TOOLS_H
#define TOOLS_QEMU_QEMU_TOOLS_H

#include <string>
#include <vector>

namespace vboxqemu {

// The full path of the emulator or qemu-img; empty when not installed.
std::string find_qemu_system();
std::string find_qemu_img();
std::string find_on_path(const std::string& name);

struct PROGRAM_RESULT {
    bool ran = false;  // started and ended within its time limit
    int exit_status = -1;
    std::string output;  // standard output and error together
};

// Runs `arguments` (program first, no shell) and reaps it; killed at the limit.
PROGRAM_RESULT run_program(const std::vector<std::string>& arguments, double time_limit);

// "tcg" or "kvm": VBOXQEMU_ACCEL=tcg forces TCG; otherwise KVM only when
// /dev/kvm opens and a probe guest runs to its end under it within a few
// seconds (a hanging vCPU is a known failure). The answer is kept in `cache_file`.
std::string choose_accelerator(const std::string& qemu, const std::string& cache_file);

}  // namespace vboxqemu

#endif
