// Cost of one poll's refresh of the machine log copy and tail, for a small
// and a very large execution log: it should not depend on the log's size.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "vmcradle/vbox.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void BM_RefreshVmLog(benchmark::State& state) {
    char dir[] = "/tmp/vbox-log-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
    ::mkdir("ganto_bench", 0755);
    ::mkdir("ganto_bench/Logs", 0755);
    const std::string line(99, 'x');
    {
        std::ofstream log("ganto_bench/Logs/VBox.log", std::ios::binary);
        for (long written = 0; written < state.range(0); written += 100) log << line << '\n';
    }
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    config.job_vm_name = "ganto_bench";
    vm.refresh_vm_log();  // the first copy is whole
    for (auto _ : state) {
        {
            std::ofstream log("ganto_bench/Logs/VBox.log", std::ios::binary | std::ios::app);
            log << "00:00:01.000000 VMMDev: Guest Log: one more line\n";
        }
        vm.refresh_vm_log();
        vm.dump_vmguestlog_entries();
        benchmark::DoNotOptimize(vm.vm_log().data());
    }
    if (chdir("/tmp") != 0) return;
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

BENCHMARK(BM_RefreshVmLog)->Arg(10 * 1024)->Arg(100 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
