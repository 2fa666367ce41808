// End-to-end jobs on the QEMU backend.
#include "tests/support/qemu_job.h"

#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/child_run.h"

namespace {

// Far beyond what any VBoxManage call of the QEMU backend takes, a snapshot
// of a running guest included.
constexpr double VBOXMANAGE_LIMIT = 300;

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH becomes an empty list, so nothing is found. Empty entries, which a shell takes
    // as the current directory, are skipped below.
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

std::string test_guest_image() {
#ifdef VMCRADLE_TEST_GUEST_DIR
    return std::string(VMCRADLE_TEST_GUEST_DIR) + "/vm_image.vdi";
#else
    return std::string();
#endif
}

std::string QEMU_JOB::missing() const {
    // Reports the first thing that is missing; an empty string means the job can run.
    if (!tools_available())
        return "vmcradle, client-emu and the QEMU backend's VBoxManage must be built";
    if (!on_path("qemu-system-x86_64") || !on_path("qemu-img")) return "QEMU is not installed";
    // A build without a guest directory gives an empty path, which access() rejects, so it ends in
    // this message too.
    if (access(test_guest_image().c_str(), R_OK) != 0)
        return "the test guest is not built (target test-guest)";
    return std::string();
}

void QEMU_JOB::prepare(const std::string& guest_settings, const std::string& elements) const {
    // elements is pasted in just before the closing tag, so it must be made of whole XML elements.
    // The copy_to_shared entry names the guest_job.conf written below; the two names must stay the
    // same.
    write("vbox_job.xml",
          "<vbox_job>\n"
          "  <os_name>Linux26</os_name>\n"
          "  <memory_size_mb>256</memory_size_mb>\n"
          "  <enable_shared_directory/>\n"
          "  <enable_floppyio/>\n"
          "  <enable_network/>\n"
          "  <copy_to_shared>guest_job.conf</copy_to_shared>\n"
          "  <fraction_done_filename>shared/progress.txt</fraction_done_filename>\n"
          "  <trickle_trigger_file>result_trickle</trickle_trigger_file>\n" +
              elements + "</vbox_job>\n");
    write("guest_job.conf", guest_settings);
    copy_guest_disk();
}

std::string QEMU_JOB::copy_guest_disk(const std::string& name) const {
    // Dated at the epoch like the stand-in's disk, so that checkpoints come at the same times.
    std::string path = write(name, read_file(test_guest_image()));
    // Zero sets both the access and the modification time. This has to follow the write, which
    // would date the file to now.
    struct utimbuf epoch = {0, 0};
    (void)utime(path.c_str(), &epoch);
    return path;
}

pid_t QEMU_JOB::qemu_pid() const {
    std::string log = machine_log();
    // The last such line counts, as a log can hold one for each start of the machine. 14 is the
    // length of the searched text, so atoi starts at the number. Check for the 0 of a missing line
    // before signalling: kill() takes 0 as the caller's own process group.
    size_t at = log.rfind("QEMU: process ");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(log.c_str() + at + 14));
}

std::vector<pid_t> QEMU_JOB::qemu_processes() const {
    return processes_where([&](const std::string& proc_dir) {
        std::string command = read_file(proc_dir + "/cmdline");
        // In stat the state letter follows the parenthesis that closes the command name. A zombie
        // has already ended and only waits to be reaped, so it does not count as running.
        bool zombie = read_file(proc_dir + "/stat").find(") Z") != std::string::npos;
        return !zombie && command.find("qemu-system") != std::string::npos &&
               command.find(vbox_home()) != std::string::npos;
    });
}

std::vector<pid_t> QEMU_JOB::machine_processes() const {
    const std::string home = "VBOX_USER_HOME=" + vbox_home();
    std::vector<pid_t> found = processes_where([&](const std::string& proc_dir) {
        // The kernel ends comm with a newline, so the comparison includes it.
        if (read_file(proc_dir + "/comm") != "VBoxHeadless\n") return false;
        std::string environment = read_file(proc_dir + "/environ");
        std::string::size_type at = environment.find(home);
        // Entries in environ end with a NUL byte. Asking for one, or for the end of the text,
        // after the match keeps a home of /tmp/a from matching /tmp/ab.
        return at != std::string::npos &&
               (at + home.size() == environment.size() || environment[at + home.size()] == '\0');
    });
    for (pid_t pid : qemu_processes()) found.push_back(pid);
    return found;
}

std::vector<std::string> QEMU_JOB::machine_files() const {
    std::vector<std::string> found;
    for (const std::string& root : {slot(), vbox_home()}) {
        std::error_code error;
        // With an error code instead of exceptions, a root that does not exist gives the end
        // iterator and adds nothing, and an error during the walk ends it quietly.
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::string path = it->path().string();
            if (path.find(".qcow2") != std::string::npos ||
                path.find("/vboxsim/qemu/") != std::string::npos ||
                path.find("/Logs/") != std::string::npos) {
                found.push_back(path);
            }
        }
    }
    return found;
}

int QEMU_JOB::vboxmanage(const std::string& args, std::string* out) const {
    CHILD_SPEC spec;
    // The shell splits args, so a caller must quote whatever has to stay one argument.
    spec.argv = {"/bin/sh", "-c", std::string(VMCRADLE_QEMU_DIR) + "/VBoxManage " + args};
    spec.merge_stderr = true;
    spec.time_limit = VBOXMANAGE_LIMIT;
    CHILD_RESULT result = run_child(spec);
    if (out != nullptr) *out = result.out;
    return result.exit_code();
}

int QEMU_JOB::machine_log_count(const std::string& text) const {
    return count_of(machine_log(), text);
}

double guest_uptime(const std::string& machine_log, bool first) {
    const std::string line = "guest: uptime ";
    // The first line gives the uptime at the earliest report, the last one the most recent; -1
    // means the guest reported none.
    size_t at = first ? machine_log.find(line) : machine_log.rfind(line);
    return at == std::string::npos ? -1 : std::atof(machine_log.c_str() + at + line.size());
}

double process_cpu_seconds(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces and parentheses, so the last one is taken as its
    // end: in "12 (a) b) S 1" the fields after it start at S.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long user = 0, system = 0;
    // Counting starts at 3 because the process id and the name were cut off. Fields 14 and 15 are
    // user and system time in clock ticks: at 100 ticks a second, 250 and 50 give 3 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::atoll(field.c_str());
        if (i == 15) system = std::atoll(field.c_str());
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
