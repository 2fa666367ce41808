// The README's rehearsal of a job on the VirtualBox stand-in, run as it is
// written there: a checkpoint, a host crash right after it, and the
// restore from the snapshot in the run that follows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/e2e_job.h"
#include "tests/support/e2e_json.h"
#include "tests/support/readme_recipe.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(RehearsalReadme, OnTheStandInAsDocumented) {
    const std::string source = VMCRADLE_SOURCE_DIR;
    std::string mismatch = readme_build_mismatch(source, VMCRADLE_SIM_DIR);
    if (!mismatch.empty()) GTEST_SKIP() << mismatch;
    std::string commands = readme_shell_block(source + "/README.md", "### On the stand-in");
    ASSERT_THAT(commands, testing::HasSubstr("build/sim"));
    TEMP_DIR tmp;
    // The test-only time scale shortens the stand-in guest's minute.
    CHILD_RESULT r = run_readme_recipe(source, commands, tmp, {"VMCRADLE_TEST_TIME_SCALE=4"}, 300);
    ASSERT_EQ(r.exit_code(), 0) << r.out << r.err;
    JSON_VALUE report;
    std::string error;
    ASSERT_TRUE(parse_json(tmp.read(file_in_made_dir(tmp, "report.json")), report, error)) << error;
    EXPECT_TRUE(crashed_after_a_checkpoint_and_restored(report)) << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr(
                           "run 1: crash: killed the job (SIGKILL) as a host crash would\n"));
    EXPECT_THAT(r.out, testing::HasSubstr("    machine restored from its snapshot"));
}

// The README's check of a job passes the jobs of the sources, as written.
TEST(RehearsalReadme, CheckOfTheJobsAsDocumented) {
    const std::string source = VMCRADLE_SOURCE_DIR;
    std::string mismatch = readme_build_mismatch(source, VMCRADLE_SIM_DIR);
    if (!mismatch.empty()) GTEST_SKIP() << mismatch;
    TEMP_DIR probe;
    if (!probe.exists(source + "/build/qemu-guest/vm_image.vdi")) {
        GTEST_SKIP() << "the test guest is not built (target test-guest)";
    }
    std::string commands = readme_shell_block(source + "/README.md", "### Check the job");
    ASSERT_THAT(commands, testing::HasSubstr("client-emu --check"));
    TEMP_DIR tmp;
    CHILD_RESULT r = run_readme_recipe(source, commands, tmp, {}, 60);
    ASSERT_EQ(r.exit_code(), 0) << r.out << r.err;
    EXPECT_EQ(2, count_of(r.out, "vbox_job.xml: no problem found")) << r.out;
}

}  // namespace
