// What the controller reads in what real VirtualBox releases print: the
// machine states, result codes, service failures, version lines, failure
// markers of VBox.log and the restore of a machine without snapshots, one
// table of real texts (with the release that prints them) and the reading
// each must give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// What a text is: the answer of a state query, of any command (its result
// code), of a command VirtualBox's service did not answer, of `--version`,
// a VBox.log after a failed start, or the answer of a restore.
enum class ANSWER { STATE, RESULT, SERVICE, VERSION, VM_LOG, RESTORE };

// One row of the table. The test hands `text` and `exit_status` to the fake runner, or writes
// `text` as the log file, and compares what the wrapper makes of it with `reading`. `name` becomes
// the suffix of the test's name.
struct READING {
    std::string name;
    std::string version;  // the releases that print the text
    ANSWER answer;
    std::string text;
    // Plays no part in VM_LOG rows, where the text is read from a file instead of coming from a
    // command; those rows carry 0.
    int exit_status;
    std::string reading;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of READING.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const READING& r, std::ostream* out) { *out << r.name; }

// The blank at the end belongs to the command line the wrapper runs; the text has to agree with it
// to the last character.
const std::string STATE_QUERY = vbm_line("showvminfo \"ganto_test\" --machinereadable ");
// Which command this is does not matter to the result-code and service rows, which look only at
// how its answer is read.
const std::string ANY_COMMAND = vbm_line("list hostinfo");
const std::string VERSION = vbm_line("--version ");
const std::string RESTORE = vbm_line("snapshot \"ganto_test\" restorecurrent ");

// The machine's name must be the one the fixture gives the job. The VMStateChangeTime line begins
// with the same letters as the VMState line, so a reader has to tell the two apart.
std::string machine_info(const std::string& state) {
    return "name=\"ganto_test\"\nUUID=\"0e7b3c19-6a4d-4f82-b5c1-9d2e8a7f3b60\"\nVMState=\"" +
           state + "\"\nVMStateChangeTime=\"2024-05-14T09:41:07.204000000\"\n";
}

// The state a poll leaves, in one word.
std::string state_reading(const VBOX_VM& vm) {
    // The order of the questions decides the word. A machine that is not held is off or crashed
    // whatever else it reports, and stuck is asked before transition. "held" is left for a held
    // machine that fits no other answer; no row has it as its reading, so it shows up as a
    // failure.
    if (!vm.held()) return vm.crashed() ? "crashed" : "off";
    if (vm.stuck()) return "stuck";
    if (vm.in_transition()) return "transition";
    if (vm.suspended()) return "paused";
    return vm.online() ? "running" : "held";
}

// Result codes such as 0x80004005 are negative as an int. The cast keeps their bits, so the text
// has the eight digits that the rows spell out, in lower case. Ten characters and the terminator
// fit well within the buffer.
std::string hex(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned int>(code));
    return text;
}

// The first cause that applies wins. Two of the words, "VT-x in use" and "VT-x not supported", are
// the reading of no row: if one appears, a marker has been taken for the wrong cause.
std::string vm_log_reading(VBOX_VM& vm) {
    if (vm.is_logged_failure_vm_extensions_disabled()) return "VT-x disabled in the BIOS";
    if (vm.is_logged_failure_vm_extensions_in_use()) return "VT-x in use";
    if (vm.is_logged_failure_vm_extensions_not_supported()) return "VT-x not supported";
    if (vm.is_logged_failure_host_out_of_memory()) return "host out of memory";
    return "generic failure";
}

// Serves the parameterised rows as well as the plain TEST_F at the end. That test has no
// parameter, so nothing in the set-up may call GetParam().
class ReadingTest : public VboxFakeRunnerTest, public testing::WithParamInterface<READING> {
protected:
    // The job's name has to be in the configuration before the machine is named from it. It is
    // also the name inside the command lines, the sample texts and the path of VBox.log.
    ReadingTest() {
        config.job_vm_name = "ganto_test";
        name_registered_machine(vm, config, runner);
    }

    // The reading of the row's text, and the log meanwhile in `log`.
    std::string read(const READING& r, std::string& log) {
        // Only one capture of standard error can be open at a time. The reading is done in a
        // function of its own so that its many returns all come back here, where the capture is
        // closed.
        CaptureStderr();
        std::string reading = read_logged(r);
        log = GetCapturedStderr();
        return reading;
    }

    // Each branch first puts the text where the wrapper will look for it, then makes the call that
    // reads it, and last turns the outcome into words.
    std::string read_logged(const READING& r) {
        std::string command, output;
        switch (r.answer) {
            case ANSWER::STATE:
                runner.on(STATE_QUERY, r.text, r.exit_status);
                vm.poll(true);
                return state_reading(vm);
            case ANSWER::RESULT:
                runner.on(ANY_COMMAND, r.text, r.exit_status);
                command = ANY_COMMAND;
                // Only the returned code is judged here. The raw call is used, so the code is seen
                // without the repeated attempts that the SERVICE rows look for.
                return "code " + hex(vm.vbm_popen_raw(command, output, 45));
            case ANSWER::SERVICE: {
                runner.on(ANY_COMMAND, r.text, r.exit_status);
                const int result = vm.vbm_popen("list hostinfo", vbm_change("host info"));
                // That the service did not answer shows in the waits, not in the returned code:
                // five pauses, each twice the one before, 1 + 2 + 4 + 8 + 16 = 31 seconds on the
                // test's clock. Any other series of waits reads as a plain "failed".
                const bool doubled = clock.sleeps() == std::vector<double>{1, 2, 4, 8, 16};
                return std::string(doubled ? "cannot communicate" : "failed") + ", code " +
                       hex(result);
            }
            case ANSWER::VERSION:
                runner.on(VERSION, r.text, r.exit_status);
                // A failure here is recorded but does not end the row, so the text that was read
                // is still compared and printed.
                EXPECT_EQ(0, vm.get_version_information(output));
                return "version " + output;
            case ANSWER::VM_LOG:
                // The file must exist before refresh_vm_log() runs, and the questions about the
                // cause come after it, since they answer from the log that was read.
                slot.write("ganto_test/Logs/VBox.log", r.text);
                vm.refresh_vm_log();
                return vm_log_reading(vm);
            case ANSWER::RESTORE: {
                runner.on(RESTORE, r.text, r.exit_status);
                // The code is looked at before nothing_restored(). For a machine without snapshots
                // the command ends with status 1, yet the restore must return 0 and report that
                // nothing was restored; a code here would give "failed" instead.
                const int result = vm.restore_snapshot();
                if (result) return "failed, code " + hex(result);
                return vm.nothing_restored() ? "nothing restored" : "restored";
            }
        }
        // Not reached for any of the ANSWER values, as each case returns. A new value without a
        // case would end here with an empty reading, which matches no row.
        return "";
    }
};

TEST_P(ReadingTest, RealTextGivesItsReading) {
    const READING& r = GetParam();
    std::string log;
    // The text after the comparison is put together only when it fails, and by then read() has
    // filled `log`, so the message shows what the wrapper logged for this row.
    EXPECT_EQ(r.reading, read(r, log)) << r.version << "\n" << log;
}

// A state as showvminfo --machinereadable prints it.
READING state(const char* name, const char* version, const char* reading) {
    // The state's name serves twice, as the end of the row's name and as the VMState value in the
    // text. The exit status is 0, as for a query that succeeded.
    return READING{std::string("State_") + name, version, ANSWER::STATE,
                   machine_info(name),           0,       reading};
}

// The cause stands here twice as a symbol and once in words, while the last line also carries the
// general NS_ERROR_FAILURE. The reading must be the specific cause and not a generic failure.
const char VMX_DISABLED_LOG[] =
    "00:00:00.514004 Process ID: 4242\n"
    "00:00:01.234567 VMSetError: /build/src/VBox/VMM/VMMR3/HM.cpp(569) int HMR3Init(PVM); "
    "rc=VERR_VMX_MSR_ALL_VMX_DISABLED\n"
    "00:00:01.234600 VMSetError: VT-x is disabled in the BIOS for all CPU modes\n"
    "00:00:01.240000 Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=NS_ERROR_FAILURE "
    "(0X80004005))\n";
// The symbol VERR_NO_LOW_MEMORY differs from the VERR_NO_MEMORY of another row; both have to be
// read as the host being out of memory.
const char LOW_MEMORY_LOG[] =
    "00:00:00.514004 Process ID: 4242\n"
    "00:00:01.100000 VMSetError: Out of memory condition when allocating memory with low "
    "physical backing. (VERR_NO_LOW_MEMORY)\n"
    "00:00:01.140000 Power up failed (vrc=VERR_NO_LOW_MEMORY, rc=NS_ERROR_FAILURE "
    "(0X80004005))\n";
// Two numbers in parentheses compete: the exit code (0x1) comes first, the result code
// (0x80004005) follows in the Details line. Taking the first one would give 0x00000001.
const char STARTUP_EXIT_CODE[] =
    "Waiting for VM \"ganto_test\" to power on...\n"
    "VBoxManage: error: The virtual machine 'ganto_test' has terminated unexpectedly during "
    "startup with exit code 1 (0x1).  More details may be available in "
    "'/slot/ganto_test/Logs/VBoxHardening.log'\n"
    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component MachineWrap, "
    "interface IMachine\n";
// The only number in parentheses is 0x0 and there is no Details line. Read as a result code it
// would turn a failed start into a success, so the general failure code is required instead.
const char STARTUP_EXIT_CODE_0[] =
    "VBoxManage: error: The virtual machine 'ganto_test' has terminated unexpectedly during "
    "startup with exit code 0 (0x0)\n";
// The code stands in a line that begins with "Code" and not with "Details: code", and so it does
// in the next two texts.
const char XPCOM_NOT_REGISTERED[] =
    "VBoxManage: error: Failed to create the VirtualBox object!\n"
    "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154) - Class not "
    "registered (extended info not available)\n"
    "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to "
    "start.\n";
// Used by two rows, once for the code alone and once for the waits. The digits are printed here as
// 800706BE; the readings have them in lower case because hex() prints the number anew.
const char XPCOM_CALL_FAILED[] =
    "VBoxManage: error: Code NS_ERROR_CALL_FAILED (0x800706BE) - Call to remote object failed "
    "(extended info not available)\n"
    "VBoxManage: error: Context: \"FindMachine(Bstr(VMNameOrUuid).raw(), "
    "machine.asOutParam())\" at line 3139 of file VBoxManageInfo.cpp\n";
// The program's name in front of each line has an .exe ending here, which must not keep the code
// from being found.
const char WINDOWS_NO_SERVICE[] =
    "VBoxManage.exe: error: Failed to create the VirtualBox object!\n"
    "VBoxManage.exe: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution "
    "failed (extended info not available)\n"
    "VBoxManage.exe: error: Most likely, the VirtualBox COM server is not running or failed to "
    "start.\n";
// The version is the last line. The warning before it contains 6.2.0-39-generic, a kernel release
// that also looks like a version and must not be taken for one.
const char VBOXDRV_WARNING[] =
    "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
    "         available for the current kernel (6.2.0-39-generic) or it failed to\n"
    "         load. Please recompile the kernel module and install it by\n"
    "\n"
    "           sudo /sbin/vboxconfig\n"
    "\n"
    "         You will not be able to start VMs until this problem is fixed.\n"
    "7.0.14r161095\n";
// The command fails with status 1 and an access error, but only after it has printed the state.
// The row demands "running": a state line that arrived counts in spite of the error after it.
const char NOT_READY_AFTER_DUMP[] =
    "name=\"ganto_test\"\nVMState=\"running\"\n"
    "VMStateChangeTime=\"2016-02-03T17:25:10.006000000\"\nUSBFilters=\n"
    "VBoxManage: error: The object is not ready\n"
    "VBoxManage: error: Details: code E_ACCESSDENIED (0x80070005), component SessionMachine, "
    "interface IMachine, callee nsISupports\n";

// Names must stay different from one another even after the characters GoogleTest does not accept
// are replaced. A state that is unknown or cut off reads as a transition, so it is taken neither
// for a stopped machine nor for a running one.
const READING READINGS[] = {
    state("poweroff", "4.0-7.2", "off"),
    state("saved", "4.0-7.2", "off"),
    state("teleported", "4.0-7.2", "off"),
    state("aborted", "4.0-7.2", "crashed"),
    state("aborted-saved", "7.0-7.2", "crashed"),
    state("gurumeditation", "4.0-7.2", "stuck"),
    state("running", "4.0-7.2", "running"),
    state("paused", "4.0-7.2", "paused"),
    state("starting", "4.0-7.2", "transition"),
    state("stopping", "4.0-7.2", "transition"),
    state("saving", "4.0-7.2", "transition"),
    state("restoring", "4.0-7.2", "transition"),
    state("teleporting", "4.0-7.2", "transition"),
    state("teleportingpausedvm", "4.0-7.2", "transition"),
    state("teleportingin", "4.0-7.2", "transition"),
    state("livesnapshotting", "4.0-7.2", "transition"),
    state("onlinesnapshotting", "5.0-7.2", "transition"),
    state("snapshotting", "5.0-7.2", "transition"),
    state("deletingsnapshot", "4.0-7.2", "transition"),
    state("deletingsnapshotlive", "4.0-7.2", "transition"),
    state("deletingsnapshotlivepaused", "4.0-7.2", "transition"),
    state("restoringsnapshot", "4.0-7.2", "transition"),
    state("settingup", "4.0-7.2", "transition"),
    state("faulttolerantsyncing", "5.x", "transition"),
    state("unknown", "4.0-7.2", "transition"),
    state("hibernating", "none (a name no release prints)", "transition"),
    {"State_CutMidLine", "any (answer cut short)", ANSWER::STATE,
     "name=\"ganto_test\"\nVMState=\"runn", 0, "transition"},
    {"State_NotReadyAfterTheDump", "5.0", ANSWER::STATE, NOT_READY_AFTER_DUMP, 1, "running"},
    {"Result_DetailsLineNotTheExitCode", "5.0-7.2", ANSWER::RESULT, STARTUP_EXIT_CODE, 1,
     "code 0x80004005"},
    {"Result_ExitCode0IsNoSuccess", "5.0-7.2", ANSWER::RESULT, STARTUP_EXIT_CODE_0, 1,
     "code 0x80004005"},
    {"Result_SessionLocked", "5.0-7.2", ANSWER::RESULT,
     "VBoxManage: error: The machine 'ganto_test' is already locked for a session (or being "
     "unlocked)\nVBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), "
     "component MachineWrap, interface IMachine, callee nsISupports\n",
     1, "code 0x80bb0007"},
    {"Result_CodeLineWithoutDetails", "Linux 4.0-7.2", ANSWER::RESULT, XPCOM_CALL_FAILED, 1,
     "code 0x800706be"},
    {"Result_NotRunningHasNoCode", "7.0-7.2", ANSWER::RESULT,
     "VBoxManage: error: Machine 'ganto_test' is not currently running.\n", 1, "code 0x80004005"},
    {"Result_SyntaxErrorHasNoCode", "4.0-7.2", ANSWER::RESULT,
     "VBoxManage: error: Invalid parameter '--bogus'\n\nUsage:\n\nVBoxManage list [--long|-l] "
     "vms|runningvms|...\n",
     2, "code 0x80004005"},
    {"Service_XpcomNotRegistered", "Linux, macOS 4.0-7.2", ANSWER::SERVICE, XPCOM_NOT_REGISTERED, 1,
     "cannot communicate, code 0x80040154"},
    {"Service_XpcomCallFailed", "Linux, macOS 4.0-7.2", ANSWER::SERVICE, XPCOM_CALL_FAILED, 1,
     "cannot communicate, code 0x800706be"},
    {"Service_WindowsNoService", "Windows 4.0-7.2", ANSWER::SERVICE, WINDOWS_NO_SERVICE, 1,
     "cannot communicate, code 0x80080005"},
    {"Version_Plain", "7.0", ANSWER::VERSION, "7.0.14r161095\n", 0, "version 7.0.14r161095"},
    {"Version_Distribution", "6.1", ANSWER::VERSION, "6.1.38_Ubuntur153438\n", 0,
     "version 6.1.38_Ubuntur153438"},
    {"Version_AfterTheLauncherWarning", "Linux 5.2-7.2", ANSWER::VERSION, VBOXDRV_WARNING, 0,
     "version 7.0.14r161095"},
    {"VmLog_VtxDisabledForAllModes", "5.0-7.2", ANSWER::VM_LOG, VMX_DISABLED_LOG, 0,
     "VT-x disabled in the BIOS"},
    {"VmLog_VtxLockedOrDisabled", "4.0-7.2", ANSWER::VM_LOG,
     "Power up failed (vrc=VERR_VMX_MSR_LOCKED_OR_DISABLED, rc=E_FAIL (0X80004005))\n", 0,
     "VT-x disabled in the BIOS"},
    {"VmLog_NoLowMemory", "4.0-7.2", ANSWER::VM_LOG, LOW_MEMORY_LOG, 0, "host out of memory"},
    {"VmLog_NoMemory", "4.0-7.2", ANSWER::VM_LOG,
     "Power up failed (vrc=VERR_NO_MEMORY, rc=E_FAIL (0X80004005))\n", 0, "host out of memory"},
    {"Restore_NoSnapshots", "5.0-7.2", ANSWER::RESTORE,
     "This machine does not have any snapshots\n", 1, "nothing restored"},
    {"Restore_Restored", "5.0-7.2", ANSWER::RESTORE,
     "Restoring snapshot 'ganto_60' (0e7b3c19-6a4d-4f82-b5c1-9d2e8a7f3b60)\n"
     "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n",
     0, "restored"},
};

// The last argument builds the test's name from the row's name instead of its index, so a failure
// names the text that was misread.
INSTANTIATE_TEST_SUITE_P(Rows, ReadingTest, testing::ValuesIn(READINGS),
                         [](const testing::TestParamInfo<READING>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so State_aborted-saved becomes
                                 // State_aborted_saved. The cast is needed because isalnum() is
                                 // undefined for a negative char.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// An answer far longer than any real one is kept to its first MiB, and the
// log says that the rest was dropped.
TEST_F(ReadingTest, LongAnswerIsCutAndSaidSo) {
    // With a limit of 1048576 bytes this is 3145728 letters and a newline, three times what may be
    // kept.
    runner.on(ANY_COMMAND, std::string(3 * VBOX_ANSWER_LIMIT, 'x') + "\n");
    std::string command = ANY_COMMAND, output;
    CaptureStderr();
    // Cutting the answer is not a failure of the command, so the code stays 0.
    EXPECT_EQ(0, vm.vbm_popen_raw(command, output, 45));
    std::string log = GetCapturedStderr();
    EXPECT_EQ(VBOX_ANSWER_LIMIT, output.size());
    // The number is written out in the expected text; a change of VBOX_ANSWER_LIMIT has to be made
    // here too.
    EXPECT_THAT(log, HasSubstr("longer than 1048576 bytes; the rest was dropped"));
}

}  // namespace
