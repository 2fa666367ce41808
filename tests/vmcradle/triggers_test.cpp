// Trigger files in the guest-writable "shared" directory: trickle triggers
// (and every kind of planted entry that must not be read), the completion
// trigger's delay, the periodic trickle-up, and link-safe copies into it.
#include "vmcradle/triggers.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_state_paths.h"
#include "vmcradle/command_line.h"
#include "vmcradle/shared_dir.h"
#include "vmcradle/vbox.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

namespace fs = std::filesystem;

// The fixture runs the real trigger code on real files. Relative names such as "shared/first.xml"
// and slot_.write() reach the same file, so the slot has to be the working directory while a test
// runs. Time comes from the fake clock and VM commands go to the fake runner.
class TriggersTest : public RuntimeTest {
protected:
    // The base SetUp() comes first because "shared" is created relative to the working directory.
    // The trigger state, the elapsed time and trickle_period live outside the fixture, so values
    // left by an earlier test are cleared here. The runner and the job's VM name are set before
    // name_registered_machine() is given all three objects.
    void SetUp() override {
        RuntimeTest::SetUp();
        reset_trigger_state();
        ganto_set_job_elapsed_time(0);
        trickle_period = 0;
        vm.set_command_runner(runner);
        config.job_vm_name = "ganto_test";
        name_registered_machine(vm, config, runner);
        fs::create_directory("shared");
    }
    // Clears the same process-wide values again, so that tests run later in this process start
    // without a period or a trigger already seen.
    void TearDown() override {
        reset_trigger_state();
        ganto_set_job_elapsed_time(0);
        trickle_period = 0;
        RuntimeTest::TearDown();
    }
    // lstat() looks at the entry itself, so a dangling link still counts as present. With stat()
    // the tests that expect a planted link to be removed would pass while it was still there.
    bool present(const std::string& path) const {
        struct stat info;
        return lstat(path.c_str(), &info) == 0;
    }
    // Runs one check and returns what it logged. Only one stderr capture can be active at a time,
    // so this must not be called between CaptureStderr() and GetCapturedStderr().
    std::string check_triggers() {
        CaptureStderr();
        vm.check_trickle_triggers();
        return GetCapturedStderr();
    }

    // Declaration order matters from here on: scoped_clock is built from clock, vm from config,
    // and outside from outside_dir_. Tests change config after vm was built from it and expect the
    // next check to use the new values.
    FAKE_CLOCK clock;
    SCOPED_CLOCK scoped_clock{clock};
    VBOX_FAKE_RUNNER runner;
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    TEMP_DIR outside_dir_{"vmcradle-outside"};
    const std::string outside = outside_dir_.path();  // a directory of the host beside the slot
};

// No client is attached here, so the second message replaces the first in "trickle_up.xml". The
// file can therefore show only the last one, and the order is read from the log.
TEST_F(TriggersTest, PresentTrickleTriggersAreSentInOrderAndDeleted) {
    config.trickle_trigger_files = {"first.xml", "absent.xml", "second.xml"};
    slot_.write("shared/first.xml", "<a>1</a>");
    slot_.write("shared/second.xml", "<b>2</b>");
    std::string log = check_triggers();
    std::size_t first = log.find("sent trickle-up of variety first.xml");
    std::size_t second = log.find("sent trickle-up of variety second.xml");
    // Both positions must be valid before they are compared: npos is the largest size_t, so a
    // missing second line would otherwise satisfy first < second.
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, second);
    EXPECT_LT(first, second);
    EXPECT_THAT(log, Not(HasSubstr("absent.xml")));
    EXPECT_FALSE(present("shared/first.xml"));
    EXPECT_FALSE(present("shared/second.xml"));
    EXPECT_EQ("<variety>second.xml</variety>\n<b>2</b>", slot_.read("trickle_up.xml"));
}

// A message that cannot be handed over (here "trickle_up.xml" cannot be
// written) is not lost: its trigger stays and is sent at a later check.
TEST_F(TriggersTest, TriggerWhoseMessageCannotBeHandedOverStaysForTheNextCheck) {
    config.trickle_trigger_files = {"result.xml"};
    slot_.write("shared/result.xml", "<r>7</r>");
    // A directory of that name makes opening the file for writing fail, for root too, which a
    // permission bit would not.
    ASSERT_EQ(0, mkdir("trickle_up.xml", 0755));
    std::string log = check_triggers();
    EXPECT_THAT(log, HasSubstr("ganto_send_trickle_up() failed: fopen() failed"));
    EXPECT_THAT(log, HasSubstr("trickle trigger file result.xml kept for the next check"));
    EXPECT_EQ("<r>7</r>", slot_.read_if_present("shared/result.xml").value_or("<removed>"));

    // With the obstacle gone, the same trigger must go out without the guest writing it again.
    ASSERT_EQ(0, rmdir("trickle_up.xml"));
    log = check_triggers();
    EXPECT_THAT(log, HasSubstr("sent trickle-up of variety result.xml"));
    EXPECT_FALSE(present("shared/result.xml"));
    EXPECT_EQ("<variety>result.xml</variety>\n<r>7</r>",
              slot_.read_if_present("trickle_up.xml").value_or(""));
}

// With a client attached, "trickle_up.xml" holds one message until the client
// has been told of it; a second trigger must wait rather than replace it.
class AttachedTriggersTest : public TriggersTest {
protected:
    // A fatal assertion inside start_attached() only returns from that function. The wrapper makes
    // SetUp() stop as well, so no test goes on with a half-attached client.
    void SetUp() override {
        TriggersTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_attached());
    }
    // One second of the timer thread, which sends the queued notice.
    void one_second() { attached_second(client_); }
    RUNTIME_TEST_CLIENT client_;
};

// One check sends first.xml and leaves second.xml in place. Only after the notice was sent and
// taken does the next check send the second one and delete its file.
TEST_F(AttachedTriggersTest, SecondTriggerWaitsUntilTheClientWasToldOfTheFirst) {
    config.trickle_trigger_files = {"first.xml", "second.xml"};
    slot_.write("shared/first.xml", "<a>1</a>");
    slot_.write("shared/second.xml", "<b>2</b>");
    check_triggers();
    EXPECT_EQ("<variety>first.xml</variety>\n<a>1</a>", slot_.read("trickle_up.xml"));
    EXPECT_TRUE(present("shared/second.xml"));

    one_second();
    EXPECT_EQ("<have_new_trickle_up/>\n",
              client_.take(client_.segment().trickle_out).value_or("<none>"));
    check_triggers();
    EXPECT_EQ("<variety>second.xml</variety>\n<b>2</b>", slot_.read("trickle_up.xml"));
    EXPECT_FALSE(present("shared/second.xml"));
}

// With a period of 60 and 120 seconds elapsed, the periodic message is due from the start, but the
// trigger's message already occupies the file.
TEST_F(AttachedTriggersTest, PeriodicTrickleUpWaitsForAPendingOne) {
    trickle_period = 60;
    ganto_set_job_elapsed_time(120);
    slot_.write("shared/first.xml", "<a>1</a>");
    config.trickle_trigger_files = {"first.xml"};
    check_triggers();
    check_trickle_period();
    EXPECT_EQ("<variety>first.xml</variety>\n<a>1</a>", slot_.read("trickle_up.xml"));
    // The notice is sent, but until the client has taken it the file is
    // still to be read.
    one_second();
    check_trickle_period();
    EXPECT_EQ("<variety>first.xml</variety>\n<a>1</a>", slot_.read("trickle_up.xml"));
    EXPECT_EQ("<have_new_trickle_up/>\n",
              client_.take(client_.segment().trickle_out).value_or("<none>"));
    // The elapsed time is still 120, so this send also shows that the two calls held back did not
    // use up the period. Had either one recorded 120 as sent, nothing would be due now.
    check_trickle_period();
    EXPECT_EQ("<variety>cpu_time</variety>\n<cpu_time>120.000000</cpu_time>",
              slot_.read("trickle_up.xml"));
}

// Each part has 200 characters, within the usual 255 limit for one file name, but the whole name
// has 401. A fixed buffer of 256 bytes for the name or the path would cut it short.
TEST_F(TriggersTest, TriggerNamesOfAnyLengthWork) {
    const std::string name = std::string(200, 'd') + "/" + std::string(200, 't');
    fs::create_directory("shared/" + std::string(200, 'd'));
    slot_.write("shared/" + name, "body");
    config.trickle_trigger_files = {name};
    EXPECT_THAT(check_triggers(), HasSubstr("sent trickle-up of variety " + name));
    EXPECT_FALSE(present("shared/" + name));
}

TEST_F(TriggersTest, TriggerThatIsNoRegularFileOfItsOwnIsRemovedUnread) {
    slot_.write("host_secret", "secret");
    // A link's relative target is resolved from the link's own directory, so the bare name would
    // point at "shared/host_secret" and the link would dangle.
    fs::path secret = fs::path(slot_.path()) / "host_secret";
    // Every entry is planted at the same path, so each case also needs the one before it to have
    // been removed. The pipe has no writer: a plain blocking open for reading would hang the
    // check. The oversized file is one byte above the limit.
    const struct {
        const char* what;
        std::function<void(const std::string& path)> plant;
        const char* logged;
    } cases[] = {
        {"link to a host file", [&](const std::string& p) { fs::create_symlink(secret, p); },
         "is not a regular file"},
        {"dangling link", [&](const std::string& p) { fs::create_symlink(outside + "/none", p); },
         "is not a regular file"},
        {"pipe", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "is not a regular file"},
        {"directory", [](const std::string& p) { fs::create_directory(p); },
         "is not a regular file"},
        {"oversized file",
         [](const std::string& p) { std::ofstream(p) << std::string(TRICKLE_BODY_MAX + 1, 'x'); },
         "is larger than 65536 bytes"},
    };
    config.trickle_trigger_files = {"trigger.xml"};
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        cases[i].plant("shared/trigger.xml");
        std::string log = check_triggers();
        EXPECT_THAT(log, HasSubstr(cases[i].logged)) << cases[i].what;
        EXPECT_THAT(log, Not(HasSubstr("sent trickle-up"))) << cases[i].what;
        EXPECT_FALSE(present("shared/trigger.xml")) << cases[i].what;
        EXPECT_FALSE(slot_.exists("trickle_up.xml")) << cases[i].what;
    }
    // Removing the trigger must remove the link and not the file it points to.
    EXPECT_EQ("secret", slot_.read("host_secret"));
}

TEST_F(TriggersTest, TriggerThatCannotBeOpenedIsLoggedAsUnreadableAndRemoved) {
    slot_.write("shared/trigger.xml", "body");
    // Mode 0 leaves a regular file that can be examined but not opened, so the check must get past
    // the file type test and fail at the open.
    ASSERT_EQ(0, chmod("shared/trigger.xml", 0));
    config.trickle_trigger_files = {"trigger.xml"};
    std::string log;
    if (geteuid() == 0) {
        // Root may open any file; look at it as an ordinary user does.
        ASSERT_EQ(0, chmod(slot_.path().c_str(), 0755));
        // Deleting a file needs write permission on its directory, not on the file, so the
        // unprivileged user must be able to write to "shared".
        ASSERT_EQ(0, chmod("shared", 0777));
        // Only the effective user changes. The real user stays root, which is what allows the
        // switch back below, before the rest of the test and the cleanup.
        ASSERT_EQ(0, seteuid(65534));
        log = check_triggers();
        ASSERT_EQ(0, seteuid(0));
    } else {
        log = check_triggers();
    }
    EXPECT_THAT(log, HasSubstr("can't read trickle trigger file trigger.xml"));
    EXPECT_THAT(log, Not(HasSubstr("is not a regular file")));
    EXPECT_FALSE(present("shared/trigger.xml"));
    EXPECT_FALSE(slot_.exists("trickle_up.xml"));
}

// The limit itself is still accepted; one byte more is refused in the table above. It counts the
// body alone, since the message written is longer by its variety line.
TEST_F(TriggersTest, TriggerOfTheLargestSizeIsSentWhole) {
    slot_.write("shared/big.xml", std::string(TRICKLE_BODY_MAX, 'b'));
    config.trickle_trigger_files = {"big.xml"};
    EXPECT_THAT(check_triggers(), HasSubstr("sent trickle-up of variety big.xml"));
    EXPECT_EQ(std::string("<variety>big.xml</variety>\n") + std::string(TRICKLE_BODY_MAX, 'b'),
              slot_.read("trickle_up.xml"));
}

// The last part of the name is an ordinary file and the link is the directory before it, so
// refusing links only at the final open would not be enough.
TEST_F(TriggersTest, LinkedDirectoryOnTheWayIsNotEntered) {
    fs::create_symlink(outside, "shared/sub");
    std::ofstream(outside + "/trigger.xml") << "host data";
    config.trickle_trigger_files = {"sub/trigger.xml"};
    EXPECT_THAT(check_triggers(), Not(HasSubstr("sent trickle-up")));
    // The host's file must survive too: a removal that went through the link would delete it.
    EXPECT_TRUE(present(outside + "/trigger.xml"));
    EXPECT_FALSE(slot_.exists("trickle_up.xml"));
}

TEST_F(TriggersTest, NamesThatLeaveTheSharedDirectoryAreRefused) {
    // Only ".." as a whole path component counts, so "a..b" is kept. "sub/../../x" starts inside
    // the directory but climbs out: one step down, two up.
    const struct {
        const char* name;
        bool kept;
    } cases[] = {
        {"result.xml", true},
        {"sub/result.xml", true},
        {"a..b", true},
        {"/etc/passwd", false},
        {"../vbox_job.xml", false},
        {"sub/../../x", false},
        {"..", false},
        {"", false},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        VBOX_JOB_CONFIG job;
        job.trickle_trigger_files = {cases[i].name};
        job.copy_to_shared = {cases[i].name};
        job.completion_trigger_file = cases[i].name;
        CaptureStderr();
        refuse_names_outside_shared(job);
        std::string log = GetCapturedStderr();
        EXPECT_EQ(cases[i].kept ? 1u : 0u, job.trickle_trigger_files.size()) << "case " << i;
        EXPECT_EQ(cases[i].kept ? 1u : 0u, job.copy_to_shared.size()) << "case " << i;
        EXPECT_EQ(cases[i].kept ? cases[i].name : "", job.completion_trigger_file) << "case " << i;
        if (!cases[i].kept && *cases[i].name) {
            EXPECT_THAT(log, HasSubstr("Refusing")) << "case " << i;
        }
    }
}

// The check only finds the completion due; ending the job is the loop's.
TEST_F(TriggersTest, CompletionIsDueOnlyMoreThan60SecondsAfterItWasSeen) {
    // The delay runs from the check that first sees the file, and the limit is strict: at exactly
    // 60 seconds the completion is not yet due, at 60.5 it is. Removing the file in between does
    // not cancel it.
    config.completion_trigger_file = "done";
    CaptureStderr();
    EXPECT_FALSE(vm.check_completion_trigger());
    slot_.write("shared/done", "");
    EXPECT_FALSE(vm.check_completion_trigger());  // seen now
    fs::remove("shared/done");                    // the guest may remove it again
    clock.advance(60);
    EXPECT_FALSE(vm.check_completion_trigger());
    clock.advance(0.5);
    EXPECT_TRUE(vm.check_completion_trigger());
    GetCapturedStderr();
    EXPECT_EQ(0, exit_count());
    EXPECT_EQ(0, runner.count(vbm_line("unregistervm \"ganto_test\" --delete ")));
}

TEST_F(TriggersTest, PeriodicTrickleUpFollowsElapsedTime) {
    trickle_period = 3600;
    // With a period of 3600, the send at 7200 starts the next wait: 7201 is 1 second later and
    // 10799 is 3599, both too early, while 10800 is the full 3600.
    const struct {
        double elapsed;
        bool sent;
    } passes[] = {{7200, true}, {7201, false}, {10799, false}, {10800, true}};
    for (std::size_t i = 0; i < sizeof(passes) / sizeof(passes[0]); ++i) {
        // The file from an earlier pass would otherwise make a pass without a send look like one
        // with a send.
        std::remove("trickle_up.xml");
        ganto_set_job_elapsed_time(passes[i].elapsed);
        CaptureStderr();
        check_trickle_period();
        std::string log = GetCapturedStderr();
        EXPECT_EQ(passes[i].sent, slot_.exists("trickle_up.xml")) << "pass " << i;
        if (passes[i].sent) {
            char body[128];
            snprintf(body, sizeof(body), "<variety>cpu_time</variety>\n<cpu_time>%f</cpu_time>",
                     passes[i].elapsed);
            EXPECT_EQ(body, slot_.read("trickle_up.xml")) << "pass " << i;
            EXPECT_THAT(log, HasSubstr("Status Report: Trickle-Up Event.")) << "pass " << i;
        }
    }
}

TEST_F(TriggersTest, CopiesIntoSharedNeverFollowAPlantedLink) {
    slot_.write("input.dat", "job input");
    // An explicit mode, independent of the umask, so that the check at the end shows the copy
    // takes its permissions from the source.
    chmod("input.dat", 0640);
    const std::string target = outside + "/written_by_wrapper";
    // Opening this name to create a file would follow the link and create the target outside the
    // slot. The copy must replace the link instead.
    fs::create_symlink(target, "shared/input.dat");  // dangling, pointing out of the slot
    bool copied = false;
    CaptureStderr();
    EXPECT_EQ(0, copy_into_shared("input.dat", copied));
    GetCapturedStderr();
    EXPECT_TRUE(copied);
    EXPECT_FALSE(present(target));
    EXPECT_FALSE(fs::is_symlink("shared/input.dat"));
    EXPECT_EQ("job input", slot_.read("shared/input.dat"));
    EXPECT_EQ(fs::perms(0640), fs::status("shared/input.dat").permissions());
}

TEST_F(TriggersTest, ExistingCopyIsLeftAloneAndMissingSourceFails) {
    slot_.write("input.dat", "new");
    slot_.write("shared/input.dat", "kept");
    // Starts as true so that the false below must have been set by the call. An existing copy
    // counts as success, with return value 0 and nothing copied.
    bool copied = true;
    EXPECT_EQ(0, copy_into_shared("input.dat", copied));
    EXPECT_FALSE(copied);
    EXPECT_EQ("kept", slot_.read("shared/input.dat"));
    EXPECT_EQ(ERR_FOPEN, copy_into_shared("missing.dat", copied));
    EXPECT_FALSE(copied);
    // A failed copy must not leave an empty file behind, since a later call would take it for an
    // existing copy and leave it alone.
    EXPECT_FALSE(present("shared/missing.dat"));
}

}  // namespace
