// The once-a-second state poll, whole (the VBoxManage run through the shell,
// the machine log copy, its tail and the guest-log echo), against a running
// machine of the VirtualBox stand-in whose VBox.log is small, very large, or
// grows by 1 MB between polls. Its cost should not depend on the log's size.
// Besides wall time per poll it reports the CPU of the benchmark process and
// of its children (shell and VBoxManage) per poll.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_temp_dir.h"
#include "vmcradle/vbox.h"

namespace {

const char VM_NAME[] = "ganto_bench_poll";

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Appends `bytes` of ordinary log lines to the file at `path`.
bool append_log_lines(const std::string& path, long bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    std::string block;
    while (static_cast<long>(block.size()) < (1 << 20)) {
        block += "00:00:01.000000 PDM: some device reported something of no interest here\n";
    }
    bool ok = true;
    for (long left = bytes; ok && left > 0; left -= static_cast<long>(block.size())) {
        std::size_t n =
            left < static_cast<long>(block.size()) ? static_cast<std::size_t>(left) : block.size();
        ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
    }
    close(fd);
    return ok;
}

// A running machine of the stand-in in a private slot and VirtualBox home;
// the slot is the current directory while it exists.
class RUNNING_MACHINE {
public:
    RUNNING_MACHINE() : slot_("poll", true) {
        if (!slot_.ok()) return;
        setenv("VBOX_USER_HOME", (slot_.path() + "/home").c_str(), 1);
        std::string path = std::string(VMCRADLE_SIM_DIR) + ":" + getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        const std::string quiet = " >/dev/null 2>&1";
        started_ =
            run(std::string("VBoxManage -q createvm --name ") + VM_NAME + " --basefolder \"" +
                slot_.path() + "\" --register" + quiet) &&
            run(std::string("VBoxManage -q startvm ") + VM_NAME + " --type headless" + quiet);
    }
    ~RUNNING_MACHINE() {
        if (!started_) return;
        const std::string quiet = " >/dev/null 2>&1";
        (void)run(std::string("VBoxManage -q controlvm ") + VM_NAME + " poweroff" + quiet);
        (void)run(std::string("VBoxManage -q unregistervm ") + VM_NAME + " --delete" + quiet);
    }
    bool ok() const { return started_; }
    std::string log_path() const { return slot_.path() + "/" + VM_NAME + "/Logs/VBox.log"; }

private:
    BENCH_TEMP_DIR slot_;
    bool started_ = false;
};

// Arg 0: bytes added to VBox.log before polling; arg 1: bytes added between
// polls (not timed).
void BM_Poll(benchmark::State& state) {
    RUNNING_MACHINE machine;
    if (!machine.ok() || !append_log_lines(machine.log_path(), state.range(0))) {
        state.SkipWithError("the stand-in's machine did not start");
        return;
    }
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    config.job_vm_name = VM_NAME;
    // A register-only run names the registered machine and starts nothing.
    config.register_only = true;
    if (vm.run(false) != RUN_REGISTER_ONLY) {
        state.SkipWithError("the stand-in's machine is not registered");
        return;
    }
    config.register_only = false;
    vm.poll(true);  // the first poll copies the whole log and reports the state
    double self_cpu = 0, children_cpu = 0;
    for (auto _ : state) {
        if (state.range(1) > 0) {
            state.PauseTiming();
            if (!append_log_lines(machine.log_path(), state.range(1))) {
                state.SkipWithError("the log could not grow");
                break;
            }
            state.ResumeTiming();
        }
        double self_before = cpu_seconds(RUSAGE_SELF);
        double children_before = cpu_seconds(RUSAGE_CHILDREN);
        vm.poll(true);
        self_cpu += cpu_seconds(RUSAGE_SELF) - self_before;
        children_cpu += cpu_seconds(RUSAGE_CHILDREN) - children_before;
    }
    if (!vm.online()) state.SkipWithError("the machine was not seen running");
    const double polls = static_cast<double>(state.iterations());
    state.counters["self_cpu_ms"] = 1e3 * self_cpu / polls;
    state.counters["children_cpu_ms"] = 1e3 * children_cpu / polls;
}
BENCHMARK(BM_Poll)
    ->ArgNames({"log_bytes", "growth_per_poll"})
    ->Args({10 << 10, 0})
    ->Args({100 << 20, 0})
    ->Args({10 << 10, 1 << 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
