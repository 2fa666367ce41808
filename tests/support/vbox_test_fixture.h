// What the VBOX_VM unit tests share: a fixture on canned VBoxManage answers,
// one on a machine registered with the VirtualBox stand-in, the small job and
// client init data most of them configure, and the canned E_FAIL failure.
#ifndef TESTS_SUPPORT_VBOX_TEST_FIXTURE_H
#define TESTS_SUPPORT_VBOX_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "api/app_init_data.h"
#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/result_code_text.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

// What VBoxManage prints when a command fails with E_FAIL (NS_ERROR_FAILURE).
inline const std::string E_FAIL_OUTPUT = "VBoxManage: error: Details: code E_FAIL " +
                                         code_in_parens(NS_ERROR_FAILURE) +
                                         ", component SessionMachine\n";

// Replaces every `from` in `text` with `to`.
void replace_all(std::string& text, const std::string& from, const std::string& to);
bool starts_with(const std::string& text, const std::string& prefix);

// Keeps the process-wide init data `aid` as it was and restores it when
// destroyed.
class SAVED_INIT_DATA {
public:
    SAVED_INIT_DATA() : saved_(aid) {}
    ~SAVED_INIT_DATA() { aid = saved_; }
    SAVED_INIT_DATA(const SAVED_INIT_DATA&) = delete;
    SAVED_INIT_DATA& operator=(const SAVED_INIT_DATA&) = delete;

private:
    APP_INIT_DATA saved_;
};

// The init data of a current client (7.4) in slot `slot` on a host with
// VT-x, installed in `aid` for the life of the object.
class CURRENT_CLIENT_INIT_DATA : public SAVED_INIT_DATA {
public:
    explicit CURRENT_CLIENT_INIT_DATA(int slot) : slot_(slot) { install(); }
    // Installs it again, over whatever a test changed.
    void install() const;

private:
    int slot_;
};

// The job "ganto_0123456789abcdef" (2 CPUs, 2048 MB, Linux26) with its disk,
// ISO, cache disk and floppy image named but no optional device enabled, on
// VirtualBox 4.3.12 with its guest-additions image, as `vm` finds them on
// `runner` (the commands of that discovery are forgotten).
void configure_test_job(VBOX_JOB_CONFIG& config, VBOX_VM& vm, VBOX_FAKE_RUNNER& runner);

// A machine on canned VBoxManage answers and a fake clock, in a private slot
// that is the current directory. Members are public so that tables of cases
// can set them up.
class VboxFakeRunnerTest : public testing::Test {
public:
    VboxFakeRunnerTest() { vm.set_command_runner(runner); }

    // Forgets every canned answer and every command run so far.
    void fresh_runner() { runner = VBOX_FAKE_RUNNER(); }

    VBOX_TEMP_SLOT slot;
    FAKE_CLOCK clock;
    SCOPED_CLOCK scoped_clock{clock};
    VBOX_FAKE_RUNNER runner;
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
};

#ifdef VMCRADLE_SIM_DIR
// What a test of a machine against the VirtualBox stand-in works on: a
// private slot and VirtualBox home, a fake clock for the waits, the job's
// configuration and its controller.
struct VBOX_SIM_MACHINE {
    VBOX_SIM_ENV env;
    FAKE_CLOCK clock;
    SCOPED_CLOCK scoped_clock{clock};
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
};

// The machine "ganto_sim", registered with the VirtualBox stand-in in a
// private home. Waits go through a fake clock that also lets real time pass
// briefly, so that the machine process can act between two polls. Skips the
// test when the stand-in has not been built.
class VboxSimMachineTest : public testing::Test, protected VBOX_SIM_MACHINE {
protected:
    VboxSimMachineTest() {
        clock.set_sleep_hook([](double) { usleep(1000); });
        config.job_vm_name = "ganto_sim";
    }
    void SetUp() override {
        if (!env.sim_available()) GTEST_SKIP() << "VirtualBox stand-in not built";
        std::string command =
            "createvm --name \"ganto_sim\" --basefolder " + vbm_quote(env.slot()) + " --register";
        std::string output;
        ASSERT_EQ(0, vm.vbm_popen(command, output, vbm_once("create"))) << output;
        name_registered_machine(vm, config);
    }
};
#endif

#endif
