// Cost of reading the job description "vbox_job.xml" from the slot: a usual
// one, and one with many files to share, trigger files and forwarded ports.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/bench_temp_dir.h"
#include "vmcradle/job_description.h"
#include "vmcradle/vbox.h"

namespace {

// Converts to std::string when passed to read_job_file, so the terminating null is neither written
// to the file nor counted in the throughput.
const char USUAL_JOB[] =
    "<?xml version=\"1.0\"?>\n<vbox_job>\n"
    "  <os_name>Linux26_64</os_name>\n"
    "  <memory_size_mb>2048</memory_size_mb>\n"
    "  <vm_disk_controller_type>sata</vm_disk_controller_type>\n"
    "  <vm_disk_controller_model>IntelAhci</vm_disk_controller_model>\n"
    "  <job_duration>86400</job_duration>\n"
    "  <minimum_checkpoint_interval>900</minimum_checkpoint_interval>\n"
    "  <fraction_done_filename>progress.txt</fraction_done_filename>\n"
    "  <enable_network/>\n  <enable_shared_directory/>\n  <enable_floppyio/>\n"
    "  <enable_remotedesktop/>\n"
    "  <pf_guest_port>80</pf_guest_port>\n"
    "  <copy_to_shared>input.dat</copy_to_shared>\n"
    "  <copy_to_shared>vboxsim-guest</copy_to_shared>\n"
    "  <trickle_trigger_file>result_trickle</trickle_trigger_file>\n"
    "  <completion_trigger_file>completed</completion_trigger_file>\n"
    "  <port_forward><host_port>2222</host_port><guest_port>22</guest_port></port_forward>\n"
    "</vbox_job>\n";

// A description with `count` entries of each repeatable element.
std::string large_job(long count) {
    std::string doc = "<?xml version=\"1.0\"?>\n<vbox_job>\n  <os_name>Linux26_64</os_name>\n";
    for (long n = 0; n < count; ++n) {
        std::string i = std::to_string(n);
        // Ports advance by two to match nports, so neighbouring ranges do not overlap: entry 0
        // starts at host 20000 and guest 1000, entry 1 at 20002 and 1002. With count 1000 the last
        // host pair is 21998 and 21999; a count above 22768 would pass port 65535.
        doc += "  <copy_to_shared>input_" + i +
               ".dat</copy_to_shared>\n"
               "  <trickle_trigger_file>trickle_" +
               i +
               "</trickle_trigger_file>\n"
               "  <port_forward><host_port>" +
               std::to_string(20000 + 2 * n) + "</host_port><guest_port>" +
               std::to_string(1000 + 2 * n) + "</guest_port><nports>2</nports></port_forward>\n";
    }
    return doc + "</vbox_job>\n";
}

void read_job_file(benchmark::State& state, const std::string& doc) {
    BENCH_TEMP_DIR slot("job", true);
    if (!slot.ok()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first parse opens it. A named stream could still hold the text in its
    // buffer.
    std::ofstream(slot.path() + "/vbox_job.xml") << doc;
    for (auto _ : state) {
        // A fresh config for each pass keeps entries of an earlier parse out of the repeatable
        // lists. Building and destroying it and the VM object is part of the measured time.
        VBOX_JOB_CONFIG config;
        VBOX_VM vm{config};
        if (parse_job_file(config) != 0) {
            // After SkipWithError the loop must be left at once; returning also leaves out the
            // throughput figure.
            state.SkipWithError("the job description did not parse");
            return;
        }
        benchmark::DoNotOptimize(config.port_forwards.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}

void BM_JobDescriptionUsual(benchmark::State& state) { read_job_file(state, USUAL_JOB); }
BENCHMARK(BM_JobDescriptionUsual)->Unit(benchmark::kMicrosecond);

// Arg: entries of each repeatable element.
void BM_JobDescriptionLarge(benchmark::State& state) {
    read_job_file(state, large_job(state.range(0)));
}
// The larger run has ten times the entries, so comparing the two times shows whether the cost per
// entry stays level.
BENCHMARK(BM_JobDescriptionLarge)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
