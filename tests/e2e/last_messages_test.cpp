// End to end: a trickle trigger the guest writes just before the job ends
// (the guest powers itself off a second later, or the job's duration is
// reached) is looked at once more before the exit: the message reaches the
// client and "shared" is left without triggers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

// Trigger files are read every tenth tick: these guests write theirs
// between the check of the twentieth tick and the end, before a thirtieth.
struct LAST_MESSAGE {
    const char* name;
    const char* job_elements;
    const char* guest_script;
    const char* log_line;
};

void PrintTo(const LAST_MESSAGE& c, std::ostream* out) { *out << c.name; }

class E2eLastMessage : public E2E_TEST, public ::testing::WithParamInterface<LAST_MESSAGE> {};

TEST_P(E2eLastMessage, ReachesTheClientAndLeavesNoTrigger) {
    const LAST_MESSAGE& c = GetParam();
    job.write_job(std::string("  <trickle_trigger_file>result_trickle</trickle_trigger_file>\n") +
                  c.job_elements);
    job.set_guest_script(c.guest_script);
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(1, job.log_count(c.log_line)) << job.log();
    EXPECT_EQ(std::vector<std::string>{"<variety>result_trickle</variety>\n<result>42</result>"},
              session.trickles(0))
        << session.describe();
    EXPECT_FALSE(job.exists("shared/result_trickle")) << job.log();
    EXPECT_TRUE(machine_removed(job));
}

const LAST_MESSAGE LAST_MESSAGES[] = {
    {"BeforeTheGuestPowersOff", "",
     "at 24 trickle result_trickle <result>42</result>\nat 25 poweroff\n",
     "Virtual machine exited."},
    {"BeforeTheDurationIsReached", "  <job_duration>25</job_duration>\n",
     "at 26 trickle result_trickle <result>42</result>\n", "called ganto_finish(0)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eLastMessage, ::testing::ValuesIn(LAST_MESSAGES),
                         [](const ::testing::TestParamInfo<LAST_MESSAGE>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
