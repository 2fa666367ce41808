// The README's rehearsal of a job on the QEMU backend, run as it is written
// there: the real test guest checkpointed by a disk snapshot, the wrapper
// killed as a host crash would, and the restore from the snapshot in the
// run that follows, to the guest's progress of 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/filesys.h"
#include "tests/support/child_run.h"
#include "tests/support/e2e_job.h"
#include "tests/support/qemu_job.h"
#include "tests/support/readme_recipe.h"
#include "tests/support/temp_dir.h"

namespace {

using RehearsalReadme = QEMU_TEST;

TEST_F(RehearsalReadme, OnQemuAsDocumented) {
    const std::string source = VMCRADLE_SOURCE_DIR;
    std::string mismatch = readme_build_mismatch(source, VMCRADLE_SIM_DIR);
    if (!mismatch.empty()) GTEST_SKIP() << mismatch;
    std::string commands = readme_shell_block(source + "/README.md", "### On QEMU");
    ASSERT_THAT(commands, testing::HasSubstr("build/qemu"));
    TEMP_DIR tmp;
    CHILD_RESULT r = run_readme_recipe(source, commands, tmp, {}, 600);
    ASSERT_EQ(r.exit_code(), 0) << r.out << r.err;
    JSON_VALUE report;
    std::string error;
    ASSERT_TRUE(parse_json(tmp.read(file_in_made_dir(tmp, "report.json")), report, error)) << error;
    EXPECT_TRUE(crashed_after_a_checkpoint_and_restored(report)) << r.out;
    const std::string log = tmp.read(file_in_made_dir(tmp, "slot/stderr.txt"));
    EXPECT_EQ(1, count_of(log, "Restore completed.")) << log;
    // The machine log copied into the wrapper's log at the end holds it too.
    EXPECT_LE(1, count_of(log, "Guest Log: guest: resuming at"))
        << "the guest went on from its files";
    EXPECT_TRUE(processes_where([&](const std::string& proc_dir) {
                    return read_file(proc_dir + "/cmdline").find(tmp.path()) != std::string::npos;
                }).empty())
        << "a process of the rehearsal is left";
}

// The README's build of everything, as written, in a fresh clone of the
// sources (its kernel package download taken from this build's, when there).
TEST_F(RehearsalReadme, BuildOfEverythingWorksOnAFreshClone) {
    const std::string source = VMCRADLE_SOURCE_DIR;
    if (!is_dir_follow_symlinks((source + "/.git").c_str()) &&
        !is_file_follow_symlinks((source + "/.git").c_str())) {
        GTEST_SKIP() << source << " is not a git checkout";
    }
    std::string commands = readme_shell_block(source + "/README.md", "### Build everything");
    ASSERT_THAT(commands, testing::HasSubstr("cmake -S . -B build"));
    TEMP_DIR tmp;
    const std::string clone = tmp.file("clone");
    CHILD_RESULT cloned =
        run_program("/bin/sh", {"-c", "git clone -q \"$0\" \"$1\"", source, clone}, {}, "", 120);
    ASSERT_EQ(0, cloned.exit_code()) << cloned.out << cloned.err;
    const std::string downloads = std::string(VMCRADLE_TEST_GUEST_DIR) + "/downloads";
    if (is_dir_follow_symlinks(downloads.c_str())) {
        tmp.make_dir("clone/build/qemu-guest");
        CHILD_RESULT copied = run_program(
            "/bin/sh",
            {"-c", "cp -r \"$0\" \"$1\"", downloads, clone + "/build/qemu-guest/downloads"}, {}, "",
            60);
        ASSERT_EQ(0, copied.exit_code()) << copied.err;
    }
    CHILD_RESULT r = run_readme_recipe(clone, commands, tmp, {}, 850);
    ASSERT_EQ(0, r.exit_code()) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0)
                                << r.err;
    for (const char* built : {"build/bin/vmcradle", "build/bin/client-emu", "build/sim/VBoxManage",
                              "build/qemu/VBoxManage", "build/qemu-guest/vm_image.vdi"}) {
        EXPECT_TRUE(tmp.exists(std::string("clone/") + built)) << built;
    }
}

}  // namespace
