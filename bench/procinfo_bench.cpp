// Cost of one process-tree CPU measurement (a full snapshot of /proc), which
// the supervision loop takes every tenth second of the machine's run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "lib/procinfo.h"

static void BM_ProcessTreeCpuTime(benchmark::State& state) {
    const int self = static_cast<int>(getpid());
    for (auto _ : state) benchmark::DoNotOptimize(process_tree_cpu_time(self));
}
BENCHMARK(BM_ProcessTreeCpuTime);

BENCHMARK_MAIN();
