// End to end: the demo job shipped in examples/ runs as scripts/demo.sh runs
// it and completes: its guest logs, reports progress, sends its trickle and
// shuts down.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

class E2eExample : public E2E_TEST {};

TEST_F(E2eExample, DemoJobCompletes) {
    const std::string examples = std::string(VMCRADLE_SOURCE_DIR) + "/examples/";
    E2E_SESSION session = job.run_client(
        {"--job-file", examples + "vbox_job.xml", "--file", examples + "vm_image.vdi", "--file",
         examples + "vboxsim-guest", "--result-name", "vmcradle_demo_0"},
        150, {"--trickle", "20"});
    ASSERT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(1, job.log_count("Virtual machine exited.")) << job.log();
    EXPECT_EQ(1, job.log_count("Guest Log: demo guest: stage 3 of 3 finished")) << job.log();
    EXPECT_EQ(job.read("init_data.xml"), job.read("shared/init_data_copy.xml"));

    const std::vector<std::string> trickles = session.trickles(0);
    const std::string result_trickle =
        "<variety>result_trickle</variety>\n<result><stage>2</stage><value>42</value></result>";
    EXPECT_NE(trickles.end(), std::find(trickles.begin(), trickles.end(), result_trickle))
        << session.describe();
    EXPECT_EQ(1, session.highest_fraction(0));
    EXPECT_NE("", session.run(0)["web_graphics_url"].str());
    EXPECT_NE("", session.run(0)["remote_desktop_addr"].str());
    EXPECT_TRUE(machine_removed(job));
}

}  // namespace
