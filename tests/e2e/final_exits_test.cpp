// End to end: every way the job ends for good, each with the exit status the
// client sees, its exit file, its log lines and what is left in VirtualBox.
#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

// Drives whole jobs to a final exit and compares what the client saw with the slot's files, the
// wrapper's log and the machine left behind. A test writes the job description, and any checkpoint
// or guest script, before it runs the client. run_client covers a whole session; the abort test
// splits it into start_client and finish_client so that it can act in between. Two tests end
// before a machine is created, the others once it runs. Machine stops are rows of a table, each
// run as a test of its own.
class E2eFinalExit : public E2E_TEST {};

TEST_F(E2eFinalExit, JobDescriptionThatCannotBeReadEndsTheJob) {
    const struct {
        const char* name;
        const char* content;  // null: no vbox_job.xml at all
        int code;
    } cases[] = {
        {"missing", nullptr, ERR_FOPEN},
        {"without root element", "<job><os_name>Linux26</os_name></job>\n", ERR_XML_PARSE},
        {"cut short", "<vbox_job>\n  <os_name>Linux26</os_name>\n", ERR_XML_PARSE},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
        // A fresh job for each case, so that neither the files nor the log lines of one can
        // satisfy the checks of the next.
        E2E_JOB one;
        if (cases[i].content) one.write("vbox_job.xml", cases[i].content);
        E2E_SESSION session = one.run_client({});
        EXPECT_TRUE(ended_with(one, session, cases[i].code));
        EXPECT_EQ(1, one.log_count("can't parse job file: " + std::to_string(cases[i].code)))
            << one.log();
        EXPECT_EQ(0, one.log_count("Create VM.")) << one.log();
        EXPECT_TRUE(machine_removed(one));
    }
}

TEST_F(E2eFinalExit, CheckpointBeyondTheDurationReturns197WithoutTouchingTheMachine) {
    job.write_job("  <job_duration>3600</job_duration>\n");
    // The first number is the elapsed time: 3601 seconds against a duration of 3600. The others
    // are CPU time and two ports.
    job.write("vbox_checkpoint.txt", "3601.000000 80.250000 0 0\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 197));
    EXPECT_EQ(0, job.log_count("called ganto_finish")) << job.log();
    EXPECT_EQ(0, job.log_count("Create VM.")) << job.log();
    EXPECT_TRUE(machine_removed(job));
    EXPECT_EQ("3601.000000 80.250000 0 0\n", job.read("vbox_checkpoint.txt"));
}

TEST_F(E2eFinalExit, AbortEndsWith194AndRemovesTheMachine) {
    job.write_job("");
    job.start_client({});
    // The abort has to find the job under supervision; sent sooner, it would test the start of the
    // job instead.
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    ASSERT_TRUE(job.send_action("abort"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 194));
    EXPECT_EQ(1, job.log_count("called ganto_finish(194)")) << job.log();
    EXPECT_TRUE(machine_removed(job));
    EXPECT_FALSE(job.exists("vm_image.vdi")) << "the disk image goes with the machine";
}

TEST_F(E2eFinalExit, DurationReachedEndsWith0AndLeavesTheOutputMarker) {
    job.write_job(
        "  <job_duration>4</job_duration>\n"
        "  <enable_cern_dataformat/>\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ("Work Unit completed!\n", job.read("output"));
    EXPECT_EQ(1, job.log_count("called ganto_finish(0)")) << job.log();
    EXPECT_TRUE(machine_removed(job));
    // Progress is elapsed time over the duration.
    std::vector<E2E_MESSAGE> status = session.messages(0, "status_out");
    ASSERT_FALSE(status.empty());
    // With a duration of 4 seconds, a last report made at 3 seconds says 0.75 and still passes.
    EXPECT_LE(0.75, message_number(status.back().text, "fraction_done")) << status.back().text;
}

// The machine stops while the job runs; how the job ends depends on why.
struct MACHINE_STOP {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* job_elements;
    const char* guest_script;
    int code;
    const char* log_line;
};

// GoogleTest finds this through the argument's namespace; without it a failing row would be shown
// as raw bytes.
void PrintTo(const MACHINE_STOP& c, std::ostream* out) { *out << c.name; }

class E2eMachineStops : public E2eFinalExit, public ::testing::WithParamInterface<MACHINE_STOP> {};

TEST_P(E2eMachineStops, EndsTheJobAndRemovesTheMachine) {
    const MACHINE_STOP& c = GetParam();
    job.write_job(c.job_elements);
    job.set_guest_script(c.guest_script);
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, c.code));
    EXPECT_EQ(1, job.log_count(c.log_line)) << job.log();
    EXPECT_EQ(1, job.log_count("called ganto_finish(" + std::to_string(c.code) + ")")) << job.log();
    EXPECT_TRUE(machine_removed(job));
}

// The same power-off after 2 seconds gives 0 without a duration and 194 with one of 3600, which it
// falls short of. A crash gives 194 even without a duration. In the last row the script never
// stops the machine: the log line alone ends the job.
const MACHINE_STOP MACHINE_STOPS[] = {
    {"PowersOffWithoutDuration", "", "at 2 poweroff\n", 0, "Virtual machine exited."},
    {"PowersOffBeforeDuration", "  <job_duration>3600</job_duration>\n", "at 2 poweroff\n", 194,
     "VM Premature Shutdown Detected."},
    {"CrashesWithoutDuration", "", "at 2 crash\n", 194, "VM Premature Shutdown Detected."},
    {"GuestOutOfMemory", "", "at 2 vboxlog EXIT_OUT_OF_MEMORY\n", 205,
     "ERROR: VM reports there is not enough memory to finish the task."},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eMachineStops, ::testing::ValuesIn(MACHINE_STOPS),
                         [](const ::testing::TestParamInfo<MACHINE_STOP>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
