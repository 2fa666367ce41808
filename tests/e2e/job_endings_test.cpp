// End to end: each row of the table of endings that a run of the real
// binaries can provoke, with the exit the row itself names (its status, or
// "ganto_temporary_exit" with its delay and reason). The other rows are
// provoked at unit level or by the other end-to-end suites (see
// tests/README.md).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/exit_status.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "vmcradle/job_exit.h"

namespace {

struct PROVOCATION {
    ENDING ending;
    // Prepares the slot, runs the client and returns its session.
    E2E_SESSION (*provoke)(E2E_JOB& job);
    int given_status;  // the caller's status or the machine's, when the row has none
};

E2E_SESSION run_plain(E2E_JOB& job, const char* elements, const char* guest_script) {
    job.write_job(elements);
    if (guest_script) job.set_guest_script(guest_script);
    return job.run_client({});
}

E2E_SESSION act_while_supervised(E2E_JOB& job, const char* action) {
    job.write_job("");
    job.start_client({}, 150);
    EXPECT_TRUE(job.wait_supervising()) << job.log();
    EXPECT_TRUE(job.send_action(action));
    return job.finish_client();
}

const PROVOCATION PROVOCATIONS[] = {
    {ENDING::JOB_FILE_UNREADABLE, [](E2E_JOB& job) { return job.run_client({}); }, ERR_FOPEN},
    {ENDING::CLIENT_QUIT, [](E2E_JOB& job) { return act_while_supervised(job, "quit"); }, 0},
    {ENDING::CLIENT_ABORT, [](E2E_JOB& job) { return act_while_supervised(job, "abort"); }, 0},
    {ENDING::HOST_OUT_OF_MEMORY,
     [](E2E_JOB& job) {
         return run_plain(job, "", "at 2 vboxlog VERR_NO_MEMORY\nat 3 poweroff\n");
     },
     0},
    {ENDING::MACHINE_STOPPED_EARLY, [](E2E_JOB& job) { return run_plain(job, "", "at 2 crash\n"); },
     STATUS_ABORTED},
    {ENDING::MACHINE_EXITED, [](E2E_JOB& job) { return run_plain(job, "", "at 2 poweroff\n"); }, 0},
    {ENDING::GUEST_OUT_OF_MEMORY,
     [](E2E_JOB& job) { return run_plain(job, "", "at 2 vboxlog EXIT_OUT_OF_MEMORY\n"); }, 0},
    {ENDING::DURATION_REACHED,
     [](E2E_JOB& job) { return run_plain(job, "  <job_duration>4</job_duration>\n", nullptr); }, 0},
    {ENDING::PAUSE_FAILED,
     [](E2E_JOB& job) {
         job.write_job("");
         job.start_client({}, 150);
         EXPECT_TRUE(job.wait_supervising()) << job.log();
         job.inject_faults("fail controlvm:pause always session-lock\n");
         EXPECT_TRUE(job.send_action("suspend"));
         return job.finish_client();
     },
     0},
};

void PrintTo(const PROVOCATION& p, std::ostream* out) { *out << ending_row(p.ending).cause; }

class E2eJobEnding : public E2E_TEST, public ::testing::WithParamInterface<PROVOCATION> {};

TEST_P(E2eJobEnding, EndsAsItsRowSays) {
    const ENDING_ROW& row = ending_row(GetParam().ending);
    E2E_JOB one;
    E2E_SESSION session = GetParam().provoke(one);
    if (row.final) {
        const bool fixed = row.value != GIVEN_STATUS && row.value != MACHINE_STATUS;
        EXPECT_TRUE(ended_with(one, session, fixed ? row.value : GetParam().given_status));
    } else {
        EXPECT_TRUE(ended_temporarily(one, session, row.reason));
    }
    if (row.cleans_up) {
        EXPECT_TRUE(machine_removed(one));
    }
    EXPECT_TRUE(nothing_left_running(one));
}

INSTANTIATE_TEST_SUITE_P(Rows, E2eJobEnding, ::testing::ValuesIn(PROVOCATIONS),
                         [](const ::testing::TestParamInfo<PROVOCATION>& info) {
                             std::string name;
                             for (const char* c = ending_row(info.param.ending).cause; *c; ++c) {
                                 if (*c != '_') name += *c;
                             }
                             return name;
                         });

}  // namespace
