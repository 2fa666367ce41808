// End to end: the machine put into each state VirtualBox 4.0 to 7.2 prints
// (and into an answer that cannot be read) while its process runs. A state
// that lets the machine go ends the job, a crash never as a success; any
// other state that passes in time leaves the job running to its end. Either
// way nothing of the machine runs or is registered once the job has ended.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

struct MACHINE_STATE_ROW {
    const char* state;  // the name the stand-in shows (its VMState)
    double seconds;     // how long it shows it while its process runs
    int code;           // the job's exit status
    const char* log_line;
};

void PrintTo(const MACHINE_STATE_ROW& row, std::ostream* out) { *out << row.state; }

class E2eMachineState : public E2E_TEST, public ::testing::WithParamInterface<MACHINE_STATE_ROW> {};

// Without a duration the job ends when the machine lets go; rows that pass
// run to the duration.
const char DURATION[] = "  <job_duration>10</job_duration>\n";
const char EXITED[] = "Virtual machine exited.";
const char PREMATURE[] = "VM Premature Shutdown Detected.";
const char FINISHED[] = "called ganto_finish(0)";

TEST_P(E2eMachineState, JobEndsSoundly) {
    const MACHINE_STATE_ROW& row = GetParam();
    const bool passes = row.log_line == FINISHED;
    job.write_job(passes ? DURATION : "");
    job.set_guest_script("at 2 state " + std::string(row.state) + " " +
                         std::to_string(row.seconds) + "\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, row.code));
    EXPECT_EQ(1, job.log_count(row.log_line)) << job.log();
    if (std::string(row.state) == "runn") {
        EXPECT_LE(1, job.log_count("VM state could not be read")) << job.log();
    } else {
        EXPECT_EQ(1, job.log_count("new = '" + std::string(row.state) + "')")) << job.log();
    }
    EXPECT_TRUE(nothing_left_running(job));
    EXPECT_TRUE(machine_removed(job));
}

const MACHINE_STATE_ROW ROWS[] = {
    {"poweroff", 2, 0, EXITED},
    {"saved", 2, 0, EXITED},
    {"teleported", 2, 0, EXITED},
    {"aborted", 2, 194, PREMATURE},
    {"aborted-saved", 2, 194, PREMATURE},
    {"gurumeditation", 30, 194, PREMATURE},
    {"paused", 3, 0, FINISHED},
    {"starting", 3, 0, FINISHED},
    {"stopping", 3, 0, FINISHED},
    {"saving", 3, 0, FINISHED},
    {"restoring", 3, 0, FINISHED},
    {"teleporting", 3, 0, FINISHED},
    {"teleportingpausedvm", 3, 0, FINISHED},
    {"teleportingin", 3, 0, FINISHED},
    {"livesnapshotting", 3, 0, FINISHED},
    {"onlinesnapshotting", 3, 0, FINISHED},
    {"snapshotting", 3, 0, FINISHED},
    {"deletingsnapshot", 3, 0, FINISHED},
    {"deletingsnapshotlive", 3, 0, FINISHED},
    {"deletingsnapshotlivepaused", 3, 0, FINISHED},
    {"restoringsnapshot", 3, 0, FINISHED},
    {"settingup", 3, 0, FINISHED},
    {"faulttolerantsyncing", 3, 0, FINISHED},
    {"unknown", 3, 0, FINISHED},
    {"hibernating", 3, 0, FINISHED},  // a name no release prints
    {"runn", 3, 0, FINISHED},         // the answer ends in the middle of VMState="runn
};

INSTANTIATE_TEST_SUITE_P(States, E2eMachineState, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<MACHINE_STATE_ROW>& info) {
                             std::string name = info.param.state;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
