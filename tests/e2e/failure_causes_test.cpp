// End to end: a rehearsal that fails tells its cause on the terminal. The
// emulator's summary (and its report) quote the line of stderr.txt that
// names it, so that nobody has to open the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

using testing::HasSubstr;

class E2eFailureCause : public E2E_TEST {};

TEST_F(E2eFailureCause, SummaryQuotesTheLineThatNamesTheCause) {
    const std::string described =
        "parse_job_file(): can't parse the job description " + job.slot() + "/vbox_job.xml, ";
    const struct {
        const char* name;
        std::string job;
        std::vector<std::string> environment;
        const char* reason;  // of the temporary exit; null for a final exit with `status`
        int status;
        std::string cause;
    } cases[] = {
        {"cut short",
         "<vbox_job>\n  <os_name>Linux26</os_name>\n",
         {},
         nullptr,
         144,
         described + "line 2, after <os_name>: the file ends before </vbox_job>"},
        {"closed by the wrong tag",
         "<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>256</memory_size>\n</vbox_job>\n",
         {},
         nullptr,
         144,
         described + "line 3: <memory_size_mb> is closed by </memory_size>"},
        {"no VBoxManage on the search path",
         "<vbox_job>\n  <os_name>Linux26</os_name>\n</vbox_job>\n",
         {"PATH=/usr/bin:/bin"},
         "Detection of VM Hypervisor failed.",
         0,
         "VBoxManage was not found on the search path (PATH=/usr/bin:/bin)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        job.write("vbox_job.xml", c.job);
        job.set_environment(c.environment);
        E2E_SESSION session = job.run_client({});
        if (c.reason) {
            EXPECT_TRUE(ended_temporarily(job, session, c.reason)) << session.describe();
        } else {
            EXPECT_TRUE(ended_with(job, session, c.status)) << session.describe();
        }
        EXPECT_EQ(session.last_run()["error_line"].str(), c.cause) << job.log();
        EXPECT_THAT(session.emu_output, HasSubstr("\n    cause: " + c.cause + "\n"));
        // Refused before any machine existed.
        EXPECT_EQ(0, job.trace_count("createvm")) << job.read("vbox_trace.txt");
        EXPECT_THAT(job.registered_machines(), testing::IsEmpty());
    }
}

}  // namespace
