// End to end: what a person meets who starts the programs by hand: the
// wrapper's --help and --version, the wrapper started on a terminal outside a
// slot, the emulator's explanation of a failed job, its refusals of inputs
// that cannot work, and a job whose machine name is held by an inaccessible
// machine of a slot that is gone.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_run.h"
#include "tests/support/client_emu_run.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// The macro is a string literal that the compiler joins with the program's name. The path has to
// hold from any working directory, because the tests change into a temporary one before they start
// the wrapper.
const std::string WRAPPER = VMCRADLE_BIN_DIR "/vmcradle";
const std::string EMULATOR = VMCRADLE_BIN_DIR "/client-emu";

// Lists hidden files too, in whatever order readdir gives them. A directory that cannot be opened
// yields an empty list, just as an empty one does.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        // The name is copied at once, since the next readdir on the same stream may overwrite the
        // entry.
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

// Runs the wrapper in `dir` with a new terminal as its standard input,
// output and error, the stand-in first on PATH.
CHILD_RESULT run_wrapper_on_terminal(const std::string& dir) {
    CHILD_SPEC spec;
    spec.argv = {WRAPPER};
    spec.cwd = dir;
    spec.environment =
        environment_with({"PATH=" + std::string(VMCRADLE_SIM_DIR) + ":" + getenv("PATH")});
    return run_on_terminal(spec);
}

TEST(E2eNewcomer, WrapperHelpAndVersionAnswerAndLeaveTheDirectoryEmpty) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        TEMP_DIR dir;
        // With sh -c the arguments after the script are numbered from $0, so $0 is the directory,
        // $1 the wrapper and $2 the option. The && keeps the wrapper from starting elsewhere if cd
        // fails, and exec puts it in the shell's place, so status and output are its own.
        CHILD_RESULT r = run_program(
            "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" \"$2\"", dir.path(), WRAPPER, option}, {},
            "", 30);
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const char* part :
             {"Usage: vmcradle", "slot directory", "vbox_job.xml", "vm_image.vdi", "--trickle",
              "--nthreads", "--vmimage", "--register_only", "PATH", "VBoxManage", "VBOX_USER_HOME",
              "Exit status", "194", "stderr.txt"}) {
            EXPECT_THAT(r.out, HasSubstr(part));
        }
        // A normal start leaves stderr.txt in the working directory, as the tests below read it
        // there; an empty listing shows that the option was answered before any log was made.
        EXPECT_THAT(entries(dir.path()), testing::IsEmpty());
    }
    TEMP_DIR dir;
    CHILD_RESULT r = run_program(
        "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" --version", dir.path(), WRAPPER}, {}, "", 30);
    EXPECT_EQ(r.exit_code(), 0);
    // MatchesRegex has to match the whole text, so a line before or after the version, or a
    // missing newline, fails.
    EXPECT_THAT(r.out, testing::MatchesRegex("vmcradle [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    EXPECT_THAT(entries(dir.path()), testing::IsEmpty());
}

// On a terminal the one line names the file and the directory (or where
// reading stopped) and points to --help; the status is the client's.
TEST(E2eNewcomer, WrapperOutsideASlotSaysWhyOnTheTerminal) {
    const struct {
        const char* name;
        const char* job;  // null: none
        // The low eight bits of a negative code: -108 arrives as 148 and -112 as 144. Subtracting
        // 256 below gives back the number that the log shows.
        int status;
        std::string line;  // after "vmcradle: ", before " (see vmcradle --help)"
    } cases[] = {
        {"missing", nullptr, 148,
         "no job description vbox_job.xml in <dir>; vmcradle runs in a job's slot directory"},
        {"cut short", "<vbox_job>\n  <os_name>Linux26</os_name>\n", 144,
         "can't parse the job description <dir>/vbox_job.xml, line 2, after <os_name>: "
         "the file ends before </vbox_job>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEMP_DIR dir;
        if (c.job) dir.write("vbox_job.xml", c.job);
        CHILD_RESULT run = run_wrapper_on_terminal(dir.path());
        std::string line = c.line;
        // Each pass replaces one five-character placeholder and searches again from the start,
        // which ends only because the directory's own path does not contain "<dir>". Other tags in
        // the expected line, such as <os_name>, stay as they are.
        for (std::size_t at; (at = line.find("<dir>")) != std::string::npos;)
            line.replace(at, 5, dir.path());
        EXPECT_EQ(run.exit_code(), c.status) << run.describe() << "\n" << run.out;
        // Output and error share the terminal, so equality also proves that nothing else was
        // printed on either. The terminal turns the newline into "\r\n".
        EXPECT_EQ(run.out, "vmcradle: " + line + " (see vmcradle --help)\r\n");
        EXPECT_THAT(dir.read("stderr.txt"),
                    HasSubstr("can't parse job file: " + std::to_string(c.status - 256)));
    }
}

TEST(E2eNewcomer, WrapperWithoutATerminalKeepsItsMessagesInTheLog) {
    TEMP_DIR dir;
    std::string path = std::string(VMCRADLE_SIM_DIR) + ":" + getenv("PATH");
    CHILD_RESULT r = run_program("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\"", dir.path(), WRAPPER},
                                 {"PATH=" + path}, "", 60);
    // The same status as the "missing" row above: only the place of the message depends on the
    // terminal, not the result.
    EXPECT_EQ(r.exit_code(), 148);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(dir.read("stderr.txt"), HasSubstr("can't open job file vbox_job.xml"));
}

// The demos print one line per preparation stage and the build's output
// only when a stage fails; a cmake that talks and then fails stands in for
// a broken build.
TEST(E2eNewcomer, DemoShowsBuildOutputOnlyWhenAStageFails) {
    const struct {
        std::vector<std::string> args;
        std::string stages;
    } cases[] = {
        {{},
         "Checking the build tools ... done\n"
         "Configuring the build ... done\n"
         "Building vmcradle, client-emu and the VirtualBox stand-in ... failed\n\n"},
        {{"--qemu"},
         "Checking the build tools and QEMU ... done\n"
         "Configuring the build ... done\n"
         "Building vmcradle, client-emu and the QEMU backend's VBoxManage ... failed\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stages);
        TEMP_DIR dir;
        // The script exits with 0 unless its first argument is --build. The configuring call,
        // which passes -S, therefore succeeds with its noise held back, and the build call prints
        // its error and exits with 2.
        dir.write(
            "cmake",
            "#!/bin/sh\necho \"cmake noise $1\"\n[ \"$1\" = --build ] && { echo 'error: broken build'; exit 2; }\nexit 0\n");
        // The search along PATH takes only executable files; without this mode the real cmake
        // further along would be run.
        ASSERT_EQ(chmod(dir.file("cmake").c_str(), 0755), 0);
        std::string path = dir.path() + ":" + getenv("PATH");
        std::vector<std::string> args = {VMCRADLE_SOURCE_DIR "/scripts/demo.sh"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CHILD_RESULT r =
            run_program("/bin/sh", args, {"PATH=" + path, "TMPDIR=" + dir.path()}, "", 120);
        EXPECT_EQ(r.exit_code(), 1);
        // A prefix check: the stage lines must open the output, so noise printed before or between
        // them fails. The next check wants the output of both cmake calls, including the one that
        // succeeded.
        EXPECT_EQ(r.out.compare(0, c.stages.size(), c.stages), 0) << r.out;
        EXPECT_THAT(r.out, HasSubstr("cmake noise -S\ncmake noise --build\nerror: broken build\n"));
        EXPECT_THAT(r.out, HasSubstr("its output is also in " + dir.path() + "/vmcradle-demo-"));
        EXPECT_THAT(r.out, Not(HasSubstr("Running")));
    }
}

// A suite name of its own is needed because GoogleTest does not let TEST and TEST_F share one, and
// E2eNewcomer already uses TEST.
class E2eNewcomerJob : public E2E_TEST {};

TEST_F(E2eNewcomerJob, EmulatorExplainsAFailedJobFromWhatItLeft) {
    job.write(
        "vbox_job.xml",
        "<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>lots</memory_size_mb>\n</vbox_job>\n");
    job.write_disk_image();
    E2E_SESSION session = job.run_client({});
    // 0x80070057 ends in the byte 0x57, which is 87. Read as a signed 32-bit number the same code
    // is -2147024809, the value in the error line below.
    ASSERT_EQ(session.last_exit_status(), 87) << session.describe();
    const std::string meaning =
        "finished with status 87: the low eight bits of VirtualBox's result code 0x80070057 (NS_ERROR_INVALID_ARG)";
    const std::string command = "modifyvm \"" + E2E_JOB::machine_name() +
                                "\" --memory lots: Invalid --memory argument 'lots'";
    EXPECT_EQ(session.last_run()["meaning"].str(), meaning);
    EXPECT_EQ(session.last_run()["error_line"].str(), "Error in modifymem for VM: -2147024809");
    EXPECT_EQ(session.last_run()["failed_command"].str(), command);
    // The report's fields and the printed explanation are compared with the same strings, so a
    // change of wording has to reach both.
    EXPECT_THAT(session.emu_output,
                HasSubstr(meaning +
                          "\n    cause: Error in modifymem for VM: -2147024809\n"
                          "    failed command: " +
                          command + "\n"));
}

TEST_F(E2eNewcomerJob, EmulatorRefusesWhatCannotWorkBeforeTheJobStarts) {
    const std::string missing_parent = job.outside("no/such/slot");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--slot", job.outside("s1"), "--job-file", job.outside("")},
         "client-emu: cannot place " + job.outside("") +
             " as vbox_job.xml: it is a directory, not a file\n"},
        {{"--slot", missing_parent},
         "client-emu: cannot create slot " + missing_parent + ": its parent directory " +
             job.outside("no/such") + " does not exist\n"},
        {{"--slot", job.outside("s2"), "--report", job.outside("none/report.json")},
         "client-emu: cannot write report " + job.outside("none/report.json") +
             ": No such file or directory (create the directory " + job.outside("none") +
             " first, or name a report in one that exists)\n"},
        {{"--slot", job.outside("s3"), "--report", job.outside("")},
         "client-emu: cannot write report " + job.outside("") + ": it is a directory\n"},
    };
    // Each row names a different slot, so nothing one run leaves behind can change the outcome of
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--wrapper", WRAPPER, "--quiet"});
        CHILD_RESULT r = run_program(EMULATOR, args, {}, "", 60);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    // The path is taken from the job's own slot, beside which s2 lies. A wrapper that had run
    // there would have left its log.
    EXPECT_FALSE(job.exists("../s2/stderr.txt"))
        << "the job was started before the report was refused";
}

// Another slot's machine of the same name, its folder removed with the
// slot: the job makes its own machine and runs to its end.
TEST_F(E2eNewcomerJob, InaccessibleMachineOfTheSameNameIsLeftAside) {
    const std::string gone = job.outside("old-slot");
    job.vboxmanage("createvm --name " + E2E_JOB::machine_name() + " --basefolder " + gone +
                   " --ostype Linux26 --register");
    std::error_code error;
    // The error_code form reports a failure instead of throwing. A path that does not exist is no
    // error to it, so the listing below is what proves that the machine was registered and has
    // lost its settings file.
    std::filesystem::remove_all(gone, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_THAT(job.vboxmanage("list vms"), HasSubstr("\"<inaccessible>\""));
    job.write_job("");
    job.write_disk_image();
    // The job has no duration, so the guest's power-off is what ends it, hence the "Virtual
    // machine exited." line expected below.
    job.set_guest_script("at 2 poweroff\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    // One creation shows that the job did not take the registered name for a machine of its own
    // left by an earlier run.
    EXPECT_EQ(1, job.log_count("Create VM.")) << job.log();
    EXPECT_EQ(1, job.log_count("Virtual machine exited.")) << job.log();
    EXPECT_EQ(0, job.log_count("Error in")) << job.log();
}

}  // namespace
