// Snapshots: names from the elapsed time, the command sequence of a
// checkpoint, the bottom-up deletion of stale snapshots and the restore.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/time_util.h"
#include "tests/support/result_code_text.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The canned E_FAIL failure after a first error line.
const std::string FAILURE_OUTPUT =
    "VBoxManage: error: The object is not ready\n"
    "VBoxManage: error: Details: code E_FAIL " +
    code_in_parens(NS_ERROR_FAILURE) + ", component SessionMachine\n";

// These lines are compared in full, including the blank at the end that LIST and POLL have and
// PAUSE and RESUME lack. Changing a blank in the command builder breaks the comparisons here.
const char LIST[] = "VBoxManage -q snapshot \"ganto_vm\" list ";
const char PAUSE[] = "VBoxManage -q controlvm \"ganto_vm\" pause";
const char RESUME[] = "VBoxManage -q controlvm \"ganto_vm\" resume";
const char POLL[] = "VBoxManage -q showvminfo \"ganto_vm\" --machinereadable ";

// Three snapshots in a chain, the newest (lowest) one current.
const char THREE_SNAPSHOTS[] =
    "   Name: ganto_600 (UUID: 0e7b3c19-6a4d-4f82-b5c1-9d2e8a7f3b60)\n"
    "      Name: ganto_1200 (UUID: c2f84d07-1b9e-4a63-8d5f-4e0a6b19c7d2)\n"
    "         Name: ganto_1800 (UUID: 7a19e5c3-d48b-4c27-a0f6-3b8e2d5c9f14) *\n";

// Puts the identifier in quotes without escaping it, so it suits plain identifiers only; the test
// with an odd identifier writes its line out by hand.
std::string delete_line(const std::string& uuid) {
    return "VBoxManage -q snapshot \"ganto_vm\" delete \"" + uuid + "\" ";
}

class VboxSnapshotTest : public VboxFakeRunnerTest {
protected:
    void SetUp() override {
        config.job_vm_name = "ganto_vm";
        name_registered_machine(vm, config, runner);
    }

    // The snapshot identifiers the runner was asked to delete, in order.
    std::vector<std::string> deleted_uuids() const {
        // The prefix ends with the opening quote, so the rest of a matching line starts with the
        // identifier.
        const std::string prefix = "VBoxManage -q snapshot \"ganto_vm\" delete \"";
        std::vector<std::string> uuids;
        for (const std::string& line : runner.commands()) {
            if (!starts_with(line, prefix)) continue;
            // The 2 takes off the closing quote and the blank after it: from `7a19" ` it leaves
            // 7a19.
            uuids.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 2));
        }
        return uuids;
    }
};

TEST_F(VboxSnapshotTest, CheckpointPausesTakesResumesPollsAndPrunes) {
    runner.on(LIST, THREE_SNAPSHOTS);

    ASSERT_EQ(vm.create_snapshot(1800.7), 0);

    EXPECT_THAT(runner.commands(),
                ElementsAre(PAUSE, "VBoxManage -q snapshot \"ganto_vm\" take ganto_1800", RESUME,
                            POLL, LIST, delete_line("c2f84d07-1b9e-4a63-8d5f-4e0a6b19c7d2"),
                            delete_line("0e7b3c19-6a4d-4f82-b5c1-9d2e8a7f3b60")));
    EXPECT_FALSE(vm.suspended());
}

// The fraction is cut off, not rounded: 599.9 gives ganto_599 and 0.99 gives ganto_0.
TEST_F(VboxSnapshotTest, SnapshotNameIsElapsedTimeTruncatedToWholeSeconds) {
    const struct {
        double elapsed_time;
        const char* take;
    } cases[] = {
        {599.9, "VBoxManage -q snapshot \"ganto_vm\" take ganto_599"},
        {0, "VBoxManage -q snapshot \"ganto_vm\" take ganto_0"},
        {0.99, "VBoxManage -q snapshot \"ganto_vm\" take ganto_0"},
        {86400, "VBoxManage -q snapshot \"ganto_vm\" take ganto_86400"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Empties the record of commands so that the positions checked below count from this
        // case's first command.
        runner.clear_commands();
        // With nothing to prune, the checkpoint ends after the listing.
        runner.on(LIST, "This machine does not have any snapshots\n");
        ASSERT_EQ(vm.create_snapshot(cases[i].elapsed_time), 0) << "case " << i;
        // Stops the test before the access to element 1 if too few commands were sent.
        ASSERT_GE(runner.commands().size(), 2u) << "case " << i;
        // Element 0 is the pause, so the take is the second command.
        EXPECT_EQ(runner.commands()[1], cases[i].take) << "case " << i;
    }
}

TEST_F(VboxSnapshotTest, FailedTakeLeavesMachinePausedAndKeepsOldSnapshots) {
    const std::string take = "VBoxManage -q snapshot \"ganto_vm\" take ganto_600";
    runner.on(take, FAILURE_OUTPUT);

    EXPECT_EQ(vm.create_snapshot(600), NS_ERROR_FAILURE);

    EXPECT_EQ(runner.count(take), 6);  // retried
    EXPECT_EQ(runner.count(RESUME), 0);
    EXPECT_EQ(runner.count(LIST), 0);
    EXPECT_TRUE(vm.suspended());
}

TEST_F(VboxSnapshotTest, FailedListingAfterTakeReturnsItsCode) {
    runner.on(LIST, FAILURE_OUTPUT);
    testing::internal::CaptureStderr();
    int result = vm.create_snapshot(600);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, NS_ERROR_FAILURE);
    EXPECT_EQ(runner.count(LIST), 1);  // not retried
    EXPECT_THAT(log, Not(HasSubstr("Checkpoint completed.")));
}

TEST_F(VboxSnapshotTest, BackwardScanDeletesFromTheBottomUp) {
    const struct {
        const char* name;
        std::string listing;
        bool delete_current;
        std::vector<std::string> deleted;
    } cases[] = {
        {"three, keep current",
         THREE_SNAPSHOTS,
         false,
         {"c2f84d07-1b9e-4a63-8d5f-4e0a6b19c7d2", "0e7b3c19-6a4d-4f82-b5c1-9d2e8a7f3b60"}},
        {"three, delete all",
         THREE_SNAPSHOTS,
         true,
         {"7a19e5c3-d48b-4c27-a0f6-3b8e2d5c9f14", "c2f84d07-1b9e-4a63-8d5f-4e0a6b19c7d2",
          "0e7b3c19-6a4d-4f82-b5c1-9d2e8a7f3b60"}},
        {"no snapshots", "This machine does not have any snapshots\n", true, {}},
        {"branched tree with descriptions, keep current",
         "   Name: clean-install (UUID: 0e7b)\n"
         "   Description:\n"
         "fresh system, no job data\n"
         "      Name: checkpoint-0001 (UUID: c2f8)\n"
         "         Name: checkpoint-0002 (UUID: 7a19)\n"
         "      Name: try-other-branch (UUID: e3b6) *\n",
         false,
         {"7a19", "c2f8", "0e7b"}},
        {"last line without a line feed is not examined",
         "   Name: ganto_600 (UUID: aaaa)\n   Name: ganto_1200 (UUID: bbbb) *",
         true,
         {"aaaa"}},
        {"star without a UUID marker, keep current",
         "   Name: ganto_600 (UUID: aaaa)\n   Description:\n*important*\n",
         false,
         {"aaaa"}},
        {"star without a UUID marker, delete all",
         "   Name: ganto_600 (UUID: aaaa)\n   Description:\n*important*\n",
         true,
         {"aaaa"}},
        {"UUID without closing parenthesis", "   Name: x (UUID: dddd\n", true, {"dddd"}},
        {"empty listing", "", true, {}},
    };
    for (const auto& c : cases) {
        fresh_runner();
        runner.on(LIST, c.listing);

        EXPECT_EQ(vm.cleanup_snapshots(c.delete_current), 0) << c.name;

        std::vector<std::string> expected{LIST};
        for (const std::string& uuid : c.deleted) expected.push_back(delete_line(uuid));
        EXPECT_EQ(runner.commands(), expected) << c.name;
    }
}

TEST_F(VboxSnapshotTest, FailedDeletionStopsTheScan) {
    runner.on(LIST, THREE_SNAPSHOTS);
    runner.on(delete_line("c2f84d07-1b9e-4a63-8d5f-4e0a6b19c7d2"), FAILURE_OUTPUT);

    EXPECT_EQ(vm.cleanup_snapshots(true), NS_ERROR_FAILURE);

    EXPECT_THAT(deleted_uuids(), ElementsAre("7a19e5c3-d48b-4c27-a0f6-3b8e2d5c9f14",
                                             "c2f84d07-1b9e-4a63-8d5f-4e0a6b19c7d2"));
}

TEST_F(VboxSnapshotTest, ErrorsAreReportedOnlyWhenKeepingTheCurrentSnapshot) {
    const struct {
        bool delete_current;
        bool reported;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        fresh_runner();
        runner.on(LIST, FAILURE_OUTPUT);

        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.cleanup_snapshots(c.delete_current), NS_ERROR_FAILURE);
        std::string log = testing::internal::GetCapturedStderr();

        bool reported = log.find("Error in enumerate snapshot(s) for VM") != std::string::npos;
        EXPECT_EQ(reported, c.reported) << "delete_current " << c.delete_current;
    }
}

TEST_F(VboxSnapshotTest, SnapshotIdentifierFromTheListingIsQuotedForTheShell) {
    runner.on(LIST, "   Name: odd (UUID: a\"b$c`d) \n");

    EXPECT_EQ(vm.cleanup_snapshots(true), 0);

    EXPECT_THAT(
        runner.commands(),
        ElementsAre(LIST, "VBoxManage -q snapshot \"ganto_vm\" delete \"a\\\"b\\$c\\`d\" "));
}

TEST_F(VboxSnapshotTest, RestoreReportsTheRunnerResult) {
    const std::string restore = "VBoxManage -q snapshot \"ganto_vm\" restorecurrent ";
    const struct {
        const char* name;
        std::string output;
        int result;
    } cases[] = {
        {"success", "Restoring snapshot 7a19e5c3\n0%...10%...100%\n", 0},
        {"remote procedure service unavailable", "VBoxManage: error: RPC_S_SERVER_UNAVAILABLE\n",
         RPC_S_SERVER_UNAVAILABLE},
        {"ordinary failure", FAILURE_OUTPUT, NS_ERROR_FAILURE},
    };
    for (const auto& c : cases) {
        fresh_runner();
        runner.on(restore, c.output);

        testing::internal::CaptureStderr();
        int result = vm.restore_snapshot();
        std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(runner.commands(), std::vector<std::string>{restore}) << c.name;
        EXPECT_THAT(log, HasSubstr("Restore from previously saved snapshot.")) << c.name;
        EXPECT_EQ(log.find("Restore completed.") != std::string::npos, c.result == 0) << c.name;
    }
}

}  // namespace
