// Registration and removal against canned VBoxManage answers: run() from each
// starting state of the machine, the registration and disk queries, stale
// machines, and which media deregistration and clean-up close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/app_init_data.h"
#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/result_code_text.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

// The job's machine name. The sample outputs below spell it out again instead of using this
// constant, so the two must be changed together.
const char VM[] = "ganto_0123456789abcdef";
// This and the five templates after it hold <vm> and <slot>, which expand() fills in. Whether a
// template ends in a blank matters, since whole command lines are compared: the start and
// power-off commands have none.
const char QUERY[] = "showvminfo \"<vm>\" --machinereadable ";
const char HDINFO[] = "showhdinfo \"<slot>/vm_image.vdi\" ";
const char REGISTER[] = "registervm \"<slot>/<vm>/<vm>.vbox\" ";
const char STARTVM[] = "startvm \"<vm>\" --type headless";
const char POWEROFF[] = "controlvm \"<vm>\" poweroff";
const char RESTORE[] = "snapshot \"<vm>\" restorecurrent ";
// Stands for the whole creation sequence, from "createvm" on.
const char CREATE[] = "<create>";

// A string and not a character array, because the code's text comes from named_code() when the
// program starts. The same output also serves as the failure of a controller removal further down.
const std::string NOT_FOUND_OUTPUT =
    "VBoxManage: error: Could not find a registered machine named 'ganto_0123456789abcdef'\n"
    "VBoxManage: error: Details: code " +
    named_code(VBOX_E_OBJECT_NOT_FOUND) +
    ", component "
    "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n";
// -182 as VBoxManage would print it.
const char TIMEOUT_OUTPUT[] = "VBoxManage: error: Details: code (0xffffff4a)\n";

// The identifiers that appear in DISK_IN_USE: the machine's stands after its name, the snapshot's
// inside the square brackets. Both must agree with that text.
const char STALE_MACHINE[] = "5d0f6a2e-8c4b-4f1d-b3a7-2e91c6f04d58";
const char STALE_SNAPSHOT[] = "0e7b3c19-6a4d-4f82-b5c1-9d2e8a7f3b60";
// Three identifiers in one answer: the disk's own, the machine's and the snapshot's. The removal
// must address the second one, the first after "In use by VMs:".
const char DISK_IN_USE[] =
    "UUID:           a41c7e93-0b25-4d6f-9e18-73c5b2f8d906\n"
    "State:          created\n"
    "In use by VMs:  ganto_old (UUID: 5d0f6a2e-8c4b-4f1d-b3a7-2e91c6f04d58) "
    "[ganto_600 (UUID: 0e7b3c19-6a4d-4f82-b5c1-9d2e8a7f3b60)]\n";
// The disk is on record, but no "In use by VMs" line follows. There is a medium to close and no
// machine to remove.
const char DISK_UNUSED[] =
    "UUID:           b83f0e25-6d41-4c9a-a7e2-15c9f4d6083b\n"
    "State:          created\n"
    "Location:       /srv/jobs/slot07/vm_image.vdi\n";
// The record points to a file that cannot be found. The disk query must count this as a disk that
// is not registered.
const std::string DISK_FILE_ERROR =
    "VBoxManage: error: Could not find file for the medium '/x/vm_image.vdi' "
    "(VERR_FILE_NOT_FOUND)\n"
    "VBoxManage: error: Details: code " +
    named_code(VBOX_E_FILE_ERROR) + ", component MediumWrap\n";
// The query itself reports no error code here; only the Access Error line tells that the record
// belongs to another image. It has to count as not registered all the same.
const char DISK_UUID_MISMATCH[] =
    "UUID:           b83f0e25-6d41-4c9a-a7e2-15c9f4d6083b\n"
    "State:          inaccessible\n"
    "Access Error:   UUID {1111} of the medium '/x/vm_image.vdi' does not match the value "
    "{2222} stored in the media registry ('/root/.VirtualBox/VirtualBox.xml')\n";

// The name line is needed as well as the state: without it the registration query still counts the
// machine as registered but logs an error.
std::string machine_info(const std::string& state) {
    return "name=\"ganto_0123456789abcdef\"\nVMState=\"" + state + "\"\n";
}

// Members are public so that the cases' arrange functions can set them up.
class VboxRegisterTest : public VboxFakeRunnerTest {
public:
    // The runner is reset after the job is configured, so that a test starts without answers left
    // from the set-up. The capture begins last and therefore holds only what the test itself
    // causes to be logged.
    void SetUp() override {
        configure_test_job(config, vm, runner);

        reset_runner();
        testing::internal::CaptureStderr();
    }
    // The capture has to be closed exactly once. A test that called log() has closed it already,
    // and a second call would find no capture to end.
    void TearDown() override {
        if (!log_taken) testing::internal::GetCapturedStderr();
    }

    // A runner with no answers yet, on which a started machine's log names
    // its process.
    void reset_runner() {
        fresh_runner();
        // The hook acts when the start command runs, as VirtualBox would write its log then. It
        // uses the test's own process id, so the log names a process that exists.
        runner.set_hook([this](const std::string& line) {
            if (line == expand(STARTVM)) {
                slot.write(std::string(VM) + "/Logs/VBox.log",
                           "00:00:00.000100 Process ID: " + std::to_string(getpid()) + "\n");
            }
        });
    }
    // A machine that knows nothing yet but the VirtualBox it runs on, as a
    // new wrapper's is after discovery.
    void fresh_machine() {
        // Replacing the object drops what the previous case left in it, such as the machine's
        // name. The new one needs the runner before discovery, which asks for the version through
        // it.
        vm = VBOX_VM(config);
        vm.set_command_runner(runner);
        // An ASSERT in a helper leaves only the helper; the calling test goes on, with the failure
        // recorded.
        ASSERT_EQ(0, discover_virtualbox(vm, runner, "4.3.12r93733"));
    }
    // Removes the machine's files that an earlier case left in the slot.
    void forget_machine_files() const {
        // The results are ignored because most cases leave some of these files unwritten. A
        // settings file left behind would make the next case register the machine where it should
        // ask for the disk.
        unlink((slot.slot() + "/" + VM + "/" + VM + ".vbox").c_str());
        unlink((slot.slot() + "/" + VM + "/Logs/VBox.log").c_str());
        unlink((slot.slot() + "/VBox.log").c_str());
    }

    // Everything written to standard error so far (once per test).
    const std::string& log() {
        // The first call ends the capture and keeps the text; later calls return the same text,
        // without anything logged in between. A test can therefore also call it just to free
        // standard error for captures of its own.
        if (!log_taken) log_text = testing::internal::GetCapturedStderr();
        log_taken = true;
        return log_text;
    }

    // The command line for VBoxManage arguments written with <vm> and <slot>.
    std::string expand(std::string args) const {
        // For example, the POWEROFF template becomes the VBoxManage command line for controlvm
        // "ganto_0123456789abcdef" poweroff. Text without placeholders passes through with only
        // the program's part added by vbm_line().
        replace_all(args, "<vm>", VM);
        replace_all(args, "<slot>", slot.slot());
        return vbm_line(args);
    }
    // The outputs are given in order, one for each run of the command, and the last one goes on
    // being given. That is why a single "poweroff" answer is enough for a case that sends the
    // query twice.
    void answer(const char* args, const std::vector<std::string>& outputs) {
        for (const std::string& output : outputs) runner.on(expand(args), output);
    }
    // The commands run, with a creation sequence (from "createvm" to the
    // next state query) folded into one CREATE entry.
    std::vector<std::string> commands_seen() const {
        std::vector<std::string> seen;
        bool creating = false;
        for (const std::string& line : runner.commands()) {
            // Commands after createvm are left out until the state query comes, which ends the
            // sequence. A run of createvm, other set-up commands, the query and startvm becomes
            // CREATE, QUERY, STARTVM. If no query follows, everything after createvm is hidden.
            if (creating && line != expand(QUERY)) continue;
            creating = starts_with(line, vbm_line("createvm "));
            seen.push_back(creating ? std::string(CREATE) : line);
        }
        return seen;
    }
    std::vector<std::string> expand_all(const std::vector<std::string>& templates) const {
        std::vector<std::string> lines;
        // CREATE is a marker and not a command, and commands_seen() records it as it stands, so it
        // must not be expanded.
        for (const std::string& t : templates) lines.push_back(t == CREATE ? t : expand(t));
        return lines;
    }

    CURRENT_CLIENT_INIT_DATA init_data{7};
    bool log_taken = false;
    std::string log_text;
};

// A starting state of the machine, whether run() restores the snapshot, and
// the commands and result that follow.
struct STARTING_STATE_CASE {
    const char* name;
    // Receives the fixture as an argument because the table is built outside any test. It runs
    // after the reset, so it has to set only what differs from a slot without machine files and a
    // runner without answers.
    std::function<void(VboxRegisterTest&)> arrange;
    bool restore;
    // The complete list of commands in order: one command too many fails the case just as a
    // missing one does.
    std::vector<std::string> expected;
    int result;
};

// In the cases that go as far as starting, the first QUERY asks whether the machine is registered
// and the last one before STARTVM gives its state. Cases without a settings file go on to the disk
// query, since the loop deletes such files first.
const STARTING_STATE_CASE STARTING_STATES[] = {
    {"registered and stopped",
     [](VboxRegisterTest& t) { t.answer(QUERY, {machine_info("poweroff")}); },
     false,
     {QUERY, QUERY, STARTVM},
     0},
    {"registered and running: powered off, then started",
     [](VboxRegisterTest& t) {
         // Three answers for three queries: registered, still running, and off after the
         // power-off. The start may follow only once the last one has confirmed the stop.
         t.answer(QUERY,
                  {machine_info("running"), machine_info("running"), machine_info("poweroff")});
     },
     false,
     {QUERY, QUERY, POWEROFF, QUERY, STARTVM},
     0},
    {"registered and running, power-off fails",
     [](VboxRegisterTest& t) {
         // One answer serves both queries. As the machine cannot be stopped, run() must neither
         // start it nor ask again, and it returns a code of its own instead of the command's.
         t.answer(QUERY, {machine_info("running")});
         t.answer(POWEROFF, {E_FAIL_OUTPUT});
     },
     false,
     {QUERY, QUERY, POWEROFF},
     RUN_ALREADY_RUNNING},
    {"registered, restored from its snapshot",
     [](VboxRegisterTest& t) { t.answer(QUERY, {machine_info("poweroff")}); },
     true,
     {QUERY, QUERY, RESTORE, STARTVM},
     0},
    {"restore fails: its code, not started",
     [](VboxRegisterTest& t) {
         // A machine whose restore failed must not be started, as it would not be in the state of
         // its snapshot. The caller gets the restore's own code.
         t.answer(QUERY, {machine_info("poweroff")});
         t.answer(RESTORE, {E_FAIL_OUTPUT});
     },
     true,
     {QUERY, QUERY, RESTORE},
     NS_ERROR_FAILURE},
    {"settings file only: registered from it",
     [](VboxRegisterTest& t) {
         // The first answer says that the machine is not registered, the second gives its state
         // after registration. The settings file is what leads to REGISTER; the disk is then not
         // asked for at all.
         t.answer(QUERY, {NOT_FOUND_OUTPUT, machine_info("poweroff")});
         t.slot.write(std::string(VM) + "/" + VM + ".vbox", "<VirtualBox/>\n");
     },
     false,
     {QUERY, REGISTER, QUERY, STARTVM},
     0},
    {"disk unknown: created directly",
     [](VboxRegisterTest& t) {
         // No settings file exists, so the disk query decides. A record whose file is missing
         // leads straight to creation, with no stale machine looked for and no medium closed.
         t.answer(QUERY, {NOT_FOUND_OUTPUT, machine_info("poweroff")});
         t.answer(HDINFO, {DISK_FILE_ERROR});
     },
     false,
     {QUERY, HDINFO, CREATE, QUERY, STARTVM},
     0},
    {"disk record does not match the image: created directly",
     [](VboxRegisterTest& t) {
         // Takes the same path as a missing file although the query printed a record: the mismatch
         // alone makes the disk count as unregistered.
         t.answer(QUERY, {NOT_FOUND_OUTPUT, machine_info("poweroff")});
         t.answer(HDINFO, {DISK_UUID_MISMATCH});
     },
     false,
     {QUERY, HDINFO, CREATE, QUERY, STARTVM},
     0},
    {"registration query timed out",
     [](VboxRegisterTest& t) { t.answer(QUERY, {TIMEOUT_OUTPUT}); },
     false,
     {QUERY},
     RUN_NEEDS_ENVIRONMENT_CLEANUP},
    {"register only, settings file present",
     [](VboxRegisterTest& t) {
         // Registration is the end of the work here, so neither the state query nor the start may
         // follow. The loop sets the flag back to false before the next case.
         t.config.register_only = true;
         t.answer(QUERY, {NOT_FOUND_OUTPUT});
         t.slot.write(std::string(VM) + "/" + VM + ".vbox", "<VirtualBox/>\n");
     },
     false,
     {QUERY, REGISTER},
     RUN_REGISTER_ONLY},
    {"register only, machine created",
     [](VboxRegisterTest& t) {
         // A new machine satisfies the flag just as a registered one does: the run stops after
         // creation without asking for the state.
         t.config.register_only = true;
         t.answer(QUERY, {NOT_FOUND_OUTPUT});
         t.answer(HDINFO, {DISK_FILE_ERROR});
     },
     false,
     {QUERY, HDINFO, CREATE},
     RUN_REGISTER_ONLY},
    {"register only, already registered: nothing but the query",
     [](VboxRegisterTest& t) {
         // The machine is running, yet it is not powered off: with this flag a registered machine
         // is left as it is.
         t.config.register_only = true;
         t.answer(QUERY, {machine_info("running")});
     },
     false,
     {QUERY},
     RUN_REGISTER_ONLY},
};

TEST_F(VboxRegisterTest, RunFromEachStartingState) {
    const auto& cases = STARTING_STATES;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].name);
        // The order matters. The new machine is attached to the runner and discovers VirtualBox
        // through it, so the runner is reset first; `arrange` comes last, because its answers and
        // files would otherwise be wiped out again.
        reset_runner();
        config.register_only = false;
        fresh_machine();
        forget_machine_files();
        cases[i].arrange(*this);

        EXPECT_EQ(cases[i].result, vm.run(cases[i].restore));
        EXPECT_THAT(commands_seen(), ElementsAreArray(expand_all(cases[i].expected)));
        // Holds for every case, including the query that timed out: whatever run() returns, the
        // machine carries the job's name afterwards.
        EXPECT_EQ(VM, vm.vm_name());
    }
}

TEST_F(VboxRegisterTest, RunRemovesAStaleMachineByItsIdentifierThenCreates) {
    config.enable_floppyio = true;
    answer(QUERY, {NOT_FOUND_OUTPUT, machine_info("poweroff")});
    // One answer for two queries. The first finds the disk on record, the second is made by the
    // removal, which takes the owner's identifier from it.
    answer(HDINFO, {DISK_IN_USE});
    std::string stale = STALE_MACHINE;
    // The list names the snapshot by its identifier, and the deletion below has to use that
    // identifier, not the name ganto_600.
    answer(("snapshot \"" + stale + "\" list ").c_str(),
           {"   Name: ganto_600 (UUID: " + std::string(STALE_SNAPSHOT) + ") *\n"});

    EXPECT_EQ(0, vm.run(false));
    // The stale machine is taken apart before it is unregistered: snapshot, bandwidth group, then
    // controllers. The group is taken off the network card before it is removed. The media are
    // closed only after the machine that held them is gone, and without --delete, because the new
    // machine needs the same files.
    EXPECT_THAT(commands_seen(),
                ElementsAreArray(expand_all({
                    QUERY,
                    HDINFO,
                    HDINFO,
                    "snapshot \"" + stale + "\" list ",
                    "snapshot \"" + stale + "\" delete \"" + STALE_SNAPSHOT + "\" ",
                    "modifyvm \"" + stale + "\" --nicbandwidthgroup1 none ",
                    "bandwidthctl \"" + stale + "\" remove \"" + stale + "_net\" ",
                    "storagectl \"" + stale + "\" --name \"Hard Disk Controller\" --remove ",
                    "storagectl \"" + stale + "\" --name \"Floppy Controller\" --remove ",
                    "unregistervm \"" + stale + "\" --delete ",
                    // The stale machine's media records go, their files stay.
                    "closemedium disk \"<slot>/vm_image.vdi\" ",
                    "closemedium floppy \"<slot>/floppy_0.img\" ",
                    CREATE,
                    QUERY,
                    STARTVM,
                })));
    EXPECT_EQ(VM, vm.vm_name());
}

TEST_F(VboxRegisterTest, RunClosesLooseMediaRecordsThenCreates) {
    config.enable_floppyio = true;
    config.enable_isocontextualization = true;
    config.enable_cache_disk = true;
    answer(QUERY, {NOT_FOUND_OUTPUT, machine_info("poweroff")});
    // No owner is named, so the second query leads to no snapshot, controller or unregister
    // command; the removal goes straight to closing the records.
    answer(HDINFO, {DISK_UNUSED});

    EXPECT_EQ(0, vm.run(false));
    // With all three options on, four records are closed, the main disk among them. This differs
    // from deregister_vm(), which leaves the main disk out when the ISO is in use.
    EXPECT_THAT(commands_seen(), ElementsAreArray(expand_all({
                                     QUERY,
                                     HDINFO,
                                     HDINFO,
                                     "closemedium disk \"<slot>/vm_image.vdi\" ",
                                     "closemedium floppy \"<slot>/floppy_0.img\" ",
                                     "closemedium dvd \"<slot>/vm_isocontext.iso\" ",
                                     "closemedium disk \"<slot>/vm_cache.vdi\" ",
                                     CREATE,
                                     QUERY,
                                     STARTVM,
                                 })));
}

TEST_F(VboxRegisterTest, LooseMediaFailuresAreIgnoredAndOnlyImageClosesRetried) {
    config.enable_floppyio = true;
    config.enable_isocontextualization = true;
    config.enable_cache_disk = true;
    answer(HDINFO, {DISK_UNUSED});
    const char* closes[] = {"closemedium disk \"<slot>/vm_image.vdi\" ",
                            "closemedium floppy \"<slot>/floppy_0.img\" ",
                            "closemedium dvd \"<slot>/vm_isocontext.iso\" ",
                            "closemedium disk \"<slot>/vm_cache.vdi\" "};
    for (const char* close : closes) answer(close, {E_FAIL_OUTPUT});

    // Called directly instead of through run(), so that only the failures of the four close
    // commands are in play. The result must be 0 even though all of them fail.
    EXPECT_EQ(0, vm.deregister_stale_vm());
    // In the order of `closes`: the main disk and the floppy are tried once, the ISO and the cache
    // disk six times, that is a first attempt and five more.
    const int attempts[] = {1, 1, 6, 6};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(attempts[i], runner.count(expand(closes[i]))) << closes[i];
    }
    // A record that cannot be closed is normal at this point, so the failures must not appear as
    // errors in the log.
    EXPECT_THAT(log(), Not(HasSubstr("Error in")));
}

TEST_F(VboxRegisterTest, RunStopsAtTheFirstFailingStep) {
    const struct {
        const char* name;
        std::function<void(VboxRegisterTest&)> arrange;
        std::vector<std::string> expected;
    } cases[] = {
        {"registration fails, retried",
         [](VboxRegisterTest& t) {
             t.answer(QUERY, {NOT_FOUND_OUTPUT});
             t.slot.write(std::string(VM) + "/" + VM + ".vbox", "<VirtualBox/>\n");
             // The failing answer goes on being given, so the command appears six times, the first
             // attempt and five more, before run() gives up.
             t.answer(REGISTER, {E_FAIL_OUTPUT});
         },
         {QUERY, REGISTER, REGISTER, REGISTER, REGISTER, REGISTER, REGISTER}},
        {"disk query of the stale-machine removal fails",
         [](VboxRegisterTest& t) {
             t.answer(QUERY, {NOT_FOUND_OUTPUT});
             // The first query succeeds and reports the disk in use. The removal then makes its
             // own query, which fails in all six attempts: 1 + 6 = 7 entries in the expected list.
             t.answer(HDINFO, {DISK_IN_USE, E_FAIL_OUTPUT});
         },
         {QUERY, HDINFO, HDINFO, HDINFO, HDINFO, HDINFO, HDINFO, HDINFO}},
        {"creation fails",
         [](VboxRegisterTest& t) {
             t.answer(QUERY, {NOT_FOUND_OUTPUT});
             t.answer(HDINFO, {DISK_FILE_ERROR});
             // A responder is used because the test does not spell out the full createvm line,
             // only its beginning. Returning false leaves the other commands to the answers set
             // above.
             t.runner.set_responder([](const std::string& line, std::string& output) {
                 if (!starts_with(line, vbm_line("createvm "))) return false;
                 output = E_FAIL_OUTPUT;
                 return true;
             });
         },
         {QUERY, HDINFO, CREATE}},
        {"start fails",
         [](VboxRegisterTest& t) {
             t.answer(QUERY, {machine_info("poweroff")});
             // Unlike registration, the start is tried only once, so a single STARTVM is expected.
             t.answer(STARTVM, {E_FAIL_OUTPUT});
         },
         {QUERY, QUERY, STARTVM}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].name);
        reset_runner();
        fresh_machine();
        forget_machine_files();
        cases[i].arrange(*this);

        // The four failures come from different steps but have the same code, so run() must hand
        // on the code of the step that failed.
        EXPECT_EQ(NS_ERROR_FAILURE, vm.run(false));
        // What the entry point does with the failed machine addresses it.
        EXPECT_EQ(VM, vm.vm_name());
        std::vector<std::string> seen = commands_seen();
        std::vector<std::string> expected = expand_all(cases[i].expected);
        // A failed creation goes no further than its first command.
        if (expected.back() == CREATE) {
            // commands_seen() would hide anything that ran after createvm. Only the last raw
            // command can show that the sequence really stopped there.
            EXPECT_TRUE(starts_with(runner.commands().back(), vbm_line("createvm ")));
        }
        EXPECT_THAT(seen, ElementsAreArray(expected));
    }
}

TEST_F(VboxRegisterTest, RegistrationQueryResults) {
    // `expected` is the return value and `logged` tells whether an error must be written. Both
    // vary on their own: a success without the proper name line returns 0 and is still logged. The
    // name must match up to its closing quote, so the one ending in _old does not count as the
    // job's.
    const struct {
        std::string output;
        int expected;
        bool logged;
    } cases[] = {
        {"name=\"ganto_0123456789abcdef\"\nVMState=\"poweroff\"\n", 0, false},
        {NOT_FOUND_OUTPUT, ERR_NOT_FOUND, false},
        // The timeout wins over anything else in the output.
        {"VBOX_E_OBJECT_NOT_FOUND (0xffffff4a)\n", ERR_TIMEOUT, false},
        // Success without the name line: logged, counted as registered.
        {"VMState=\"poweroff\"\n", 0, true},
        {"name=\"ganto_0123456789abcdef_old\"\n", 0, true},
        {E_FAIL_OUTPUT, NS_ERROR_FAILURE, true},
        // Sample E of VirtualBox: the settings file is gone.
        {"name=\"<inaccessible>\"\nUUID=\"e8a2c4f1-6b39-4d07-a5e1-7c0b93d2f46a\"\n", ERR_NOT_FOUND,
         false},
    };
    log();  // each case captures its own log
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        reset_runner();
        answer(QUERY, {cases[i].output});
        // Opened anew for each case and closed right after the call, so that one case's message
        // cannot satisfy the next one's check.
        testing::internal::CaptureStderr();
        EXPECT_EQ(cases[i].expected, vm.is_registered()) << "case " << i;
        std::string logged = testing::internal::GetCapturedStderr();
        // Checked for the failing answers too: even a timeout or a general failure is taken at its
        // first answer.
        EXPECT_EQ(1, runner.count(expand(QUERY))) << "case " << i << ": not retried";
        if (cases[i].logged) {
            // The message has to carry the code in decimal, the full command and the full output.
            // For the rows that count as registered the code in it is 0.
            EXPECT_THAT(logged, HasSubstr(" Error in registration for VM: " +
                                          std::to_string(cases[i].expected) + "\nArguments:\n" +
                                          expand(QUERY) + "\nOutput:\n" + cases[i].output + "\n"))
                << "case " << i;
        } else if (cases[i].expected == ERR_NOT_FOUND &&
                   std::string(cases[i].output).find("<inaccessible>") != std::string::npos) {
            // The machine is on record, but its settings are gone. This is reported as not found,
            // so that run() creates it again, and the log gives the reason in a sentence of its
            // own instead of the error form.
            EXPECT_THAT(logged,
                        HasSubstr(" is inaccessible (its settings file is gone); creating the "
                                  "job's machine afresh.\n"))
                << "case " << i;
        } else {
            // Comparing with the empty string is stricter than looking for "Error in": a machine
            // that is simply absent, or a timeout, must not log anything here.
            EXPECT_EQ("", logged) << "case " << i;
        }
    }
}

TEST_F(VboxRegisterTest, DiskQueryResults) {
    // Only a record that can be used counts as registered, whether or not a machine holds it. Any
    // error gives false, even the general failure that says nothing about the disk. The code may
    // also appear by name alone, without its number.
    const struct {
        std::string output;
        bool registered;
    } cases[] = {
        {DISK_UNUSED, true},
        {DISK_IN_USE, true},
        {DISK_FILE_ERROR, false},
        {"VBoxManage: error: Details: code " + named_code(VBOX_E_OBJECT_NOT_FOUND) + "\n", false},
        {"VBOX_E_OBJECT_NOT_FOUND\n", false},
        {DISK_UUID_MISMATCH, false},
        {E_FAIL_OUTPUT, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        reset_runner();
        answer(HDINFO, {cases[i].output});
        EXPECT_EQ(cases[i].registered, vm.is_hdd_registered()) << "case " << i;
        // This query is made once even when it fails, unlike the one in the removal of a stale
        // machine, which is repeated.
        EXPECT_EQ(1, runner.count(expand(HDINFO))) << "case " << i << ": not retried";
    }
}

TEST_F(VboxRegisterTest, SettingsFileOfTheJobsMachineOnly) {
    // Nothing has been written to the slot yet, so this is the answer for an empty slot.
    EXPECT_FALSE(vm.is_vm_machine_configuration_available());
    // Two near misses: a complete settings file of another machine, and a file with another name
    // in the right directory. Both the directory and the file must bear the job's name.
    slot.write("ganto_other/ganto_other.vbox", "<VirtualBox/>\n");
    slot.write(std::string(VM) + "/other.vbox", "<VirtualBox/>\n");
    EXPECT_FALSE(vm.is_vm_machine_configuration_available());
    slot.write(std::string(VM) + "/" + VM + ".vbox", "<VirtualBox/>\n");
    EXPECT_TRUE(vm.is_vm_machine_configuration_available());
}

TEST_F(VboxRegisterTest, RegisterLogsTheSlotAndUsesTheJobsName) {
    // The name is empty until the machine is registered; register_vm() has to set it from the
    // configuration, as the command below already contains it.
    EXPECT_EQ("", vm.vm_name());
    EXPECT_EQ(0, vm.register_vm());
    // No answer was set for the command, and the runner's default counts as success, so it runs
    // once without being repeated.
    EXPECT_THAT(runner.commands(), ElementsAreArray(expand_all({REGISTER})));
    EXPECT_EQ(VM, vm.vm_name());
    EXPECT_THAT(log(), HasSubstr(" Register VM. (ganto_0123456789abcdef, slot#7) \n"));
}

TEST_F(VboxRegisterTest, StaleMachineIdentifierCannotChangeTheCommand) {
    // Gives the machine the job's name beforehand, so that the check after the removal can tell
    // whether that name was kept.
    name_registered_machine(vm, config, runner);
    // The identifier ends at the first closing parenthesis, so it is a"$(touch pwned, with a quote
    // and a dollar sign that have a meaning to the shell.
    answer(HDINFO, {"In use by VMs:  x (UUID: a\"$(touch pwned)\n"});
    EXPECT_EQ(0, vm.deregister_stale_vm());
    // The stale machine is removed by its identifier; the job's name stays.
    EXPECT_EQ(VM, vm.vm_name());
    // Inside the quotes of the command line the quote and the dollar sign each get a backslash.
    // The whole identifier thus remains one argument, and the shell neither ends the string early
    // nor runs what follows the dollar sign.
    EXPECT_EQ(1, runner.count(vbm_line("unregistervm \"a\\\"\\$(touch pwned\" --delete ")));
}

TEST_F(VboxRegisterTest, DeregisterClosesTheMediaOfTheConfiguration) {
    const struct {
        const char* name;
        // `remove_media` decides only whether closemedium gets --delete. The unregister command
        // has --delete in all four cases, and the media are closed after it.
        bool floppy, iso, cache, remove_media;
        // The bandwidth group commands depend on the release: 4.3.12 gets both of them, 4.2.0 gets
        // neither.
        const char* version;
        std::vector<std::string> expected;
    } cases[] = {
        {"plain disk, files deleted",
         false,
         false,
         false,
         true,
         "4.3.12r93733",
         {"snapshot \"<vm>\" list ", "modifyvm \"<vm>\" --nicbandwidthgroup1 none ",
          "bandwidthctl \"<vm>\" remove \"<vm>_net\" ",
          "storagectl \"<vm>\" --name \"Hard Disk Controller\" --remove ",
          "unregistervm \"<vm>\" --delete ", "closemedium disk \"<slot>/vm_image.vdi\" --delete "}},
        {"disk and floppy, files kept; still unregistered with --delete",
         true,
         false,
         false,
         false,
         "4.3.12r93733",
         {"snapshot \"<vm>\" list ", "modifyvm \"<vm>\" --nicbandwidthgroup1 none ",
          "bandwidthctl \"<vm>\" remove \"<vm>_net\" ",
          "storagectl \"<vm>\" --name \"Hard Disk Controller\" --remove ",
          "storagectl \"<vm>\" --name \"Floppy Controller\" --remove ",
          "unregistervm \"<vm>\" --delete ", "closemedium disk \"<slot>/vm_image.vdi\" ",
          "closemedium floppy \"<slot>/floppy_0.img\" "}},
        {"ISO and cache disk but not the main disk",
         true,
         true,
         true,
         true,
         "4.3.12r93733",
         {"snapshot \"<vm>\" list ", "modifyvm \"<vm>\" --nicbandwidthgroup1 none ",
          "bandwidthctl \"<vm>\" remove \"<vm>_net\" ",
          "storagectl \"<vm>\" --name \"Hard Disk Controller\" --remove ",
          "storagectl \"<vm>\" --name \"Floppy Controller\" --remove ",
          "unregistervm \"<vm>\" --delete ",
          "closemedium dvd \"<slot>/vm_isocontext.iso\" --delete ",
          "closemedium disk \"<slot>/vm_cache.vdi\" --delete ",
          "closemedium floppy \"<slot>/floppy_0.img\" --delete "}},
        {"ISO without cache disk; no bandwidth group on 4.2.0",
         false,
         true,
         false,
         true,
         "4.2.0r83837",
         {"snapshot \"<vm>\" list ",
          "storagectl \"<vm>\" --name \"Hard Disk Controller\" --remove ",
          "unregistervm \"<vm>\" --delete ",
          "closemedium dvd \"<slot>/vm_isocontext.iso\" --delete "}},
    };
    // Named once before the loop; resetting the runner replaces its answers and leaves the
    // machine's name alone, so `<vm>` is right in all the cases.
    name_registered_machine(vm, config, runner);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].name);
        reset_runner();
        config.enable_floppyio = cases[i].floppy;
        config.enable_isocontextualization = cases[i].iso;
        config.enable_cache_disk = cases[i].cache;
        // Discovery is repeated because the version differs between cases, and it has to come
        // after the reset, which removes the earlier version's answer.
        ASSERT_EQ(0, discover_virtualbox(vm, runner, cases[i].version));
        EXPECT_EQ(0, vm.deregister_vm(cases[i].remove_media));
        EXPECT_THAT(runner.commands(), ElementsAreArray(expand_all(cases[i].expected)));
    }
}

TEST_F(VboxRegisterTest, DeregisterTriesEveryStepOnceWhateverFails) {
    name_registered_machine(vm, config, runner);
    config.enable_floppyio = true;
    // Makes every command fail for which no answer was set, which here means all of them.
    runner.set_default_output(E_FAIL_OUTPUT);
    // The result is 0 although nothing succeeded: a step that fails must not keep the later ones
    // from being tried.
    EXPECT_EQ(0, vm.deregister_vm(true));
    const std::vector<std::string> expected = expand_all({
        "snapshot \"<vm>\" list ",
        "modifyvm \"<vm>\" --nicbandwidthgroup1 none ",
        "bandwidthctl \"<vm>\" remove \"<vm>_net\" ",
        "storagectl \"<vm>\" --name \"Hard Disk Controller\" --remove ",
        "storagectl \"<vm>\" --name \"Floppy Controller\" --remove ",
        "unregistervm \"<vm>\" --delete ",
        "closemedium disk \"<slot>/vm_image.vdi\" --delete ",
        "closemedium floppy \"<slot>/floppy_0.img\" --delete ",
    });
    // The exact list also rules out repeats: each command stands in it once, in the order of a
    // removal that succeeds.
    EXPECT_THAT(runner.commands(), ElementsAreArray(expected));
    // These failures are tolerated, so they must not look like errors to someone reading the job's
    // log.
    EXPECT_THAT(log(), Not(HasSubstr("Error in")));
}

TEST_F(VboxRegisterTest, KeptDisksStayWithAMachineWhoseDiskControllerCannotBeRemoved) {
    // Unregistering with --delete also removes the hard disk images still attached. If the disk
    // controller stays and the media are to be kept, --delete must therefore be left out. It stays
    // when the media may go anyway, or when only the floppy controller is stuck.
    const struct {
        const char* failing;
        bool remove_media;
        const char* unregister;
    } cases[] = {
        {"storagectl \"<vm>\" --name \"Hard Disk Controller\" --remove ", false,
         "unregistervm \"<vm>\" "},
        {"storagectl \"<vm>\" --name \"Hard Disk Controller\" --remove ", true,
         "unregistervm \"<vm>\" --delete "},
        // A floppy image is never kept for another machine.
        {"storagectl \"<vm>\" --name \"Floppy Controller\" --remove ", false,
         "unregistervm \"<vm>\" --delete "},
    };
    name_registered_machine(vm, config, runner);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        reset_runner();
        config.enable_floppyio = true;
        // Only this one command fails; the others, among them the unregister command, succeed with
        // the default answer.
        answer(cases[i].failing, {NOT_FOUND_OUTPUT});
        EXPECT_EQ(0, vm.deregister_vm(cases[i].remove_media));
        int unregistrations = 0;
        for (const std::string& line : runner.commands()) {
            if (starts_with(line, vbm_line("unregistervm "))) ++unregistrations;
        }
        // Counts both forms of the command. Together with the next check it shows that the
        // expected form ran once and the other form not at all.
        EXPECT_EQ(1, unregistrations) << "case " << i;
        EXPECT_EQ(1, runner.count(expand(cases[i].unregister))) << "case " << i;
    }
}

// The slot images a creation attached; VirtualBox's own guest-additions
// image is not the job's and is never closed.
std::set<std::string> slot_media_in(const std::vector<std::string>& lines, const char* command,
                                    const std::string& slot) {
    std::set<std::string> media;
    // The opening quote and the slash after the slot are part of the search text, so a path that
    // merely contains the slot's name somewhere else does not match.
    const std::string quoted_slot = "\"" + slot + "/";
    for (const std::string& line : lines) {
        if (!starts_with(line, vbm_line(command))) continue;
        std::string::size_type at = line.find(quoted_slot);
        if (at == std::string::npos) continue;
        std::string::size_type begin = at + quoted_slot.size();
        // Takes the text from after the slash to the closing quote: "<slot>/vm_cache.vdi" gives
        // vm_cache.vdi. Only the first slot path of a line is read, and a file named by several
        // lines counts once.
        media.insert(line.substr(begin, line.find('"', begin) - begin));
    }
    return media;
}

TEST_F(VboxRegisterTest, CleanupClosesAndDeletesExactlyTheAttachedMedia) {
    // Six of the eight combinations; the floppy together with only the ISO, or with only the cache
    // disk, is not among them.
    const struct {
        bool floppy, iso, cache;
    } cases[] = {
        {false, false, false}, {true, false, false}, {false, false, true},
        {false, true, false},  {false, true, true},  {true, true, true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        reset_runner();
        config.enable_floppyio = cases[i].floppy;
        config.enable_isocontextualization = cases[i].iso;
        config.enable_cache_disk = cases[i].cache;
        config.vm_disk_controller_type = "ide";
        config.vm_disk_controller_model = "PIIX4";
        // The list of media is not written down but taken from what the creation attaches. A new
        // kind of medium is thus covered as soon as it is attached from the slot.
        ASSERT_EQ(0, vm.create_vm()) << "case " << i;
        std::set<std::string> attached =
            slot_media_in(runner.commands(), "storageattach ", slot.slot());
        // Guards the comparison below, which two empty sets would pass without showing anything.
        ASSERT_FALSE(attached.empty()) << "case " << i;

        // Commands and waits of the creation are dropped, so that what follows is the work of
        // cleanup() alone.
        runner.clear_commands();
        clock.clear_sleeps();
        vm.cleanup();
        std::set<std::string> closed =
            slot_media_in(runner.commands(), "closemedium ", slot.slot());
        // Equality covers both directions: no attached file may be left on record, and none may be
        // closed that was not attached.
        EXPECT_EQ(attached, closed) << "case " << i;
        for (const std::string& line : runner.commands()) {
            if (starts_with(line, vbm_line("closemedium "))) {
                EXPECT_THAT(line, testing::EndsWith("\" --delete ")) << "case " << i;
            }
        }
        // Exactly one wait of five seconds, also when several media are closed.
        EXPECT_THAT(clock.sleeps(), ElementsAreArray({5.0})) << "case " << i;
    }
}

TEST_F(VboxRegisterTest, CleanupPowersARunningMachineOffFirst) {
    name_registered_machine(vm, config, runner);
    poll_into_state(vm, runner, "running");
    // Set after the machine has been brought into the running state, so that this answer is the
    // one the query after the power-off receives.
    answer(QUERY, {machine_info("poweroff")});
    vm.cleanup();
    const std::vector<std::string>& lines = runner.commands();
    // The lines are read by index below, so the test must stop here if there are fewer than three.
    ASSERT_GE(lines.size(), 3u);
    // The power-off comes without a query before it: cleanup() goes by the state of the last poll.
    // The query after it confirms the stop, and only then does the removal begin with the list of
    // snapshots.
    EXPECT_EQ(expand(POWEROFF), lines[0]);
    EXPECT_EQ(expand(QUERY), lines[1]);
    EXPECT_EQ(expand("snapshot \"<vm>\" list "), lines[2]);
    // The main disk is closed last and its file deleted, after the machine has been unregistered.
    EXPECT_EQ(expand("closemedium disk \"<slot>/vm_image.vdi\" --delete "), lines.back());
    ASSERT_FALSE(clock.sleeps().empty());
    // Only the last wait is checked, because powering off may add waits of its own before it.
    EXPECT_EQ(5.0, clock.sleeps().back());
}

}  // namespace
