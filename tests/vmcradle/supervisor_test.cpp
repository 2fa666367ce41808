// The supervisor driven on the fake clock against a fake VBoxManage: the
// start-up sequence and its ways out, the one-second loop with its pacing,
// client requests, snapshots, throttles, network, completion and exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "api/ganto_api.h"
#include "api/runtime_state.h"
#include "tests/support/supervisor_harness.h"
#include "vmcradle/supervisor.h"

using testing::HasSubstr;
using testing::Not;

namespace {

const std::string VM = "\"" + SUPERVISOR_HARNESS::job_vm_name() + "\"";
const char TEMPORARY[] = "86400\n";
const char UNMANAGEABLE[] = "86400\nVM job unmanageable, restarting later.\n";

// Index of the first command containing `part`, -1 when none does.
int position(const std::vector<std::string>& commands, const std::string& part) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].find(part) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

double fraction_in(const std::string& status) {
    std::string::size_type at = status.find("<fraction_done>");
    return at == std::string::npos ? -1 : atof(status.c_str() + at + 15);
}

TEST(SupervisorStartTest, FirstRunStartsTheMachineReportsItsPidAndRunsToItsDuration) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>5</job_duration>");
    int status = job.run();

    EXPECT_EQ(0, status);
    EXPECT_EQ(1, job.exit_count());
    EXPECT_EQ(0, job.exit_status());
    EXPECT_TRUE(job.exists("ganto_finish_called"));
    const std::vector<std::string> order = {
        "--version ", "list systemproperties", "list hostinfo ", "showvminfo " + VM,
        "startvm " + VM + " --type headless", "controlvm " + VM + " cpuexecutioncap 100 ",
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
        for (const STATUS_SEEN& seen : job.statuses) n += seen.text.find("<other_pid>") != std::string::npos;
        return n;
    }());
    EXPECT_THAT(job.log(), HasSubstr("Preference change detected"));
    // The checkpoint written once the machine was online.
    EXPECT_EQ("0.000000 0.000000 0 0\n", job.read("vbox_checkpoint.txt").value_or(""));
}

TEST(SupervisorStartTest, CheckpointBeyondTheDurationReturns197BeforeAnyMachineIsTouched) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>3600</job_duration>");
    job.write("vbox_checkpoint.txt", "3601.000000 100.000000 0 0\n");
    EXPECT_EQ(STATUS_BEYOND_DURATION, job.run());
    EXPECT_EQ(0, job.exit_count());
    EXPECT_EQ((std::vector<std::string>{"--version ", "list systemproperties", "list hostinfo "}),
              job.commands());
}

TEST(SupervisorStartTest, MachineThatDoesNotComeOnlineIn300SecondsIsRescheduled) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    job.model.state_after_start = "restoring";
    double started = 0;
    job.on_command = [&](const std::string& args) {
        if (args.find("startvm") == 0) started = job.clock.now();
    };
    job.run();
    EXPECT_EQ("86400\nVM Hypervisor failed to enter an online state in a timely fashion.\n",
              job.temporary_exit_text().value_or(""));
    EXPECT_TRUE(job.ran("controlvm " + VM + " poweroff"));
    EXPECT_GE(job.clock.now() - started, 300);
    EXPECT_LT(job.clock.now() - started, 310);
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
             job.model.failures["--version"] = "VBoxManage: error: Details: code (0x80004005)\n";
         },
         0, "86400\nDetection of VM Hypervisor failed.\n"},
        {"sandbox with a window",
         [](SUPERVISOR_HARNESS& job) {
             job.write_init_data("<using_sandbox>1</using_sandbox>\n<vbox_window>1</vbox_window>\n"
                                 "<project_dir>" + job.slot() + "/project</project_dir>\n");
         },
         0, "86400\nIncompatible configuration detected.\n"},
        {"refused version",
         [](SUPERVISOR_HARNESS& job) { job.model.version = "4.3.0r91033"; }, 0,
         "86400\nIncompatible version of VirtualBox detected; please upgrade.\nnotice\n"},
        {"VirtualBox not answering",
         [](SUPERVISOR_HARNESS& job) { job.model.failures["list hostinfo"] = "Host Information:\n"; },
         0, "86400\nCommunication with VM Hypervisor failed.\n"},
        {"no job description", [](SUPERVISOR_HARNESS&) {}, -108, nullptr},
        {"broken job description",
         [](SUPERVISOR_HARNESS& job) { job.write("vbox_job.xml", "<vbox_job>\n<os_name>x</os_name>\n"); },
         -112, nullptr},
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
            EXPECT_EQ(cases[i].temporary_exit, job.temporary_exit_text().value_or("")) << cases[i].what;
        } else {
            EXPECT_FALSE(job.temporary_exit_text()) << cases[i].what;
        }
        EXPECT_FALSE(job.ran("startvm")) << cases[i].what;
    }
}

const char START_ERROR[] =
    "VBoxManage: error: The virtual machine has terminated unexpectedly during startup\n"
    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap\n";

void fail_start_with_log(SUPERVISOR_HARNESS& job, const std::string& marker) {
    job.model.failures["startvm"] = START_ERROR;
    job.write(job.vm_log_path(), "00:00:00.100000 " + marker + "\n");
}

TEST(SupervisorStartTest, StartFailuresTakeTheirWayOut) {
    const int NS_ERROR_FAILURE = static_cast<int>(0x80004005u);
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
         -148, nullptr, false, false},
        {"registration query timed out",
         [](SUPERVISOR_HARNESS& job) {
             job.model.failures["showvminfo"] = "VBoxManage: error: timeout (0xffffff4a)\n";
         },
         0, "86400\nVM environment needed to be cleaned up.\n", false, false},
        {"64-bit guest without acceleration",
         [](SUPERVISOR_HARNESS& job) {
             job.model.registered = false;
             job.write_job("<os_name>Linux26_64</os_name>");
             job.write_init_data("<minor_version>0</minor_version>\n<major_version>7</major_version>\n");
         },
         0, "86400\nPlease upgrade GANTO to the latest version.\n", false, false},
        {"already running and will not stop",
         [](SUPERVISOR_HARNESS& job) {
             job.model.state = "running";
             job.model.failures["controlvm " + VM + " poweroff"] =
                 "VBoxManage: error: Details: code VBOX_E_VM_ERROR (0x80bb0003)\n";
         },
         0, "86400\nVM environment needed to be cleaned up.\n", false, false},
        {"acceleration disabled in the firmware",
         [](SUPERVISOR_HARNESS& job) { fail_start_with_log(job, "VERR_VMX_MSR_LOCKED_OR_DISABLED"); },
         -148, nullptr, true, false},
        {"acceleration not supported",
         [](SUPERVISOR_HARNESS& job) { fail_start_with_log(job, "VERR_SVM_NO_SVM"); },
         NS_ERROR_FAILURE, nullptr, true, false},
        {"acceleration held by another hypervisor",
         [](SUPERVISOR_HARNESS& job) { fail_start_with_log(job, "VERR_VMX_IN_VMX_ROOT_MODE"); },
         0, "86400\nForign VM Hypervisor locked hardware acceleration features.\n", false, false},
        {"host out of memory",
         [](SUPERVISOR_HARNESS& job) { fail_start_with_log(job, "VERR_EM_NO_MEMORY"); },
         0, "86400\nVM Hypervisor was unable to allocate enough memory to start VM.\n", false, false},
        {"session locked",
         [](SUPERVISOR_HARNESS& job) {
             job.model.failures["startvm"] =
                 "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)\n";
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
            EXPECT_EQ(cases[i].temporary_exit, job.temporary_exit_text().value_or("")) << cases[i].what;
        } else {
            EXPECT_FALSE(job.temporary_exit_text()) << cases[i].what;
            EXPECT_TRUE(job.exists("vbox_checkpoint.txt")) << cases[i].what;
        }
        EXPECT_EQ(cases[i].cleaned_up, job.ran("unregistervm")) << cases[i].what;
        EXPECT_EQ(cases[i].logs_dumped, job.log().find("VM Execution Log:") != std::string::npos)
            << cases[i].what;
    }
}

TEST(SupervisorStartTest, RegisterOnlyLeavesTheRegisteredMachineInPlace) {
    SUPERVISOR_HARNESS job;
    job.write_job("");
    job.vm.register_only = true;
    job.model.registered = false;
    job.write(SUPERVISOR_HARNESS::job_vm_name() + "/" + SUPERVISOR_HARNESS::job_vm_name() + ".vbox",
              "<settings/>");
    job.run();
    EXPECT_EQ(-108, job.exit_status());
    EXPECT_TRUE(job.ran("registervm"));
    EXPECT_FALSE(job.ran("startvm"));
    EXPECT_FALSE(job.ran("unregistervm"));
    EXPECT_FALSE(job.ran("closemedium"));
}

}  // namespace
