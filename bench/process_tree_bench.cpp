// Process-tree CPU time on a busy host: the benchmark spawns a job tree of
// 85 processes (fan-out 4, depth 3) beside enough idle processes to bring the
// host to a few thousand, then measures one measurement and checks that the
// walk found exactly the tree.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/procinfo.h"

namespace {

constexpr int TREE_FANOUT = 4;
constexpr int TREE_DEPTH = 3;
constexpr int TREE_SIZE = 1 + 4 + 16 + 64;

// In a spawned process: dies with its parent, reports itself ready.
void become_sleeper(int ready_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char one = 1;
    if (write(ready_fd, &one, 1) != 1) _exit(1);
}

// In a spawned process: forks `fanout` children, each growing its own
// subtree, then sleeps until killed.
[[noreturn]] void grow_tree(int depth, int ready_fd) {
    if (depth == TREE_DEPTH) setpgid(0, 0);  // the tree is told apart by its group
    become_sleeper(ready_fd);
    for (int i = 0; depth > 0 && i < TREE_FANOUT; ++i) {
        pid_t child = fork();
        if (child == 0) grow_tree(depth - 1, ready_fd);
    }
    for (;;) pause();
}

// Idle processes that are not the job's, each a child of one holder.
[[noreturn]] void hold_idle_processes(int count, int ready_fd) {
    become_sleeper(ready_fd);
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child == 0) {
            become_sleeper(ready_fd);
            for (;;) pause();
        }
    }
    for (;;) pause();
}

// The spawned processes of one benchmark run; killed when it ends.
class SPAWNED_HOST {
public:
    explicit SPAWNED_HOST(int host_processes) {
        int fds[2];
        if (pipe(fds) != 0) return;
        int present = count_processes();
        int idle = host_processes - present - TREE_SIZE;
        int expected = TREE_SIZE;
        tree_root_ = fork();
        if (tree_root_ == 0) grow_tree(TREE_DEPTH, fds[1]);
        if (idle > 0) {
            idle_holder_ = fork();
            if (idle_holder_ == 0) hold_idle_processes(idle - 1, fds[1]);
            expected += idle;
        }
        close(fds[1]);
        char byte;
        for (int ready = 0; ready < expected && read(fds[0], &byte, 1) == 1;) ++ready;
        close(fds[0]);
    }
    ~SPAWNED_HOST() {
        for (pid_t pid : {tree_root_, idle_holder_}) {
            if (pid <= 0) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int tree_root() const { return tree_root_; }

    static int count_processes() {
        PROC_MAP pm;
        return procinfo_setup(pm) == 0 ? static_cast<int>(pm.size()) : 0;
    }

private:
    pid_t tree_root_ = -1;
    pid_t idle_holder_ = -1;
};

// True when a walk from `root` visits the spawned tree and nothing else.
bool walk_finds_exactly_the_tree(int root) {
    PROC_MAP pm;
    if (procinfo_setup(pm) != 0) return false;
    PROCINFO total;
    total.pid = root;
    procinfo_app(total, nullptr, pm, nullptr);
    int visited = 0;
    for (const auto& entry : pm) {
        if (!entry.second.visited) continue;
        ++visited;
        if (getpgid(entry.first) != getpgid(root)) return false;
    }
    return visited == TREE_SIZE;
}

// Arg: processes on the host while measuring.
void BM_ProcessTreeCpuTimeBusyHost(benchmark::State& state) {
    SPAWNED_HOST host(static_cast<int>(state.range(0)));
    if (host.tree_root() <= 0) {
        state.SkipWithError("could not spawn the processes");
        return;
    }
    if (!walk_finds_exactly_the_tree(host.tree_root())) {
        state.SkipWithError("the walk did not find exactly the spawned tree");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(process_tree_cpu_time(host.tree_root()));
    state.counters["processes"] = SPAWNED_HOST::count_processes();
    state.counters["tree"] = TREE_SIZE;
}
BENCHMARK(BM_ProcessTreeCpuTimeBusyHost)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
