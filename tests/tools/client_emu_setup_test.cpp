// The emulator's set-up of a slot: job files copied or linked, the init data
// from options or a given file, the shared memory, stale exit files removed;
// bad options and unreadable inputs give a clear error and a non-zero status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/app_init_data.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "tests/support/client_emu_run.h"
#include "vmcradle/command_line.h"

namespace {

// Starts the emulator with various command lines and checks what it leaves in the slot, what it
// prints and how it exits. Where the set-up itself is the subject, the wrapper is /bin/true: it
// ends at once without an exit file, so exit code 4 is the expected result and shows that the
// set-up got as far as running a job. The init data is read back from the slot with
// parse_init_data_file, so the tests see the values as a job would. The later tests cover command
// lines that must stop before a job runs: bad options, unreadable inputs, and requests for help or
// the version.
class ClientEmuSetupTest : public ClientEmuTest {
protected:
    // Reads the file the emulator wrote, so it has to be called after run_emu. If the file is
    // missing or cannot be parsed, the test is marked as failed but goes on with the values that
    // aid has by then.
    APP_INIT_DATA read_init_data() const {
        APP_INIT_DATA aid;
        SCOPED_FILE in(std::fopen((slot() + "/init_data.xml").c_str(), "r"));
        EXPECT_TRUE(in && parse_init_data_file(in.get(), aid) == 0);
        return aid;
    }
};

TEST_F(ClientEmuSetupTest, SlotGetsTheJobFilesInitDataAndSharedMemory) {
    std::string job = dir_.write("job.xml", "<vbox_job>\n</vbox_job>\n");
    std::string image = dir_.write("disk.img", "disk bytes");
    std::string data = dir_.write("data.bin", "data");
    std::string iso = dir_.write("context.iso", "iso");
    std::string secret = dir_.write("auth.txt", "secret-token-123\n");
    std::string project = dir_.file("project");
    // A source may be followed by "=NAME" to give it another name in the slot: disk.img becomes
    // vm_image.vdi, while data.bin, given without a name, keeps its own. The job file takes no
    // name and becomes vbox_job.xml.
    CHILD_RESULT result = run_emu({"--slot",
                                   slot(),
                                   "--report",
                                   report_path(),
                                   "--wrapper",
                                   "/bin/true",
                                   "--job-file",
                                   job,
                                   "--file",
                                   image + "=vm_image.vdi",
                                   "--symlink",
                                   data,
                                   "--link",
                                   iso + "=vm_isocontext.iso",
                                   "--result-name",
                                   "job_42_0",
                                   "--slot-number",
                                   "3",
                                   "--ncpus",
                                   "2",
                                   "--checkpoint-period",
                                   "120",
                                   "--cpu-limit",
                                   "50",
                                   "--max-up",
                                   "1000",
                                   "--max-down",
                                   "3000",
                                   "--daily-xfer-mb",
                                   "10",
                                   "--client-version",
                                   "7.24.1",
                                   "--p-features",
                                   "FPU VMX",
                                   "--sandbox",
                                   "--vbox-window",
                                   "--user-name",
                                   "Ann & Bob",
                                   "--authenticator-file",
                                   secret,
                                   "--userid",
                                   "7",
                                   "--hostid",
                                   "12",
                                   "--host-credit",
                                   "1e6",
                                   "--project-dir",
                                   project});
    EXPECT_EQ(result.exit_code(), 4) << result.err;  // /bin/true leaves no exit file

    EXPECT_EQ(dir_.read("slot/vbox_job.xml"), "<vbox_job>\n</vbox_job>\n");
    EXPECT_EQ(dir_.read("slot/vm_image.vdi"), "disk bytes");
    EXPECT_FALSE(is_symlink((slot() + "/vm_image.vdi").c_str()));
    EXPECT_TRUE(is_symlink((slot() + "/data.bin").c_str()));
    EXPECT_EQ(dir_.read("slot/data.bin"), "data");
    std::string resolved;
    // The file made by --link is checked through the resolving function, which must lead from the
    // name in the slot to the full path of the original.
    EXPECT_EQ(ganto_resolve_filename_s((slot() + "/vm_isocontext.iso").c_str(), resolved), 0);
    EXPECT_EQ(resolved, iso);

    APP_INIT_DATA aid = read_init_data();
    EXPECT_STREQ(aid.result_name, "job_42_0");
    EXPECT_EQ(aid.slot, 3);
    EXPECT_EQ(aid.ncpus, 2);
    EXPECT_EQ(aid.checkpoint_period, 120);
    EXPECT_EQ(aid.global_prefs.cpu_usage_limit, 50);
    EXPECT_EQ(aid.global_prefs.max_bytes_sec_up, 1000);
    EXPECT_EQ(aid.global_prefs.max_bytes_sec_down, 3000);
    EXPECT_EQ(aid.global_prefs.daily_xfer_limit_mb, 10);
    // The three parts are folded into one number to compare them at once: 7.24.1 gives 7 * 10000 +
    // 24 * 100 + 1 = 72401.
    EXPECT_EQ(aid.major_version * 10000 + aid.minor_version * 100 + aid.release, 72401);
    // The features were given in upper case and are expected in lower case.
    EXPECT_STREQ(aid.host_info.p_features, "fpu vmx");
    EXPECT_TRUE(aid.using_sandbox);
    EXPECT_TRUE(aid.vbox_window);
    // An ampersand has to be escaped in the XML file; reading it back unchanged shows that writing
    // and parsing agree.
    EXPECT_STREQ(aid.user_name, "Ann & Bob");
    // The newline at the end of the authenticator file must not become part of the value.
    EXPECT_STREQ(aid.authenticator, "secret-token-123");
    EXPECT_EQ(aid.userid, 7);
    EXPECT_EQ(aid.hostid, 12);
    EXPECT_EQ(aid.host_total_credit, 1e6);
    EXPECT_STREQ(aid.project_dir, project.c_str());
    EXPECT_EQ(aid.shm_key, -1);
    // The process id stays 0 unless --client-pid is given, as the next test does.
    EXPECT_EQ(aid.client_pid, 0);
    EXPECT_EQ(aid.fraction_done_start, 0);
    EXPECT_EQ(aid.fraction_done_end, 1);

    struct stat st;
    ASSERT_EQ(stat((slot() + "/init_data.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the init data holds the account credential";
    ASSERT_EQ(stat((slot() + "/ganto_mmap_file").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8192);
    // The credential belongs in the init data file only. Neither output stream nor the report,
    // which people may pass on, may show it.
    for (const std::string& shown : {result.out, result.err, dir_.read("report.json")}) {
        EXPECT_EQ(shown.find("secret-token-123"), std::string::npos);
    }
}

// Three kinds of member are told apart: those only in the given file stay (77 for the checkpoint
// period), those with an option take its value (ncpus goes from 1 to 4), and the shared memory key
// is replaced even though no option names it.
TEST_F(ClientEmuSetupTest, GivenInitDataIsKeptWhereNoOptionReplacesIt) {
    std::string base =
        dir_.write("base.xml",
                   "<app_init_data>\n<result_name>base_result_1</result_name>\n"
                   "<checkpoint_period>77</checkpoint_period>\n<shm_key>5</shm_key>\n"
                   "<user_name>u</user_name>\n<ncpus>1</ncpus>\n</app_init_data>\n");
    CHILD_RESULT result = run_emu({"--slot", slot(), "--quiet", "--wrapper", "/bin/true",
                                   "--init-data", base, "--ncpus", "4", "--client-pid"});
    EXPECT_EQ(result.exit_code(), 4) << result.err;
    APP_INIT_DATA aid = read_init_data();
    EXPECT_STREQ(aid.result_name, "base_result_1");
    EXPECT_STREQ(aid.user_name, "u");
    EXPECT_EQ(aid.checkpoint_period, 77);
    EXPECT_EQ(aid.ncpus, 4);
    EXPECT_EQ(aid.shm_key, -1) << "the emulator's own shared memory is named";
    EXPECT_GT(aid.client_pid, 0);
}

TEST_F(ClientEmuSetupTest, ExitFilesOfAnEarlierRunAreNotTakenForThisOne) {
    // The slot is made by hand so that the old files are there before the emulator starts; it has
    // to accept a directory that already exists.
    ASSERT_EQ(mkdir(slot().c_str(), 0775), 0);
    dir_.write("slot/ganto_finish_called", "");
    // If the old files were still read, the run would count as finished or as a temporary exit
    // with code 3. Exit code 4 and the empty exit_files below show that both were removed.
    dir_.write("slot/ganto_temporary_exit", "600\n");
    CHILD_RESULT result =
        run_emu({"--slot", slot(), "--quiet", "--report", report_path(), "--wrapper", "/bin/true"});
    EXPECT_EQ(result.exit_code(), 4);
    load_report();
    EXPECT_EQ(report_["runs"][0]["outcome"].str(), "unfinished");
    EXPECT_EQ(report_["runs"][0]["exit_files"].size(), 0u);
}

// Exit code 2 stands for a command line that is wrong in itself, 1 for an option that is well
// formed but whose file or value cannot be used.
TEST_F(ClientEmuSetupTest, BadOptionsAndInputsGiveAClearError) {
    std::string missing = dir_.file("missing");
    std::string garbage = dir_.write("garbage.xml", "not init data\n");
    const struct {
        std::vector<std::string> args;
        // False only in the first two rows, which test that a missing --slot or --wrapper is
        // reported.
        bool with_slot_and_wrapper;
        int exit_code;
        // Only a part of the error text, enough to show that the right cause was named.
        const char* message;
    } cases[] = {
        {{}, false, 2, "--slot DIR is required"},
        {{"--slot", "s"}, false, 2, "--wrapper PROGRAM is required"},
        {{"--frobnicate"}, true, 2, "unknown option --frobnicate"},
        {{"stray"}, true, 2, "unexpected argument 'stray'"},
        {{"--timeout"}, true, 2, "--timeout needs a value"},
        {{"--restart=yes"}, true, 2, "--restart takes no value"},
        {{"--at", "soon:quit"}, true, 2, "bad timed action"},
        {{"--at", "5:dance"}, true, 2, "unknown action 'dance'"},
        {{"--at", "5:quit:now"}, true, 2, "'quit' takes no arguments"},
        {{"--at", "5:reread:speed=3"}, true, 2, "bad preference change 'speed=3'"},
        {{"--shm-key", "0"}, true, 2, "--shm-key: expected -1"},
        {{"--cpu-limit", "150"}, true, 2, "--cpu-limit: expected a percentage"},
        {{"--ncpus", "many"}, true, 2, "--ncpus: 'many' is not a number"},
        {{"--max-runs", "0"}, true, 2, "--max-runs: '0' is not a whole number of at least 1"},
        {{"--client-version", "7.2"}, true, 2, "expected MAJOR.MINOR.RELEASE"},
        {{"--file", "x=a/b"}, true, 2, "'a/b' is not a plain file name"},
        {{"--file", "x=init_data.xml"}, true, 2, "written by the emulator itself"},
        {{"--script", missing}, true, 2, "cannot read script file"},
        {{"--init-data", missing}, true, 1, "cannot read init data file"},
        {{"--init-data", garbage}, true, 1, "cannot parse init data file"},
        {{"--authenticator-file", missing}, true, 1, "cannot read authenticator file"},
        {{"--result-name", std::string(4096, 'r')},
         true,
         1,
         "--result-name: at most 4095 characters"},
        {{"--file", missing}, true, 1, "cannot read"},
        {{"--wrapper", missing}, true, 1, "cannot find an executable program"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::string> args;
        // The valid options come first and the row's own follow. In the last row --wrapper is
        // therefore given twice, and the expected error shows that the later one counts.
        if (cases[i].with_slot_and_wrapper)
            args = {"--slot", slot(), "--quiet", "--wrapper", "/bin/true"};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        CHILD_RESULT result = run_emu(args);
        EXPECT_EQ(result.exit_code(), cases[i].exit_code) << "case " << i << ": " << result.err;
        EXPECT_NE(result.err.find(cases[i].message), std::string::npos)
            << "case " << i << ": " << result.err;
    }
}

// Asked by a person: answered on standard output with status 0, before a
// slot or anything else is made, whatever else the command line says.
TEST_F(ClientEmuSetupTest, HelpAndVersionAnswerAndTouchNothing) {
    const std::string version = std::string("client-emu ") + VMCRADLE_VERSION + "\n";
    const struct {
        std::vector<std::string> args;
        // The start of the expected output; a value that ends in a newline stands for the whole
        // output.
        std::string starts;
    } cases[] = {
        {{"--help"}, "usage: client-emu "},
        {{"-h"}, "usage: client-emu "},
        {{"--version"}, version},
        {{"--slot", "made", "--wrapper", "/bin/true", "--version"}, version},
        {{"--slot", "made", "--report", "made.json", "--help"}, "usage: client-emu "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // A new, empty working directory for each case. The names "made" and "made.json" are
        // relative, so anything the emulator created under them would show up here.
        TEMP_DIR cwd;
        CHILD_SPEC spec;
        spec.argv = {VMCRADLE_BIN_DIR "/client-emu"};
        spec.argv.insert(spec.argv.end(), c.args.begin(), c.args.end());
        spec.cwd = cwd.path();
        spec.time_limit = 30;
        CHILD_RESULT result = run_child(spec);
        EXPECT_EQ(result.exit_code(), 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.compare(0, c.starts.size(), c.starts), 0) << result.out;
        // The version is one line and must be all that is printed, whereas the usage text is
        // compared only at its start.
        if (c.starts.back() == '\n') {
            EXPECT_EQ(result.out, c.starts);
        }
        EXPECT_FALSE(cwd.exists("made"));
        EXPECT_FALSE(cwd.exists("made.json.new"));
    }
}

// Takes every option out of the help text and tries it on the emulator, so the help cannot go on
// naming an option that was removed or renamed.
TEST_F(ClientEmuSetupTest, HelpNamesOnlyOptionsThatExist) {
    CHILD_RESULT help = run_emu({"--help"});
    ASSERT_EQ(help.exit_code(), 0);
    std::size_t options = 0;
    for (std::size_t at = help.out.find("--"); at != std::string::npos;
         at = help.out.find("--", at + 2)) {
        // The name ends at the first character that is neither a lower-case letter nor a hyphen,
        // so "--slot DIR" gives "--slot". If the text ends first, end is npos and substr takes the
        // rest.
        std::size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        std::string option = help.out.substr(at, end - at);
        // The bare separator before the job's arguments is not an option.
        if (option == "--") continue;
        ++options;
        // The value "1" is there for options that need one. Other errors are expected and ignored,
        // such as the missing --slot or --wrapper, which also keeps these calls from starting a
        // job.
        CHILD_RESULT result = run_emu({option, "1"});
        EXPECT_EQ(result.err.find("unknown option"), std::string::npos) << option;
    }
    // Guards the loop itself: if the scan found nothing, the checks above would pass without
    // having tested anything. An option named several times in the help counts each time.
    EXPECT_GT(options, 40u);
}

}  // namespace
