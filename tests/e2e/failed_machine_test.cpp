// End to end: a guest in guru meditation (the machine stuck, its process
// still holding the session) is taken down, by a power-off or, when
// VirtualBox refuses that, by killing its process; the job then ends for
// good within seconds with nothing left running, registered or on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

struct FAILED_MACHINE {
    const char* name;
    const char* faults;
    const char* log_line;
};

void PrintTo(const FAILED_MACHINE& c, std::ostream* out) { *out << c.name; }

class E2eFailedMachine : public E2E_TEST, public ::testing::WithParamInterface<FAILED_MACHINE> {};

TEST_P(E2eFailedMachine, IsTakenDownAndTheJobEndsWithin30Seconds) {
    const FAILED_MACHINE& c = GetParam();
    job.write_job("");
    job.set_faults(c.faults);
    job.set_guest_script("at 3 guru\n");
    const auto started = std::chrono::steady_clock::now();
    E2E_SESSION session = job.run_client({});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(ended_with(job, session, 194));
    EXPECT_LT(seconds, 30) << job.log();
    EXPECT_EQ(1,
              job.log_count("VM state change detected. (old = 'running', new = 'gurumeditation')"))
        << job.log();
    EXPECT_EQ(1, job.log_count("VM Premature Shutdown Detected.")) << job.log();
    EXPECT_EQ(1, job.log_count(c.log_line)) << job.log();
    EXPECT_TRUE(nothing_left_running(job));
    EXPECT_TRUE(machine_removed(job));
    EXPECT_FALSE(job.exists(E2E_JOB::machine_name())) << "the machine's folder is removed";
    EXPECT_FALSE(job.exists("vm_image.vdi")) << "the disk image goes with the machine";
}

const FAILED_MACHINE FAILED_MACHINES[] = {
    {"PoweredOff", "", "Successfully powered off VM."},
    {"KilledWhenThePowerOffIsRefused", "refuse-poweroff\n", "VM was successfully terminated."},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eFailedMachine, ::testing::ValuesIn(FAILED_MACHINES),
                         [](const ::testing::TestParamInfo<FAILED_MACHINE>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
