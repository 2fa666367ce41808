// Starting, watching and killing the job's process.
#include "tools/client-emu/emu_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "lib/child_process.h"
#include "lib/filesys_handles.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"
#include "tools/client-emu/emu_slot.h"

namespace {

// Appending without truncation keeps the output of earlier runs in the same slot, which is why a
// run's own part of stderr.txt is found by a starting offset.
SCOPED_FD open_log(const std::string& path) {
    return SCOPED_FD(retry_on_eintr(
        [&] { return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }));
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    // The regular file test is needed because a directory with search permission also passes
    // access with X_OK.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        std::string path = absolute_path(name);
        return is_executable_file(path) ? path : "";
    }
    const char* path_var = std::getenv("PATH");
    std::string dirs = path_var ? path_var : "";
    std::size_t start = 0;
    // The comparison includes the end so that a trailing colon yields one last empty entry, which
    // means the current directory. With "/bin:" the second round starts at 5, equal to the size.
    // An unset or empty PATH likewise gives just the current directory.
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = absolute_path((dir.empty() ? "." : dir) + "/" + name);
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return "";
}

int JOB_PROCESS::start(const std::string& slot, const std::string& program,
                       const std::vector<std::string>& args, std::string& error) {
    SCOPED_FD in(retry_on_eintr([] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }));
    SCOPED_FD out = open_log(slot + "/stdout.txt");
    SCOPED_FD err = open_log(slot + "/stderr.txt");
    if (!in.valid() || !out.valid() || !err.valid()) {
        error = std::string("cannot prepare the job's process: ") + std::strerror(errno);
        return -1;
    }
    // argv points into these copies, so nothing may be added to the vector once the pointers are
    // taken, and it has to outlive the call that starts the child.
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    CHILD_SETUP setup;
    setup.directory = slot.c_str();
    setup.error_fd = err.get();
    setup.default_signals = true;
    setup.scripts_by_shell = false;
    int code = child_.start(argv[0], argv.data(), environ, out.get(), in.get(), setup);
    if (code != 0) {
        error = "cannot start " + program + ": " + std::strerror(code);
        return -1;
    }
    running_ = true;
    return 0;
}

// Fills `end` only on the call that first sees the process gone. Later calls, and calls before a
// successful start, return true and leave `end` as it was, so the caller has to keep the first
// result.
bool JOB_PROCESS::poll(PROCESS_END& end) {
    if (!running_) return true;
    if (!child_.ended()) return false;
    running_ = false;
    end.signal = child_.end_signal();
    end.status = end.signal != 0 ? -1 : child_.exit_status();
    return true;
}

void JOB_PROCESS::kill_now() {
    // Once poll has reaped the process its pid may belong to another one, so nothing is sent then.
    // After a kill, poll still has to be called to learn the end.
    if (running_) child_.kill_leader();
}

int CLIENT_STANDIN::start() {
    // Taken before the fork so the child can compare against it: when the emulator dies the child
    // gets a new parent, getppid changes, and the loop ends within about a second.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setpgid(0, 0);
        // Holds none of the emulator's streams, so none stays open because of it.
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        while (getppid() == parent) sleep(1);
        // Unlike exit, this neither runs the exit handlers nor flushes the stdio buffers copied
        // from the emulator, whose pending output would otherwise appear twice.
        _exit(0);
    }
    pid_ = pid;
    return 0;
}

void CLIENT_STANDIN::stop() {
    // Makes a second call, such as the destructor's after an explicit stop, do nothing. It also
    // keeps -1 away from kill, which would take it as every process it may signal.
    if (pid_ <= 0) return;
    (void)kill(pid_, SIGKILL);
    (void)retry_on_eintr([&] { return waitpid(pid_, nullptr, 0); });
    pid_ = -1;
}

int run_with_limit(const std::vector<std::string>& args, double seconds, std::string& output) {
    // `args` must not be empty: at(0) throws otherwise. The child is started from the path found
    // here, but its argv[0] stays the name as given.
    std::string path = find_program(args.at(0));
    int ends[2];
    if (path.empty() || pipe2(ends, O_CLOEXEC) != 0) return -1;
    SCOPED_FD read_end(ends[0]);
    SCOPED_FD write_end(ends[1]);
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    CHILD_PROCESS child;
    if (child.start(path.c_str(), argv.data(), environ, write_end.get()) != 0) return -1;
    // While the parent holds its own copy of the write end, the pipe never reports end of file,
    // and reading would last until the deadline even after the child had ended.
    write_end.reset();
    const auto deadline = CHILD_PROCESS::STEADY::now() +
                          std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    if (!child.collect_output(read_end.get(), true, deadline, output)) {
        child.kill_group();
        child.wait();
        return -1;
    }
    return child.exit_status();
}
