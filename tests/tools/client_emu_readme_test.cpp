// The rehearsal of tools/client-emu/README.md, run exactly as written there,
// so that the documented commands keep working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/e2e_json.h"
#include "tests/support/readme_recipe.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ClientEmuReadme, RehearsalRunsAsDocumented) {
    const std::string source = VMCRADLE_SOURCE_DIR;
    std::string mismatch = readme_build_mismatch(source, VMCRADLE_SIM_DIR);
    if (!mismatch.empty()) GTEST_SKIP() << mismatch;
    std::string commands =
        readme_shell_block(source + "/tools/client-emu/README.md", "## A rehearsal");
    ASSERT_THAT(commands, testing::HasSubstr("client-emu"));
    TEMP_DIR dir;
    // A private TMPDIR keeps the rehearsal's slot, home and report apart
    // from any other run; the test-only time scale shortens its waits.
    CHILD_RESULT r = run_readme_recipe(source, commands, dir, {"VMCRADLE_TEST_TIME_SCALE=4"}, 300);
    ASSERT_EQ(r.exit_code(), 0) << r.out << r.err;
    JSON_VALUE report;
    std::string error;
    ASSERT_TRUE(parse_json(dir.read("demo-report.json"), report, error)) << error;
    ASSERT_EQ(report["runs"].size(), 2u) << r.out;
    const JSON_VALUE& first = report["runs"][0];
    EXPECT_EQ(first["outcome"].str(), "temporary_exit");
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < first["controls"].size(); ++i) {
        if (!first["controls"][i]["taken"].is_null())
            taken.push_back(first["controls"][i]["request"].str());
    }
    EXPECT_THAT(taken, testing::ElementsAre("suspend", "resume", "quit"));
    const JSON_VALUE& second = report["runs"][1];
    EXPECT_EQ(second["outcome"].str(), "success");
    EXPECT_DOUBLE_EQ(second["last_status"]["fraction_done"].num(), 1.0);
    EXPECT_THAT(r.out, testing::HasSubstr("run 2 ("));
    EXPECT_THAT(r.out, testing::HasSubstr("finished with status 0: job done"));
}

}  // namespace
