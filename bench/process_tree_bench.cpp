// Process-tree CPU time on a busy host: the benchmark spawns a job tree of
// 85 processes (fan-out 4, depth 3) beside enough idle processes to bring the
// host to a few thousand, checks that the walks find exactly the tree, and
// measures one measurement, of the tree only and of the whole table.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <set>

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
    setpgid(0, 0);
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
    // Kills both process groups and waits until they are gone, so that the
    // next host starts from the same count.
    ~SPAWNED_HOST() {
        for (pid_t leader : {tree_root_, idle_holder_}) {
            if (leader <= 0) continue;
            kill(-leader, SIGKILL);
            waitpid(leader, nullptr, 0);
            for (int i = 0; i < 1000 && kill(-leader, 0) == 0; ++i) usleep(10000);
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

// True when `pids` are exactly the spawned tree of `root`.
template <typename PIDS>
bool is_exactly_the_tree(int root, const PIDS& pids) {
    int count = 0;
    for (int pid : pids) {
        ++count;
        if (getpgid(pid) != getpgid(root)) return false;
    }
    return count == TREE_SIZE;
}

// Both ways of finding the tree, the walk over the full table and the walk
// over the kernel's children lists, find exactly the spawned one.
bool walks_find_exactly_the_tree(int root) {
    PROC_MAP pm;
    if (procinfo_setup(pm) != 0) return false;
    PROCINFO total;
    total.pid = root;
    procinfo_app(total, nullptr, pm, nullptr);
    std::set<int> visited;
    for (const auto& entry : pm) {
        if (entry.second.visited) visited.insert(entry.first);
    }
    PROC_MAP tree;
    if (procinfo_tree_setup(root, tree) != 0) return false;
    std::set<int> listed;
    for (const auto& entry : tree) listed.insert(entry.first);
    return is_exactly_the_tree(root, visited) && listed == visited;
}

// Arg: processes on the host while measuring. `measure` is one measurement.
template <typename MEASURE>
void on_busy_host(benchmark::State& state, MEASURE measure) {
    SPAWNED_HOST host(static_cast<int>(state.range(0)));
    if (host.tree_root() <= 0) {
        state.SkipWithError("could not spawn the processes");
        return;
    }
    if (!walks_find_exactly_the_tree(host.tree_root())) {
        state.SkipWithError("a walk did not find exactly the spawned tree");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(measure(host.tree_root()));
    state.counters["processes"] = SPAWNED_HOST::count_processes();
    state.counters["tree"] = TREE_SIZE;
}

// The measurement the wrapper makes: the tree only.
void BM_ProcessTreeCpuTimeBusyHost(benchmark::State& state) {
    on_busy_host(state, process_tree_cpu_time);
}

// The same figure from a snapshot of the whole process table, as where the
// kernel keeps no children lists.
void BM_FullTableTreeCpuTimeBusyHost(benchmark::State& state) {
    on_busy_host(state, [](int root) {
        PROC_MAP pm;
        if (procinfo_setup(pm) != 0) return 0.0;
        PROCINFO total;
        total.pid = root;
        procinfo_app(total, nullptr, pm, nullptr);
        return total.user_cpu + total.system_cpu;
    });
}

BENCHMARK(BM_ProcessTreeCpuTimeBusyHost)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_FullTableTreeCpuTimeBusyHost)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
