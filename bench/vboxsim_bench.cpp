// Cost of one "showvminfo --machinereadable" call of the VirtualBox
// stand-in, run as a child process the way the wrapper runs it once a
// second: wall time per call, and the child's own CPU time as a counter.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Each benchmark builds a BenchHome, registers one machine in it, starts that machine if asked,
// and then times a loop of child calls. Every call to the program goes through BenchHome::run,
// which forks, execs kProgram and hands back the CPU seconds reported by wait4, with a negative
// value as the failure signal. The set-up must succeed before the timed loop begins, and the
// destructor clears the home on every return path.
extern char** environ;

namespace {

const std::string kProgram = std::string(VMCRADLE_SIM_DIR) + "/VBoxManage";

// A private VirtualBox home and slot with one machine, removed afterwards.
class BenchHome {
public:
    BenchHome() {
        char pattern[] = "/tmp/vboxsim-bench-XXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "/tmp";
        home_ = root_ + "/home";
        ::mkdir(home_.c_str(), 0755);
        ::mkdir((root_ + "/slot").c_str(), 0755);
        // The temporary stream is closed at the end of this statement, so the disk file is
        // complete before create_machine attaches it.
        std::ofstream(root_ + "/slot/disk.vdi") << std::string(4096, 'd');
    }
    ~BenchHome() {
        // The power-off must come before the removal, while the home still exists; its result is
        // ignored because the machine may never have been created or started.
        run({"controlvm", "bench_vm", "poweroff"});
        remove_tree(root_);
    }

    // Runs VBoxManage with its output discarded; returns the child's CPU seconds, or -1 on failure.
    double run(const std::vector<std::string>& args) const {
        std::vector<std::string> words = {"VBoxManage", "-q"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer into words, which must not grow or change after this loop.
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        std::string home_entry = "VBOX_USER_HOME=" + home_;
        // The child gets this one variable and nothing inherited; execve is given a full path, so
        // no PATH is needed.
        std::vector<char*> envp = {&home_entry[0], nullptr};
        pid_t pid = ::fork();
        if (pid == 0) {
            int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            ::execve(kProgram.c_str(), argv.data(), envp.data());
            // _exit skips the exit handlers and stdio buffers copied from the parent, and the
            // nonzero status makes the parent return -1.
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return -1;
        }
        // User and system time are added: 1500 and 2500 microseconds give 0.004.
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    // The chain stops at the first failing step, and createvm leads because the later steps name
    // its machine. Zero CPU seconds is still a success, hence >= 0.
    bool create_machine() const {
        std::string slot = root_ + "/slot";
        return run({"createvm", "--name", "bench_vm", "--basefolder", slot, "--register"}) >= 0 &&
               run({"storagectl", "bench_vm", "--name", "Hard Disk Controller", "--add", "ide"}) >=
                   0 &&
               run({"storageattach", "bench_vm", "--storagectl", "Hard Disk Controller", "--port",
                    "0", "--device", "0", "--type", "hdd", "--medium", slot + "/disk.vdi"}) >= 0 &&
               run({"modifyvm", "bench_vm", "--natpf1", ",tcp,127.0.0.1,52022,,22"}) >= 0 &&
               run({"sharedfolder", "add", "bench_vm", "--name", "shared", "--hostpath", slot}) >=
                   0;
    }

private:
    static void remove_tree(const std::string& path) {
        struct stat st;
        // lstat does not follow symbolic links, so a link is unlinked and its target left alone.
        if (::lstat(path.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            // Names are gathered first, so nothing is deleted during readdir and the directory is
            // closed before recursing.
            std::vector<std::string> names;
            if (DIR* dir = ::opendir(path.c_str())) {
                while (struct dirent* e = ::readdir(dir)) {
                    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                        names.push_back(e->d_name);
                }
                ::closedir(dir);
            }
            for (const std::string& name : names) remove_tree(path + "/" + name);
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }

    std::string root_, home_;
};

void measure_showvminfo(benchmark::State& state, bool running) {
    BenchHome home;
    if (!home.create_machine() ||
        (running && home.run({"startvm", "bench_vm", "--type", "headless"}) < 0)) {
        state.SkipWithError("the stand-in could not set up its machine");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        double used = home.run({"showvminfo", "bench_vm", "--machinereadable"});
        // SkipWithError does not leave the loop by itself, so the break is needed.
        if (used < 0) {
            state.SkipWithError("showvminfo failed");
            break;
        }
        cpu += used;
    }
    // kAvgIterations divides by the iteration count: 0.5 seconds over 100 calls shows as 5.
    state.counters["child_cpu_ms"] =
        benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_ShowVmInfoPoweredOff(benchmark::State& state) { measure_showvminfo(state, false); }
void BM_ShowVmInfoRunning(benchmark::State& state) { measure_showvminfo(state, true); }

// The work happens in a child, so wall time rather than this process's CPU time must drive the
// measurement.
BENCHMARK(BM_ShowVmInfoPoweredOff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShowVmInfoRunning)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
