// Finding and running QEMU's programs.
#include "tools/qemu/qemu_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "lib/child_process.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxqemu {

namespace {

// TCG runs the probe in under 0.1 s; a KVM that needs more than this
// (seconds in the kernel were seen on hosts where guests then hang) is not used.
const double KVM_PROBE_SECONDS = 2;

// A variable that is set and not empty settles the answer: when it names nothing executable the
// result is empty, and PATH is not searched instead. An empty value counts as unset.
std::string configured_or_found(const char* variable, const std::string& name) {
    const char* configured = std::getenv(variable);
    if (configured != nullptr && *configured != '\0') {
        return ::access(configured, X_OK) == 0 ? std::string(configured) : std::string();
    }
    return find_on_path(name);
}

// A boot sector that enters protected mode, counts down a million, and
// writes 1 to the isa-debug-exit port: QEMU then exits with status 3, which
// only a guest that really ran can cause.
std::string probe_boot_sector() {
    static const unsigned char CODE[] = {
        0xfa, 0x31, 0xc0, 0x8e, 0xd8, 0x0f, 0x01, 0x16, 0x48, 0x7c, 0x0f, 0x20, 0xc0,
        0x66, 0x83, 0xc8, 0x01, 0x0f, 0x22, 0xc0, 0xea, 0x19, 0x7c, 0x08, 0x00, 0x66,
        0xb8, 0x10, 0x00, 0x8e, 0xd8, 0xb9, 0x40, 0x42, 0x0f, 0x00, 0x49, 0x75, 0xfd,
        0xb0, 0x01, 0xe6, 0xf4, 0xf4, 0x8d, 0x74, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x9a, 0xcf, 0x00, 0xff,
        0xff, 0x00, 0x00, 0x00, 0x92, 0xcf, 0x00, 0x17, 0x00, 0x30, 0x7c, 0x00, 0x00};
    std::string sector(512, '\0');
    for (size_t i = 0; i < sizeof CODE; ++i) sector[i] = static_cast<char>(CODE[i]);
    sector[510] = static_cast<char>(0x55);
    sector[511] = static_cast<char>(0xaa);
    return sector;
}

bool kvm_runs_a_guest(const std::string& qemu, const std::string& work_dir) {
    SCOPED_FD kvm(::open("/dev/kvm", O_RDWR | O_CLOEXEC));
    if (!kvm.valid()) return false;
    std::string image = vboxsim::join_path(work_dir, "kvm-probe.img");
    if (!vboxsim::write_file_atomic(image, probe_boot_sector())) return false;
    PROGRAM_RESULT r =
        run_program({qemu, "-accel", "kvm", "-nodefaults", "-display", "none", "-no-reboot", "-m",
                     "16", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04", "-drive",
                     "file=" + image + ",format=raw,if=ide"},
                    KVM_PROBE_SECONDS);
    vboxsim::remove_file(image);
    return r.ran && r.exit_status == 3;
}

}  // namespace

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon - start);
        std::string candidate = vboxsim::join_path(dir.empty() ? "." : dir, name);
        if (::access(candidate.c_str(), X_OK) == 0 && is_file_follow_symlinks(candidate.c_str())) {
            return candidate;
        }
        if (colon == std::string::npos) return std::string();
        start = colon + 1;
    }
}

std::string find_qemu_system() {
    return configured_or_found("VBOXQEMU_QEMU", "qemu-system-x86_64");
}
std::string find_qemu_img() { return configured_or_found("VBOXQEMU_QEMU_IMG", "qemu-img"); }

PROGRAM_RESULT run_program(const std::vector<std::string>& arguments, double time_limit) {
    PROGRAM_RESULT result;
    int fds[2];
    if (arguments.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return result;
    SCOPED_FD read_end(fds[0]), write_end(fds[1]);
    SCOPED_FD null_input(retry_on_eintr([] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }));
    std::vector<std::string> strings = arguments;
    std::vector<char*> argv;
    for (std::string& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    CHILD_PROCESS child;
    if (child.start(argv[0], argv.data(), environ, write_end.get(), null_input.get()) != 0) {
        // What a program that cannot be executed ends with, as the shell says.
        result.ran = true;
        result.exit_status = PROGRAM_NOT_FOUND;
        return result;
    }
    write_end.reset();
    const auto deadline = CHILD_PROCESS::STEADY::now() +
                          std::chrono::milliseconds(static_cast<long long>(time_limit * 1000));
    // Past the limit the child's group is killed and reaped as it goes.
    if (!child.collect_output(read_end.get(), true, deadline, result.output)) return result;
    result.ran = true;
    result.exit_status = child.exit_status();
    return result;
}

std::string choose_accelerator(const std::string& qemu, const std::string& cache_file) {
    const char* forced = std::getenv("VBOXQEMU_ACCEL");
    if (forced != nullptr && std::string(forced) == "tcg") return "tcg";
    std::string cached;
    if (vboxsim::read_file(cache_file, cached) && (cached == "kvm\n" || cached == "tcg\n")) {
        return cached.substr(0, 3);
    }
    std::string accel =
        kvm_runs_a_guest(qemu, vboxsim::parent_directory(cache_file)) ? "kvm" : "tcg";
    if (!vboxsim::write_file_atomic(cache_file, accel + "\n")) {
        // Probed again next time.
    }
    return accel;
}

}  // namespace vboxqemu
