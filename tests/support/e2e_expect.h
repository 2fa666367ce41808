// Checks shared by the end-to-end tests: how a run ended as the client sees
// it (exit status and exit files) and what it left in VirtualBox.
#ifndef TESTS_SUPPORT_E2E_EXPECT_H
#define TESTS_SUPPORT_E2E_EXPECT_H

#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_job.h"

// The fixture of an end-to-end test: one job; the test stops at once when
// the programs it runs are not built.
class E2E_TEST : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(job.tools_available()) << "vmcradle, client-emu and VBoxManage must be built";
    }
    E2E_JOB job;
};

// The exit status a process ending with `code` shows its parent (a negative
// platform code keeps its low eight bits: -108 gives 148).
int process_status(int code);

// The last run ended for good with `code`: that exit status, no
// "ganto_temporary_exit", and "ganto_finish_called" exactly when `code` is 0.
::testing::AssertionResult ended_with(const E2E_JOB& job, const E2E_SESSION& session, int code);
// The last run made a temporary exit: status 0, no "ganto_finish_called",
// and "ganto_temporary_exit" holding 86400, then `reason` when not null, then
// "notice" when `notice` is set.
::testing::AssertionResult ended_temporarily(const E2E_JOB& job, const E2E_SESSION& session,
                                             const char* reason, bool notice = false);
// Neither the job's machine nor any medium is left registered.
::testing::AssertionResult machine_removed(const E2E_JOB& job);
// The job's machine is still registered and in `state` ("poweroff", ...).
::testing::AssertionResult machine_kept(const E2E_JOB& job, const std::string& state);
// No process works in the slot any more, or none within 5 seconds.
::testing::AssertionResult nothing_left_running(const E2E_JOB& job);

#endif
