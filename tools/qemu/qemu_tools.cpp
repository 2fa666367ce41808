// Finding and running QEMU's programs.
#include "tools/qemu/qemu_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxqemu {

namespace {

// TCG runs the probe in under 0.1 s; a KVM that needs more than this
// (seconds in the kernel were seen on hosts where guests then hang) is not used.
const double KVM_PROBE_SECONDS = 2;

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
    pid_t child = ::fork();
    if (child < 0) return result;
    if (child == 0) {
        ::dup2(write_end.get(), 1);
        ::dup2(write_end.get(), 2);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    write_end.reset();
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    double deadline = vboxsim::monotonic_seconds() + time_limit;
    int status = 0;
    for (;;) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
        }
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (vboxsim::monotonic_seconds() > deadline) {
            ::kill(child, SIGKILL);
            retry_on_eintr([&] { return ::waitpid(child, &status, 0); });
            return result;
        }
        vboxsim::sleep_seconds(0.005);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    result.ran = true;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
