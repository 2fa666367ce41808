// Runs the VirtualBox stand-in as a child process in a private home and slot.
#include "tests/support/vboxsim_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void make_dirs(const std::string& path) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

void remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (struct dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
            for (const std::string& name : names) remove_tree(path + "/" + name);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// Reads both pipes until they close or the deadline passes.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err, double deadline) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        double left = deadline - now_seconds();
        if (left <= 0) return false;
        int ready = ::poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

SIM_RESULT run_program(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& cwd, double timeout) {
    SIM_RESULT result;
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return result;
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        ::execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    bool closed = drain(out_pipe[0], err_pipe[0], result.out, result.err, now_seconds() + timeout);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = !closed ? -2 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return result;
}

}  // namespace

VBOXSIM_HARNESS::VBOXSIM_HARNESS(const std::string& sim_dir) : sim_dir_(sim_dir) {
    char pattern[] = "/tmp/vboxsim-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    home_ = root_ + "/home";
    slot_ = root_ + "/slot";
    make_dirs(home_);
    make_dirs(slot_ + "/shared");
}

VBOXSIM_HARNESS::~VBOXSIM_HARNESS() {
    kill_machine_processes();
    remove_tree(root_);
}

std::vector<std::string> VBOXSIM_HARNESS::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.compare(0, 15, "VBOX_USER_HOME=") == 0 || entry.compare(0, 8, "VBOXSIM_") == 0) continue;
        if (entry.compare(0, 5, "PATH=") == 0) entry = "PATH=" + sim_dir_ + ":" + entry.substr(5);
        env.push_back(entry);
    }
    env.push_back("VBOX_USER_HOME=" + home_);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

SIM_RESULT VBOXSIM_HARNESS::run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                                double timeout) const {
    std::vector<std::string> argv = {"VBoxManage"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(program(), argv, environment(extra_env), slot_, timeout);
}

SIM_RESULT VBOXSIM_HARNESS::run_shell(const std::string& command, double timeout) const {
    return run_program("/bin/sh", {"sh", "-c", command}, environment({}), slot_, timeout);
}

std::string VBOXSIM_HARNESS::write(const std::string& path, const std::string& content) const {
    std::string full = path.empty() || path[0] != '/' ? root_ + "/" + path : path;
    make_dirs(full.substr(0, full.find_last_of('/')));
    std::ofstream file(full, std::ios::binary | std::ios::trunc);
    file << content;
    return full;
}

std::string VBOXSIM_HARNESS::read(const std::string& path) const {
    std::string full = path.empty() || path[0] != '/' ? root_ + "/" + path : path;
    std::ifstream file(full, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool VBOXSIM_HARNESS::exists(const std::string& path) const {
    std::string full = path.empty() || path[0] != '/' ? root_ + "/" + path : path;
    struct stat st;
    return ::lstat(full.c_str(), &st) == 0;
}

std::string VBOXSIM_HARNESS::state(const std::string& vm) const {
    SIM_RESULT r = run({"showvminfo", vm, "--machinereadable"});
    return r.status == 0 ? sim_value(r.out, "VMState") : std::string();
}

bool VBOXSIM_HARNESS::wait_until(const std::function<bool()>& done, double timeout) const {
    double deadline = now_seconds() + timeout;
    while (!done()) {
        if (now_seconds() > deadline) return false;
        ::usleep(20000);
    }
    return true;
}

bool VBOXSIM_HARNESS::wait_for_state(const std::string& vm, const std::string& wanted, double timeout) const {
    return wait_until([&] { return state(vm) == wanted; }, timeout);
}

int VBOXSIM_HARNESS::machine_pid(const std::string& vm_folder) const {
    std::string log = read("slot/" + vm_folder + "/Logs/VBox.log");
    size_t at = log.find("Process ID: ");
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 12);
}

void VBOXSIM_HARNESS::create_machine(const std::string& name) const {
    write("slot/vm_image.vdi", std::string(4096, 'd'));
    write("slot/vm_floppy.img", std::string(28672, '\0'));
    const std::string& s = slot_;
    std::vector<std::vector<std::string>> steps = {
        {"createvm", "--name", name, "--basefolder", s, "--ostype", "Linux26_64", "--register"},
        {"storagectl", name, "--name", "Hard Disk Controller", "--add", "ide", "--controller", "PIIX4"},
        {"storagectl", name, "--name", "Floppy Controller", "--add", "floppy"},
        {"storageattach", name, "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0", "--type",
         "hdd", "--setuuid", "", "--medium", s + "/vm_image.vdi"},
        {"storageattach", name, "--storagectl", "Floppy Controller", "--port", "0", "--device", "0", "--medium",
         s + "/vm_floppy.img"},
        {"sharedfolder", "add", name, "--name", "shared", "--hostpath", s + "/shared"},
    };
    for (const auto& step : steps) {
        SIM_RESULT r = run(step);
        if (r.status != 0) throw std::runtime_error("machine set-up failed: " + r.all());
    }
}

void VBOXSIM_HARNESS::kill_machine_processes() const {
    std::string directory = home_ + "/vboxsim/run";
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        std::istringstream lines(read(directory + "/" + name));
        std::string line;
        while (std::getline(lines, line)) {
            int pid = 0;
            if (std::sscanf(line.c_str(), "process %d", &pid) == 1 && pid > 0) ::kill(pid, SIGKILL);
        }
    }
}

std::string sim_value(const std::string& machine_readable, const std::string& key) {
    std::istringstream lines(machine_readable);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::string();
}

double sim_process_cpu_seconds(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X")) return -1;
        if (index == 14 || index == 15) ticks += std::atof(field.c_str());
        if (index == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
