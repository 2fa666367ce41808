// The supervisor driven on the fake clock against a fake VBoxManage: the
// start-up sequence and its ways out, the one-second loop with its pacing,
// client requests, snapshots, throttles, network, completion and exits.
#include "vmcradle/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "api/app_init_data.h"
#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/runtime_state.h"
#include "api/stop_signals.h"
#include "lib/error_numbers.h"
#include "lib/md5.h"
#include "tests/support/result_code_text.h"
#include "tests/support/supervisor_harness.h"
#include "vmcradle/vbox_command_runner.h"
#include "vmcradle/vbox_results.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// The name goes in double quotes because that is how it stands in the command lines, so text built
// with VM can be compared with whole commands, as the pause and resume hooks do with ==.
const std::string VM = "\"" + SUPERVISOR_HARNESS::job_vm_name() + "\"";
// Expected temporary exit text when no reason is recorded: the first line alone. UNMANAGEABLE has
// the same first line followed by a reason line.
const char TEMPORARY[] = "86400\n";
const char UNMANAGEABLE[] = "86400\nVM job unmanageable, restarting later.\n";

// Index of the first command containing `part`, -1 when none does.
int position(const std::vector<std::string>& commands, const std::string& part) {
    // The search takes any part of a command and stops at the first hit. Order checks therefore
    // compare first occurrences; a later repeat of the same command does not change the result.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].find(part) != std::string::npos) return static_cast<int>(i);
    }
    // The -1 sorts below each real index, so an order check such as removal > poweroff would pass
    // with the power-off absent. Callers check the lower index against 0 first.
    return -1;
}

TEST(SupervisorStartTest, FirstRunStartsTheMachineReportsItsPidAndRunsToItsDuration) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>5</job_duration>");
    int status = job.run();

    EXPECT_EQ(0, status);
    EXPECT_EQ(1, job.exit_count());
    EXPECT_EQ(0, job.exit_status());
    EXPECT_TRUE(job.exists("ganto_finish_called"));
    const std::vector<std::string> order = {"--version ",
                                            "list systemproperties",
                                            "list hostinfo ",
                                            "showvminfo " + VM,
                                            "startvm " + VM + " --type headless",
                                            "controlvm " + VM + " cpuexecutioncap 100 ",
                                            "unregistervm " + VM + " --delete "};
    int last = -1;
    for (const std::string& part : order) {
        int at = position(job.commands(), part);
        EXPECT_GT(at, last) << part;
        last = at;
    }
    EXPECT_FALSE(job.ran("restorecurrent"));
    ASSERT_FALSE(job.statuses.empty());
    EXPECT_THAT(job.statuses[0].text,
                HasSubstr("<other_pid>" + std::to_string(job.model.pid) + "</other_pid>"));
    EXPECT_EQ(1, [&] {
        int n = 0;
        for (const STATUS_SEEN& seen : job.statuses)
            n += seen.text.find("<other_pid>") != std::string::npos;
        return n;
    }());
    EXPECT_THAT(job.log(), HasSubstr("Preference change detected"));
    // The checkpoint written once the machine was online.
    EXPECT_EQ("0.000000 0.000000 0 0\n", job.read("vbox_checkpoint.txt").value_or(""));
}

TEST(SupervisorStartTest, ClientSettingsAreLoggedAndAWindowTurnsHeadlessOff) {
    const struct {
        const char* what;
        const char* init_data;
        bool app_info;
        const char* logged;
        bool headless;
    } cases[] = {
        {"plain", "", false, "Detected: VirtualBox 7.0.14r161095\n", true},
        {"window", "<vbox_window>1</vbox_window>\n", false, "Detected: Headless Mode Disabled\n",
         false},
        {"sandbox", "<using_sandbox>1</using_sandbox>\n", false,
         "Detected: Sandbox Configuration Enabled\n", true},
        {"anonymous platform", "", true, "Detected: Anonymous Platform Enabled\n", true},
    };
    for (const auto& row : cases) {
        SUPERVISOR_HARNESS job;
        job.write_job("<job_duration>2</job_duration>");
        job.write_init_data(std::string(row.init_data) + "<project_dir>" + job.slot() +
                            "/project</project_dir>\n");
        if (row.app_info) job.write("project/app_info.xml", "<app_info/>");
        trickle_period = 3600;
        job.run();
        EXPECT_EQ(0, job.exit_status()) << row.what;
        EXPECT_THAT(job.log(), HasSubstr(row.logged)) << row.what;
        EXPECT_THAT(job.log(), HasSubstr("Feature: Enabling trickle-ups (Interval: 3600.000000)\n"))
            << row.what;
        EXPECT_THAT(job.log(),
                    HasSubstr("Detected: Minimum checkpoint interval (600.000000 seconds)\n"))
            << row.what;
        EXPECT_EQ(row.headless, job.ran("startvm " + VM + " --type headless")) << row.what;
        EXPECT_TRUE(job.ran("startvm " + VM)) << row.what;
    }
}

// Calls derive_names directly, without a run. An empty vm_name in a row stands for the digest
// name, which is ganto_ followed by the first 16 characters of the MD5 of the result name.
TEST(SupervisorStartTest, NamesAndCpuCountAreDerivedFromTheClientsData) {
    const std::string digest = md5_string(std::string("wu_42_0")).substr(0, 16);
    const struct {
        bool standalone;
        int vmimage;
        // An nthreads of 0 means not given, and ncpus is used instead. Fractions round up: 2.5
        // threads give 3, 1.5 cpus give 2. The result is at least 1, so -5 threads give 1 even
        // with 4 cpus, while NAN or INFINITY threads fall back to ncpus.
        double nthreads, ncpus;
        // The image number appears in the disk name when it is not 0, so 3 gives vm_image_3.vdi,
        // and the slot number 2 appears in the floppy name. The standalone row gets neither,
        // although its vmimage is 3 and its slot is 2.
        const char *vm_name, *disk, *floppy, *cpus;
    } cases[] = {
        {false, 0, 0, 1, "", "vm_image.vdi", "vm_floppy_2.img", "1"},
        {false, 3, 0, 2, "", "vm_image_3.vdi", "vm_floppy_2.img", "2"},
        {false, 0, 0, 1.5, "", "vm_image.vdi", "vm_floppy_2.img", "2"},
        {false, 0, 4, 1, "", "vm_image.vdi", "vm_floppy_2.img", "4"},
        {false, 0, 2.5, 1, "", "vm_image.vdi", "vm_floppy_2.img", "3"},
        {false, 0, 0.5, 4, "", "vm_image.vdi", "vm_floppy_2.img", "1"},
        // Values no int holds are clamped; values that are no number ignored.
        {false, 0, 1e300, 1, "", "vm_image.vdi", "vm_floppy_2.img", "2147483647"},
        {false, 0, 0, 1e300, "", "vm_image.vdi", "vm_floppy_2.img", "2147483647"},
        {false, 0, NAN, 4, "", "vm_image.vdi", "vm_floppy_2.img", "4"},
        {false, 0, 0, NAN, "", "vm_image.vdi", "vm_floppy_2.img", "1"},
        {false, 0, INFINITY, 2, "", "vm_image.vdi", "vm_floppy_2.img", "2"},
        {false, 0, -5, 4, "", "vm_image.vdi", "vm_floppy_2.img", "1"},
        {true, 3, 0, 1, "ganto_standalone", "vm_image.vdi", "vm_floppy.img", "1"},
    };
    // Config, machine and job are built anew for each row, so no name or cpu count from one row
    // can satisfy the next.
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        VBOX_JOB_CONFIG config;
        VBOX_VM vm{config};
        config.enable_floppyio = true;
        // The job works on this config, so what derive_names sets through the job is read back
        // from config below.
        SUPERVISION job(config, vm);
        strcpy(job.aid.result_name, "wu_42_0");
        job.aid.slot = 2;
        job.aid.ncpus = cases[i].ncpus;
        VMCRADLE_ARGS args;
        args.vmimage = cases[i].vmimage;
        args.nthreads = cases[i].nthreads;
        derive_names(job, args, cases[i].standalone);
        EXPECT_EQ(*cases[i].vm_name ? cases[i].vm_name : "ganto_" + digest, config.job_vm_name)
            << "case " << i;
        EXPECT_EQ(cases[i].standalone ? "standalone" : "wu_42_0", config.vm_description)
            << "case " << i;
        EXPECT_EQ(cases[i].disk, config.disk_image_name) << "case " << i;
        EXPECT_EQ(cases[i].floppy, config.floppy_image_name) << "case " << i;
        EXPECT_EQ(cases[i].cpus, config.cpu_count) << "case " << i;
    }
}

// The machine's name comes from the whole result name as read from the init
// data: long names differing only at their end give machines of their own
// (a name too long for its field once gave the digest of an empty text).
TEST(SupervisorStartTest, ResultNameOfAnyLengthGivesAMachineNameOfItsOwn) {
    const std::string empty_digest_name = "ganto_" + md5_string(std::string()).substr(0, 16);
    std::set<std::string> machine_names;
    for (std::size_t length : {255, 256, 300, 4000, 4095}) {
        for (char last : {'a', 'b'}) {
            const std::string name = std::string(length - 1, 'r') + last;
            const std::string document =
                "<app_init_data>\n<result_name>" + name + "</result_name>\n</app_init_data>\n";
            std::unique_ptr<FILE, int (*)(FILE*)> in(
                fmemopen(const_cast<char*>(document.data()), document.size(), "r"), fclose);
            ASSERT_TRUE(in);
            VBOX_JOB_CONFIG config;
            VBOX_VM vm{config};
            SUPERVISION job(config, vm);
            ASSERT_EQ(0, parse_init_data_file(in.get(), job.aid)) << length;
            derive_names(job, VMCRADLE_ARGS(), false);
            EXPECT_EQ("ganto_" + md5_string(name).substr(0, 16), config.job_vm_name) << length;
            EXPECT_EQ(name, config.vm_description) << length;
            EXPECT_NE(empty_digest_name, config.job_vm_name) << length;
            machine_names.insert(config.job_vm_name);
        }
    }
    EXPECT_EQ(10u, machine_names.size());
}

// The first field of the checkpoint is the elapsed time. At 3601 against a duration of 3600 the
// run stops after its three questions about VirtualBox and the host.
TEST(SupervisorStartTest, CheckpointBeyondTheDurationReturns197BeforeAnyMachineIsTouched) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>3600</job_duration>");
    job.write("vbox_checkpoint.txt", "3601.000000 100.000000 0 0\n");
    // This way out is a plain return value. The exit count of 0 below shows that neither a final
    // nor a temporary exit was recorded.
    EXPECT_EQ(STATUS_BEYOND_DURATION, job.run());
    EXPECT_EQ(0, job.exit_count());
    EXPECT_EQ((std::vector<std::string>{"--version ", "list systemproperties", "list hostinfo "}),
              job.commands());
}

TEST(SupervisorStartTest, MachineThatDoesNotComeOnlineIn300SecondsIsRescheduled) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    // The machine enters this state after startvm and stays there, so the wait for an online state
    // can end by its timeout alone.
    job.model.state_after_start = "restoring";
    double started = 0;
    job.on_command = [&](const std::string& args) {
        // The start of the wait is taken on the fake clock when startvm is issued, which leaves
        // the time used by earlier start-up steps out of the measurement.
        if (args.find("startvm") == 0) started = job.clock.now();
    };
    job.run();
    EXPECT_EQ("86400\nVM Hypervisor failed to enter an online state in a timely fashion.\n",
              job.temporary_exit_text().value_or(""));
    EXPECT_TRUE(job.ran("controlvm " + VM + " poweroff"));
    // The clock is read after the whole run, so the difference also holds the last polling step
    // and the power-off. The 10 seconds above 300 leave room for these.
    EXPECT_GE(job.clock.now() - started, 300);
    EXPECT_LT(job.clock.now() - started, 310);
    // The machine stays registered, because the task is to be taken up again later.
    EXPECT_FALSE(job.ran("unregistervm"));
}

TEST(SupervisorStartTest, ConditionsBeforeTheMachineEndTheRun) {
    const struct {
        const char* what;
        std::function<void(SUPERVISOR_HARNESS&)> setup;
        int status;
        const char* temporary_exit;  // null: a final exit
    } cases[] = {
        {"no VirtualBox",
         [](SUPERVISOR_HARNESS& job) {
             job.model.failures["--version"] =
                 "VBoxManage: error: Details: code " + code_in_parens(NS_ERROR_FAILURE) + "\n";
         },
         0, "86400\nDetection of VM Hypervisor failed.\n"},
        {"sandbox with a window",
         [](SUPERVISOR_HARNESS& job) {
             job.write_init_data(
                 "<using_sandbox>1</using_sandbox>\n<vbox_window>1</vbox_window>\n"
                 "<project_dir>" +
                 job.slot() + "/project</project_dir>\n");
         },
         0, "86400\nIncompatible configuration detected.\n"},
        {"refused version", [](SUPERVISOR_HARNESS& job) { job.model.version = "4.3.0r91033"; }, 0,
         "86400\nIncompatible version of VirtualBox detected; please upgrade.\nnotice\n"},
        {"VirtualBox not answering",
         [](SUPERVISOR_HARNESS& job) {
             job.model.failures["list hostinfo"] = "Host Information:\n";
         },
         0, "86400\nCommunication with VM Hypervisor failed.\n"},
        {"no job description", [](SUPERVISOR_HARNESS&) {}, ERR_FOPEN, nullptr},
        {"broken job description",
         [](SUPERVISOR_HARNESS& job) {
             job.write("vbox_job.xml", "<vbox_job>\n<os_name>x</os_name>\n");
         },
         ERR_XML_PARSE, nullptr},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SUPERVISOR_HARNESS job;
        if (i < 4) job.write_job("");
        cases[i].setup(job);
        int status = job.run();
        EXPECT_EQ(1, job.exit_count()) << cases[i].what;
        EXPECT_EQ(cases[i].status, job.exit_status()) << cases[i].what;
        EXPECT_EQ(cases[i].status, status) << cases[i].what;
        if (cases[i].temporary_exit) {
            EXPECT_EQ(cases[i].temporary_exit, job.temporary_exit_text().value_or(""))
                << cases[i].what;
        } else {
            EXPECT_FALSE(job.temporary_exit_text()) << cases[i].what;
        }
        EXPECT_FALSE(job.ran("startvm")) << cases[i].what;
    }
}

const std::string START_ERROR =
    "VBoxManage: error: The virtual machine has terminated unexpectedly during startup\n"
    "VBoxManage: error: Details: code " +
    named_code(NS_ERROR_FAILURE) + ", component ConsoleWrap\n";

// Makes startvm fail with the same error text for each marker, so the way out is decided by the
// line in the machine's own log. The marker follows a time stamp, as in a real log line.
void fail_start_with_log(SUPERVISOR_HARNESS& job, const std::string& marker) {
    job.model.failures["startvm"] = START_ERROR;
    job.write(job.vm_log_path(), "00:00:00.100000 " + marker + "\n");
}

TEST(SupervisorStartTest, StartFailuresTakeTheirWayOut) {
    const struct {
        const char* what;
        std::function<void(SUPERVISOR_HARNESS&)> setup;
        int status;
        const char* temporary_exit;  // null: a final exit
        bool cleaned_up;             // the machine was removed
        bool logs_dumped;
    } cases[] = {
        {"service crashed while restoring",
         [](SUPERVISOR_HARNESS& job) {
             job.write("vbox_checkpoint.txt", "100.000000 50.000000 0 0\n");
             job.model.failures["restorecurrent"] =
                 "VBoxManage: error: Code RPC_S_SERVER_UNAVAILABLE (0x800706BA)\n";
         },
         ERR_EXEC, nullptr, false, false},
        {"registration query timed out",
         [](SUPERVISOR_HARNESS& job) {
             job.model.failures["showvminfo"] = "VBoxManage: error: timeout (0xffffff4a)\n";
         },
         0, "86400\nVM environment needed to be cleaned up.\n", false, false},
        {"64-bit guest without acceleration",
         [](SUPERVISOR_HARNESS& job) {
             job.model.registered = false;
             job.write_job("<os_name>Linux26_64</os_name>");
             job.write_init_data(
                 "<minor_version>0</minor_version>\n<major_version>7</major_version>\n");
         },
         0, "86400\nPlease upgrade GANTO to the latest version.\n", false, false},
        {"already running and will not stop",
         [](SUPERVISOR_HARNESS& job) {
             job.model.state = "running";
             job.model.failures["controlvm " + VM + " poweroff"] =
                 "VBoxManage: error: Details: code " + named_code(VBOX_E_VM_ERROR) + "\n";
         },
         0, "86400\nVM environment needed to be cleaned up.\n", false, false},
        {"acceleration disabled in the firmware",
         [](SUPERVISOR_HARNESS& job) {
             fail_start_with_log(job, "VERR_VMX_MSR_LOCKED_OR_DISABLED");
         },
         ERR_EXEC, nullptr, true, false},
        {"acceleration not supported",
         [](SUPERVISOR_HARNESS& job) { fail_start_with_log(job, "VERR_SVM_NO_SVM"); },
         NS_ERROR_FAILURE, nullptr, true, false},
        {"acceleration held by another hypervisor",
         [](SUPERVISOR_HARNESS& job) { fail_start_with_log(job, "VERR_VMX_IN_VMX_ROOT_MODE"); }, 0,
         "86400\nForign VM Hypervisor locked hardware acceleration features.\n", false, false},
        {"host out of memory",
         [](SUPERVISOR_HARNESS& job) { fail_start_with_log(job, "VERR_EM_NO_MEMORY"); }, 0,
         "86400\nVM Hypervisor was unable to allocate enough memory to start VM.\n", false, false},
        {"session locked",
         [](SUPERVISOR_HARNESS& job) {
             job.model.failures["startvm"] = "VBoxManage: error: Details: code " +
                                             named_code(VBOX_E_INVALID_OBJECT_STATE) + "\n";
         },
         0, "86400\nVM environment needed to be cleaned up.\n", false, false},
        {"any other failure",
         [](SUPERVISOR_HARNESS& job) { job.model.failures["startvm"] = START_ERROR; },
         NS_ERROR_FAILURE, nullptr, true, true},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SUPERVISOR_HARNESS job;
        job.write_job("");
        cases[i].setup(job);
        job.run();
        EXPECT_EQ(1, job.exit_count()) << cases[i].what;
        EXPECT_EQ(cases[i].status, job.exit_status()) << cases[i].what;
        if (cases[i].temporary_exit) {
            EXPECT_EQ(cases[i].temporary_exit, job.temporary_exit_text().value_or(""))
                << cases[i].what;
        } else {
            EXPECT_FALSE(job.temporary_exit_text()) << cases[i].what;
            EXPECT_TRUE(job.exists("vbox_checkpoint.txt")) << cases[i].what;
        }
        EXPECT_EQ(cases[i].cleaned_up, job.ran("unregistervm")) << cases[i].what;
        EXPECT_EQ(cases[i].logs_dumped, job.log().find("VM Execution Log:") != std::string::npos)
            << cases[i].what;
    }
}

// The machine came up but its process id never showed in its log: it is
// powered off before it is removed, not left running under a removal that
// VirtualBox refuses.
TEST(SupervisorStartTest, MachineWhoseProcessIdNeverShowsIsPoweredOffBeforeRemoval) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    job.model.pid = 0;
    job.run();
    EXPECT_EQ(ERR_TIMEOUT, job.exit_status());
    EXPECT_FALSE(job.temporary_exit_text());
    int poweroff = position(job.commands(), "controlvm " + VM + " poweroff");
    int removal = position(job.commands(), "unregistervm " + VM);
    EXPECT_GE(poweroff, 0);
    EXPECT_GT(removal, poweroff);
    EXPECT_EQ("poweroff", job.model.state);
    EXPECT_FALSE(job.model.registered);
}

TEST(SupervisorStartTest, RegisterOnlyLeavesTheRegisteredMachineInPlace) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    job.config.register_only = true;
    job.model.registered = false;
    job.write(SUPERVISOR_HARNESS::job_vm_name() + "/" + SUPERVISOR_HARNESS::job_vm_name() + ".vbox",
              "<settings/>");
    job.run();
    EXPECT_EQ(ERR_FOPEN, job.exit_status());
    EXPECT_TRUE(job.ran("registervm"));
    EXPECT_FALSE(job.ran("startvm"));
    EXPECT_FALSE(job.ran("unregistervm"));
    EXPECT_FALSE(job.ran("closemedium"));
}

}  // namespace

namespace {

// The client's abort message. Tests whose job has no short duration send it to end the loop, which
// then exits with 194.
const std::string ABORT = "<abort/>";

TEST(SupervisorLoopTest, TicksArePacedToOneSecondAndOverrunsCount) {
    SUPERVISOR_HARNESS job;
    job.poll_every_second = true;  // a slow state poll in every tick
    job.write_job("");
    // How long the state poll takes from the second tick on.
    std::deque<double> poll_takes = {0.25, 3, 90, 0};
    bool looping = false;
    std::size_t first_loop_sleep = 0;
    job.on_command = [&](const std::string& args) {
        if (args.find("cpuexecutioncap") != std::string::npos && !looping) {
            looping = true;
            first_loop_sleep = job.sleeps.size();
        } else if (looping && args.find("showvminfo") == 0 && !poll_takes.empty()) {
            job.clock.advance(poll_takes.front());
            poll_takes.pop_front();
        }
    };
    job.at_elapsed(7, [&] { job.send_control(ABORT); });
    job.run();
    ASSERT_GE(job.sleeps.size(), first_loop_sleep + 4);
    // (sleep, elapsed time before it): the 3-second tick does not sleep and
    // counts 3 seconds; the 90-second one counts 1 and sleeps 1.
    const std::pair<double, double> expected[] = {{1, 0}, {0.75, 1}, {1, 5}, {1, 6}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(expected[i].first, job.sleeps[first_loop_sleep + i].first) << "tick " << i;
        EXPECT_DOUBLE_EQ(expected[i].second, job.sleeps[first_loop_sleep + i].second)
            << "tick " << i;
    }
    EXPECT_EQ(194, job.exit_status());
}

// Resuming at 5990 reaches the 6000 mark after 10 seconds, with no need to loop through the first
// 6000. The duration of 6015 ends the run long before another report is due.
TEST(SupervisorLoopTest, StatusReportEvery6000SecondsOfElapsedTime) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>6015</job_duration>");
    job.write("vbox_checkpoint.txt", "5990.000000 10.000000 0 0\n");
    job.run();
    EXPECT_TRUE(job.ran("snapshot " + VM + " restorecurrent "));
    EXPECT_EQ(0, job.exit_status());
    const std::string& log = job.log();
    EXPECT_THAT(log, HasSubstr("Status Report: Elapsed Time: '6000.000000'"));
    EXPECT_THAT(log, HasSubstr("Status Report: Job Duration: '6015.000000'"));
    EXPECT_THAT(log, Not(HasSubstr("Status Report: Elapsed Time: '5990")));
    std::size_t reports = 0;
    // The CPU time line stands once in a report, so its occurrences count the reports. The search
    // goes on one character past each hit to avoid finding the same one again.
    for (std::size_t at = log.find("Status Report: CPU Time"); at != std::string::npos;
         at = log.find("Status Report: CPU Time", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(1u, reports);
}

// The trigger file starts a wait of 60 seconds before the job ends. The remaining 20 seconds of
// the range allow for the time until the file is noticed.
TEST(SupervisorLoopTest, CompletionTriggerEndsTheJob60To80SecondsAfterItAppears) {
    SUPERVISOR_HARNESS job;
    job.write_job(
        "<enable_shared_directory/><enable_cern_dataformat/>"
        "<completion_trigger_file>done</completion_trigger_file>");
    double appeared = 0, ended = 0;
    job.at_elapsed(25, [&] {
        job.write("shared/done", "");
        appeared = job.clock.now();
    });
    // Seen once is enough: the guest may remove it again.
    job.at_elapsed(45, [&] { std::remove((job.slot() + "/shared/done").c_str()); });
    // The removal of the machine marks the end of the job; the test on ended keeps the first such
    // command.
    job.on_command = [&](const std::string& args) {
        if (args.find("unregistervm") == 0 && ended == 0) ended = job.clock.now();
    };
    job.run();
    EXPECT_EQ(0, job.exit_status());
    EXPECT_TRUE(job.exists("ganto_finish_called"));
    EXPECT_GT(ended - appeared, 60);
    EXPECT_LE(ended - appeared, 80);
    // The job has the output format enabled, yet an end by trigger writes no output marker. An end
    // by duration does, as CompletionByDurationWritesTheOutputMarker checks.
    EXPECT_FALSE(job.exists("output"));
}

TEST(SupervisorLoopTest, SuspendPausesTheMachineAndStopsTimeUntilResume) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>1000</job_duration>");
    double paused_at = -1, resumed_at = -1;
    int suspended_sleeps = 0;
    job.on_command = [&](const std::string& args) {
        if (args == "controlvm " + VM + " pause") paused_at = ganto_job_elapsed_time();
        if (args == "controlvm " + VM + " resume") resumed_at = ganto_job_elapsed_time();
    };
    job.at_elapsed(10, [&] { job.send_control("<suspend/>"); });
    job.on_sleep = [&] {
        if (ganto_published_status().suspended && ++suspended_sleeps == 20)
            job.send_control("<resume/>");
    };
    job.at_elapsed(15, [&] { job.send_control(ABORT); });
    job.run();
    EXPECT_EQ(1, job.count_commands("controlvm " + VM + " pause"));
    EXPECT_EQ(10, paused_at);
    EXPECT_EQ(10, resumed_at);
    EXPECT_GE(suspended_sleeps, 20);
    int before = 0, after = 0;
    for (const STATUS_SEEN& seen : job.statuses) {
        EXPECT_FALSE(seen.suspended) << "status sent while suspended: " << seen.text;
        (seen.elapsed <= 10 ? before : after) += 1;
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
    EXPECT_EQ(194, job.exit_status());
}

TEST(SupervisorLoopTest, NetworkSuspensionUnplugsAndReplugsTheCable) {
    SUPERVISOR_HARNESS job;
    job.write_job("<enable_network/>");
    job.at_elapsed(5,
                   [&] { job.send_heartbeat("<heartbeat/><suspend_network>1</suspend_network>"); });
    job.at_elapsed(10,
                   [&] { job.send_heartbeat("<heartbeat/><suspend_network>0</suspend_network>"); });
    job.at_elapsed(15, [&] { job.send_control(ABORT); });
    job.run();
    std::vector<std::string> commands = job.commands();
    // The machine runs, so the cable is switched through its console.
    int off = position(commands, "controlvm " + VM + " setlinkstate1 off ");
    int on = position(commands, "controlvm " + VM + " setlinkstate1 on ");
    EXPECT_GE(off, 0);
    EXPECT_GT(on, off);
    EXPECT_EQ(1, job.count_commands("setlinkstate1 off"));
    EXPECT_EQ(1, job.count_commands("setlinkstate1 on"));
}

TEST(SupervisorLoopTest, NetworkCountersAreReadEvery600TicksAndReported) {
    SUPERVISOR_HARNESS job;
    job.write_job("<enable_network/>");
    job.write_init_data(
        "<global_preferences><daily_xfer_limit_mb>100</daily_xfer_limit_mb></global_preferences>\n");
    job.model.failures["TransmitBytes"] = "<Counter c=\"4000\" unit=\"bytes\"/>\n";
    job.model.failures["ReceiveBytes"] = "<Counter c=\"20000\" unit=\"bytes\"/>\n";
    double first_read = -1;
    job.on_command = [&](const std::string& args) {
        if (args.find("debugvm") == 0 && first_read < 0) first_read = ganto_job_elapsed_time();
    };
    job.at_elapsed(650, [&] { job.send_control(ABORT); });
    job.run();
    EXPECT_EQ(599, first_read);
    EXPECT_EQ(2, job.count_commands("debugvm " + VM + " statistics"));
    bool reported = false;
    for (const STATUS_SEEN& seen : job.statuses) {
        if (seen.text.find("<bytes_sent>4000.000000</bytes_sent>") != std::string::npos &&
            seen.text.find("<bytes_received>20000.000000</bytes_received>") != std::string::npos) {
            reported = true;
        }
    }
    EXPECT_TRUE(reported);
}

// Runs as long as the test above, past the point where the first reading would come, so the
// missing debugvm command is due to the missing limit.
TEST(SupervisorLoopTest, WithoutADailyTransferLimitNoCounterIsReadOrReported) {
    SUPERVISOR_HARNESS job;
    job.write_job("<enable_network/>");
    job.model.failures["TransmitBytes"] = "<Counter c=\"4000\" unit=\"bytes\"/>\n";
    job.at_elapsed(650, [&] { job.send_control(ABORT); });
    job.run();
    EXPECT_FALSE(job.ran("debugvm"));
    for (const STATUS_SEEN& seen : job.statuses) {
        EXPECT_THAT(seen.text, Not(HasSubstr("<bytes_sent>")));
    }
}

TEST(SupervisorLoopTest, PreferenceChangeReappliesTheThrottles) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    job.at_elapsed(5, [&] {
        // The new preferences are in place before the message that has them read again.
        job.write_init_data(
            "<global_preferences><cpu_usage_limit>50</cpu_usage_limit>"
            "<max_bytes_sec_down>51200</max_bytes_sec_down></global_preferences>\n");
        job.send_control("<reread_app_info/>");
    });
    job.at_elapsed(10, [&] { job.send_control(ABORT); });
    job.run();
    std::vector<std::string> commands = job.commands();
    int first = position(commands, "controlvm " + VM + " cpuexecutioncap 100 ");
    // The cap starts at 100 from start-up and has to be set to 50 after it. The download limit of
    // 51200 bytes a second becomes 50K, as 51200 / 1024 = 50.
    int second = position(commands, "controlvm " + VM + " cpuexecutioncap 50 ");
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_TRUE(job.ran("bandwidthctl " + VM + " set \"" + SUPERVISOR_HARNESS::job_vm_name() +
                        "_net\" --limit 50K "));
    EXPECT_THAT(job.log(), HasSubstr("Checkpoint Interval is now 60 seconds."));
}

// The client holds the job suspended from before the loop: the preferences
// read at the start of supervision are applied once it runs, and once only.
TEST(SupervisorLoopTest, StartUpPreferencesWaitForTheFirstRunningTick) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    int paused = -1, throttled = -1;
    int suspended_sleeps = 0;
    job.on_command = [&](const std::string& args) {
        const int at = static_cast<int>(job.runner.commands().size());
        if (args == "controlvm " + VM + " pause") paused = at;
        if (args.find(" cpuexecutioncap ") != std::string::npos) throttled = at;
    };
    job.send_control("<suspend/>");
    job.on_sleep = [&] {
        if (ganto_published_status().suspended && ++suspended_sleeps == 5)
            job.send_control("<resume/>");
    };
    job.at_elapsed(3, [&] { job.send_control(ABORT); });
    job.run();
    EXPECT_GE(suspended_sleeps, 5);
    EXPECT_GT(paused, 0);
    EXPECT_GT(throttled, paused);
    EXPECT_EQ(1, job.count_commands(" cpuexecutioncap "));
    std::size_t detected = job.log().find("Preference change detected");
    ASSERT_NE(std::string::npos, detected);
    EXPECT_EQ(std::string::npos, job.log().find("Preference change detected", detected + 1));
}

TEST(SupervisorLoopTest, SnapshotsFollowTheMinimumIntervalAndTheOffsetKeepingOne) {
    SUPERVISOR_HARNESS job;
    const int offset = draw_checkpoint_offset();
    const int first = 100 + offset, second = 200 + offset;
    job.write_job("<minimum_checkpoint_interval>100</minimum_checkpoint_interval><job_duration>" +
                  std::to_string(second + 5) + "</job_duration>");
    std::vector<double> taken;
    job.on_command = [&](const std::string& args) {
        if (args.find("take ganto_") != std::string::npos)
            taken.push_back(ganto_job_elapsed_time());
    };
    int sections_while_waiting = -1;
    job.at_elapsed(first - 5, [&] { sections_while_waiting = ganto_open_critical_sections(); });
    std::size_t kept = 0;
    std::string checkpoint;
    job.at_elapsed(second + 1, [&] {
        kept = job.model.snapshots.size();
        checkpoint = job.read("vbox_checkpoint.txt").value_or("");
    });
    job.run();
    ASSERT_EQ(2u, taken.size());
    EXPECT_EQ(first, taken[0]);
    EXPECT_EQ(second, taken[1]);
    EXPECT_TRUE(job.ran("snapshot " + VM + " take ganto_" + std::to_string(first)));
    EXPECT_EQ(1u, kept);
    EXPECT_EQ(0u, checkpoint.find(std::to_string(second) + ".000000 "));
    // Waiting for enough elapsed time keeps no critical section open, so the
    // lost-client watch goes on meanwhile.
    EXPECT_EQ(0, sections_while_waiting);
    EXPECT_EQ(0, job.exit_status());
}

// A rehearsal's fixed offset replaces the drawn one: the first snapshot
// comes right after the interval, later ones every interval.
TEST(SupervisorLoopTest, FixedCheckpointOffsetReplacesTheDrawnOne) {
    SUPERVISOR_HARNESS job;
    ASSERT_NE(0, draw_checkpoint_offset()) << "a drawn offset of 0 would prove nothing";
    job.write_init_data("<checkpoint_period>1</checkpoint_period>\n");
    job.write_job(
        "<minimum_checkpoint_interval>30</minimum_checkpoint_interval>"
        "<job_duration>65</job_duration>");
    std::vector<double> taken;
    job.on_command = [&](const std::string& args) {
        if (args.find("take ganto_") != std::string::npos)
            taken.push_back(ganto_job_elapsed_time());
    };
    VMCRADLE_ARGS args;
    args.checkpoint_offset = 0;
    job.run(args);
    EXPECT_THAT(taken, testing::ElementsAre(30, 60));
    EXPECT_THAT(
        job.log(),
        HasSubstr(
            "Feature: Checkpoint interval offset (0 seconds, fixed by --checkpoint_offset)\n"));
    EXPECT_EQ(0, job.exit_status());
}

TEST(SupervisorLoopTest, SnapshotWaitsForTheClientsCheckpointPeriod) {
    SUPERVISOR_HARNESS job;
    const int offset = job.choose_checkpoint_offset_below(20);
    job.write_init_data("<checkpoint_period>200</checkpoint_period>\n");
    job.write_job("<minimum_checkpoint_interval>10</minimum_checkpoint_interval>");
    std::vector<double> taken;
    job.on_command = [&](const std::string& args) {
        if (args.find("take ganto_") != std::string::npos)
            taken.push_back(ganto_job_elapsed_time());
    };
    job.at_elapsed(250, [&] { job.send_control(ABORT); });
    job.run();
    ASSERT_EQ(1u, taken.size());
    EXPECT_GT(taken[0], 10 + offset + 150);
    EXPECT_LE(taken[0], 201);
}

// One way out of the loop: the job that sets it up, what happens at an elapsed time of 5, and what
// the run must leave behind. The two flags are separate because a machine can be powered off and
// kept, or removed without a power-off when it has already stopped.
struct LOOP_EXIT_CASE {
    const char* what;
    const char* job_elements;
    std::function<void(SUPERVISOR_HARNESS&)> at_5_seconds;
    int status;
    const char* temporary_exit;  // null: a final exit
    bool powered_off;            // a power-off command was run
    bool cleaned_up;             // the machine was removed
};

TEST(SupervisorLoopTest, EveryWayOutOfTheLoopEndsWithItsStatus) {
    const LOOP_EXIT_CASE cases[] = {
        {"client lost", "",
         [](SUPERVISOR_HARNESS&) { ganto_test_seam::publish(&RUNTIME_STATUS::heartbeat_lost, 1); },
         0, TEMPORARY, true, false},
        {"quit", "", [](SUPERVISOR_HARNESS& job) { job.send_control("<quit/>"); }, 0, TEMPORARY,
         true, false},
        {"abort", "", [](SUPERVISOR_HARNESS& job) { job.send_control(ABORT); }, 194, nullptr, true,
         true},
        {"machine stopped, no duration", "",
         [](SUPERVISOR_HARNESS& job) { job.change_machine_state("poweroff"); }, 0, nullptr, false,
         true},
        {"machine stopped before the duration", "<job_duration>1000</job_duration>",
         [](SUPERVISOR_HARNESS& job) { job.change_machine_state("poweroff"); }, 194, nullptr, false,
         true},
        {"machine process ended with 3", "<job_duration>1000</job_duration>",
         [](SUPERVISOR_HARNESS& job) {
             job.end_machine_process(3);
             job.model.state = "poweroff";
         },
         3, nullptr, false, true},
        {"machine crashed", "",
         [](SUPERVISOR_HARNESS& job) { job.change_machine_state("aborted"); }, 194, nullptr, false,
         true},
        {"guest out of memory", "",
         [](SUPERVISOR_HARNESS& job) {
             job.append(job.vm_log_path(), "00:00:05.000000 EXIT_OUT_OF_MEMORY\n");
         },
         205, nullptr, true, true},
        {"host out of memory", "",
         [](SUPERVISOR_HARNESS& job) {
             job.append(job.vm_log_path(), "00:00:05.000000 VERR_NO_MEMORY\n");
             job.change_machine_state("poweroff");
         },
         0, "86400\nVM Hypervisor was unable to allocate enough memory.\n", false, false},
        {"pause refused", "",
         [](SUPERVISOR_HARNESS& job) {
             job.model.failures["controlvm " + VM + " pause"] =
                 "VBoxManage: error: Details: code " + named_code(VBOX_E_INVALID_OBJECT_STATE) +
                 "\n";
             job.send_control("<suspend/>");
         },
         0, UNMANAGEABLE, true, false},
        {"resume refused", "",
         [](SUPERVISOR_HARNESS& job) {
             job.send_control("<suspend/>");
             job.on_sleep = [&job, n = 0]() mutable {
                 if (!ganto_published_status().suspended || ++n != 3) return;
                 job.model.failures["controlvm " + VM + " resume"] =
                     "VBoxManage: error: Details: code " + named_code(VBOX_E_INVALID_OBJECT_STATE) +
                     "\n";
                 job.send_control("<resume/>");
             };
         },
         0, UNMANAGEABLE, true, false},
        {"snapshot failed", "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>",
         [](SUPERVISOR_HARNESS& job) {
             job.model.failures["take ganto_"] =
                 "VBoxManage: error: Details: code " + named_code(VBOX_E_VM_ERROR) + "\n";
         },
         0, UNMANAGEABLE, true, false},
        {"duration reached", "<job_duration>8</job_duration><enable_cern_dataformat/>",
         [](SUPERVISOR_HARNESS&) {}, 0, nullptr, true, true},
        {"temporary exit cannot be recorded", "",
         [](SUPERVISOR_HARNESS& job) {
             mkdir((job.slot() + "/ganto_temporary_exit").c_str(), 0755);
             job.send_control("<quit/>");
         },
         ERR_FOPEN, nullptr, true, false},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const LOOP_EXIT_CASE& row = cases[i];
        SUPERVISOR_HARNESS job;
        if (std::string(row.what) == "snapshot failed") job.choose_checkpoint_offset_below(10);
        job.write_job(row.job_elements);
        job.at_elapsed(5, [&] { row.at_5_seconds(job); });
        job.at_elapsed(400, [&] { job.send_control(ABORT); });
        job.run();
        EXPECT_EQ(1, job.exit_count()) << row.what;
        EXPECT_EQ(row.status, job.exit_status()) << row.what;
        if (row.temporary_exit) {
            EXPECT_EQ(row.temporary_exit, job.temporary_exit_text().value_or("")) << row.what;
        }
        EXPECT_EQ(row.powered_off, job.ran("controlvm " + VM + " poweroff")) << row.what;
        EXPECT_EQ(row.cleaned_up, job.ran("unregistervm")) << row.what;
        EXPECT_EQ(row.status == 0 && !row.temporary_exit, job.exists("ganto_finish_called"))
            << row.what;
    }
}

// The full line as the runner receives it, down to the closing space, since time_out picks out the
// command by it. VM is defined further up in the same source file and is therefore initialised
// first.
const std::string STATE_QUERY = vbm_line("showvminfo " + VM + " --machinereadable ");

TEST(SupervisorLoopTest, VirtualBoxThatLeavesThreeQueriesInARowUnansweredEndsTheRun) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    // From here the next three state queries time out, which is just the number that makes the run
    // give up.
    job.at_elapsed(5, [&] { job.runner.time_out(STATE_QUERY, 3); });
    job.run();
    EXPECT_EQ(1, job.exit_count());
    EXPECT_EQ("86400\nVirtualBox does not answer; restarting later.\n",
              job.temporary_exit_text().value_or(""));
    EXPECT_THAT(job.log(), HasSubstr(" ERROR: VirtualBox did not answer 3 state queries in a "
                                     "row, rescheduling task for a later time.\n"));
    // The power-off is still tried although VirtualBox stopped answering, and the machine stays
    // registered for the restart.
    EXPECT_TRUE(job.ran("controlvm " + VM + " poweroff"));
    EXPECT_FALSE(job.ran("unregistervm"));
}

// Two pairs of timeouts have normal answers between them. A count that was not set back by an
// answer would reach 3 in the second pair and end the run; here it never gets past 2.
TEST(SupervisorLoopTest, AnAnswerBetweenTimeoutsKeepsTheJobRunning) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>30</job_duration>");
    job.at_elapsed(5, [&] { job.runner.time_out(STATE_QUERY, 2); });
    job.at_elapsed(15, [&] { job.runner.time_out(STATE_QUERY, 2); });
    job.run();
    EXPECT_EQ(0, job.exit_status());
    EXPECT_TRUE(job.exists("ganto_finish_called"));
    std::size_t timeouts = 0;
    for (std::size_t at = job.log().find("did not answer in time"); at != std::string::npos;
         at = job.log().find("did not answer in time", at + 1)) {
        ++timeouts;
    }
    // All four timeouts really happened, so the job did not finish merely because the queries were
    // never hit.
    EXPECT_EQ(4u, timeouts);
}

// The client's quit arrives while a pause hangs: once the pause has timed
// out the machine is powered off at once, without another tick's poll.
TEST(SupervisorLoopTest, QuitDuringAHungCallIsActedOnWhenItTimesOut) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    const std::string pause = vbm_line("controlvm " + VM + " pause");
    job.at_elapsed(5, [&] {
        job.runner.time_out(pause, 1);
        job.send_control("<suspend/>");
    });
    job.runner.set_hook([&](const std::string& line) {
        if (line == pause) ganto_test_seam::publish(&RUNTIME_STATUS::quit_requested, 1);
    });
    job.run();
    EXPECT_EQ(TEMPORARY, job.temporary_exit_text().value_or(""));
    const std::vector<std::string>& lines = job.runner.commands();
    int at = position(lines, "controlvm " + VM + " pause");
    ASSERT_GE(at, 0);
    ASSERT_LT(static_cast<std::size_t>(at + 1), lines.size());
    EXPECT_EQ(vbm_line("controlvm " + VM + " poweroff"), lines[at + 1]);
    EXPECT_EQ(1, job.runner.count(pause)) << "a timed-out call is not retried";
    EXPECT_FALSE(job.ran("unregistervm"));
}

// SIGTERM and SIGINT stop the job as the client's quit does; SIGHUP leaves
// only its line.
TEST(SupervisorLoopTest, StopSignalsEndTheRunLikeAQuitAndAHangupIsIgnored) {
    const struct {
        int sig;
        const char* line;
    } cases[] = {
        {SIGTERM, "SIGTERM: software termination signal\n"},
        {SIGINT, "SIGINT: interrupt program\n"},
    };
    for (const auto& c : cases) {
        ganto_reset_stop_signal();
        SUPERVISOR_HARNESS job;
        job.write_job("");
        job.at_elapsed(3, [] { ::raise(SIGHUP); });
        job.at_elapsed(6, [&] { ::raise(c.sig); });
        job.run();
        ganto_reset_stop_signal();
        EXPECT_EQ(1, job.exit_count()) << c.line;
        EXPECT_EQ(TEMPORARY, job.temporary_exit_text().value_or("")) << c.line;
        EXPECT_THAT(job.log(), HasSubstr("SIGHUP: terminal line hangup\n"));
        EXPECT_THAT(job.log(), HasSubstr(c.line));
        EXPECT_THAT(job.log(), HasSubstr(" Stop signal " + std::to_string(c.sig) +
                                         " received; the job will be restarted later.\n"));
        EXPECT_TRUE(job.ran("controlvm " + VM + " poweroff")) << c.line;
        EXPECT_FALSE(job.ran("unregistervm")) << c.line;
        EXPECT_GE(ganto_job_elapsed_time(), 6) << "the hangup did not stop the job";
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

TEST(SupervisorLoopTest, CompletionByDurationWritesTheOutputMarker) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>3</job_duration><enable_cern_dataformat/>");
    job.run();
    // The marker text is written because the job enables the output format and ends by its
    // duration.
    EXPECT_EQ("Work Unit completed!\n", job.read("output").value_or(""));
    EXPECT_EQ(0, job.exit_status());
}

}  // namespace

namespace {

// The real spawn runner against the VirtualBox stand-in, on the real clock.
TEST(SupervisorShellTest, ResultNameWithShellCharactersRunsNothing) {
    const std::string sim_dir = VMCRADLE_SIM_DIR;
    if (access((sim_dir + "/VBoxManage").c_str(), X_OK) != 0) GTEST_SKIP() << "no stand-in";
    SUPERVISOR_HARNESS job;
    set_clock_source(nullptr);
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (sim_dir + ":" + old_path).c_str(), 1);
    setenv("VBOX_USER_HOME", (job.slot() + "/vbox_home").c_str(), 1);
    job.vm.set_command_runner(spawn_command_runner());
    const std::string result_name = "r$(touch pwned1)`touch pwned2`;touch pwned3;'\"x";
    job.write_init_data("<result_name>" + result_name + "</result_name>\n");
    job.write_job(
        "<os_name>Linux26</os_name><memory_size_mb>64</memory_size_mb>"
        "<job_duration>2</job_duration>");
    job.run();
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(0, job.exit_status());
    for (const char* planted : {"pwned1", "pwned2", "pwned3"}) EXPECT_FALSE(job.exists(planted));
    EXPECT_THAT(
        job.read("vbox_trace.txt").value_or(""),
        HasSubstr("--description \"r\\$(touch pwned1)\\`touch pwned2\\`;touch pwned3;'\\\"x\""));
}

}  // namespace
