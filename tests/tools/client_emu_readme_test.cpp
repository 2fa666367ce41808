// The rehearsal of tools/client-emu/README.md, run exactly as written there,
// so that the documented commands keep working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/client_emu_run.h"
#include "tests/support/e2e_json.h"
#include "tests/support/temp_dir.h"

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first ```sh block after `heading`.
std::string shell_block(const std::string& markdown, const std::string& heading) {
    std::size_t at = markdown.find(heading);
    if (at == std::string::npos) return "";
    std::size_t start = markdown.find("```sh\n", at);
    if (start == std::string::npos) return "";
    start += 6;
    std::size_t end = markdown.find("```", start);
    return end == std::string::npos ? "" : markdown.substr(start, end - start);
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

TEST(ClientEmuReadme, RehearsalRunsAsDocumented) {
    const std::string source = VMCRADLE_SOURCE_DIR;
    // The commands name the build directory "build" beside the sources.
    if (real_path(source + "/build/sim") != real_path(VMCRADLE_SIM_DIR)) {
        GTEST_SKIP() << "this build is not " << source << "/build, which the README names";
    }
    std::string commands = shell_block(read_text(source + "/tools/client-emu/README.md"), "## A rehearsal");
    ASSERT_THAT(commands, testing::HasSubstr("client-emu"));
    TEMP_DIR dir;
    // A private TMPDIR keeps the rehearsal's slot, home and report apart
    // from any other run; the test-only time scale shortens its waits.
    CHILD_RESULT r = run_program("/bin/sh", {"-e", "-c", "cd \"$0\" && " + commands, source},
                                         {"TMPDIR=" + dir.path(), "VMCRADLE_TEST_TIME_SCALE=4"}, "", 300);
    ASSERT_EQ(r.exit_code(), 0) << r.out << r.err;
    JSON_VALUE report;
    std::string error;
    ASSERT_TRUE(parse_json(dir.read("demo-report.json"), report, error)) << error;
    ASSERT_EQ(report["runs"].size(), 2u) << r.out;
    const JSON_VALUE& first = report["runs"][0];
    EXPECT_EQ(first["outcome"].str(), "temporary_exit");
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < first["controls"].size(); ++i) {
        if (!first["controls"][i]["taken"].is_null()) taken.push_back(first["controls"][i]["request"].str());
    }
    EXPECT_THAT(taken, testing::ElementsAre("suspend", "resume", "quit"));
    const JSON_VALUE& second = report["runs"][1];
    EXPECT_EQ(second["outcome"].str(), "success");
    EXPECT_DOUBLE_EQ(second["last_status"]["fraction_done"].num(), 1.0);
    EXPECT_THAT(r.out, testing::HasSubstr("run 2 ("));
    EXPECT_THAT(r.out, testing::HasSubstr("finished with status 0: job done"));
}

}  // namespace
