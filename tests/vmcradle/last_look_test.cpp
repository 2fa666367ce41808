// The last look at the trickle triggers before an exit the wrapper takes on
// its own: a message the guest wrote after the last regular check (every
// tenth tick) still reaches the client before the process ends; one the
// client does not take in time, and every trigger at an exit the client
// asked for, stays in "shared" for the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/app_ipc.h"
#include "api/shmem.h"
#include "api/stop_signals.h"
#include "tests/support/supervisor_harness.h"
#include "vmcradle/triggers.h"

using testing::HasSubstr;

namespace {

const std::string VM = "\"" + SUPERVISOR_HARNESS::job_vm_name() + "\"";
const char MESSAGE[] = "<variety>result</variety>\n<r>1</r>";

// The client's side of the trickle-ups: a second mapping of the slot's
// shared memory that takes each notice and reads "trickle_up.xml" at once,
// as the client does.
class TRICKLE_CLIENT {
public:
    TRICKLE_CLIENT() {
        void* addr = nullptr;
        if (attach_shmem_mmap("ganto_mmap_file", &addr, sizeof(SHM_SEGMENT)) == 0) {
            region_ = SHMEM_REGION::mapped(addr, sizeof(SHM_SEGMENT));
        }
    }
    // Serves the channel on every sleep of the job.
    void serve(SUPERVISOR_HARNESS& job) {
        job.on_sleep = [this, &job] {
            if (!taking || !region_.get()) return;
            char buf[MSG_CHANNEL_BUF_SIZE];
            if (!static_cast<SHM_SEGMENT*>(region_.get())->trickle_out.get_msg(buf)) return;
            if (std::strstr(buf, "<have_new_trickle_up/>")) {
                received.push_back(job.read("trickle_up.xml").value_or("<no trickle_up.xml>"));
            }
        };
    }

    bool taking = true;
    std::vector<std::string> received;

private:
    SHMEM_REGION region_;
};

// The guest's last message, written right after a regular check.
void write_message(SUPERVISOR_HARNESS& job, const std::string& name = "result") {
    job.write("shared/" + name, "<r>1</r>");
}

struct LAST_LOOK_CASE {
    const char* what;
    const char* job_elements;
    // Right after the check of the tenth tick: the guest writes its message
    // (or has it written later) and the job is made to end.
    std::function<void(SUPERVISOR_HARNESS&)> end;
    int status;
    const char* temporary_exit;  // null for a final exit
    bool sent;
};

TEST(LastLookTest, MessageWrittenJustBeforeTheEndReachesTheClientUnlessTheClientEndedTheJob) {
    const LAST_LOOK_CASE cases[] = {
        {"guest powers off", "",
         [](SUPERVISOR_HARNESS& job) {
             write_message(job);
             job.change_machine_state("poweroff");
         },
         0, nullptr, true},
        {"duration reached", "<job_duration>13</job_duration>",
         [](SUPERVISOR_HARNESS& job) { write_message(job); }, 0, nullptr, true},
        // The guest writes as the clean-up powers the machine off.
        {"completion trigger", "<completion_trigger_file>done</completion_trigger_file>",
         [](SUPERVISOR_HARNESS& job) {
             job.write("shared/done", "");
             job.on_command = [&job](const std::string& args) {
                 if (args == "controlvm " + VM + " poweroff") write_message(job);
             };
         },
         0, nullptr, true},
        {"machine stuck", "",
         [](SUPERVISOR_HARNESS& job) {
             write_message(job);
             job.change_machine_state("gurumeditation");
         },
         194, nullptr, true},
        {"VirtualBox stops answering", "",
         [](SUPERVISOR_HARNESS& job) {
             write_message(job);
             job.runner.time_out(vbm_line("showvminfo " + VM + " --machinereadable "), 3);
         },
         0, "86400\nVirtualBox does not answer; restarting later.\n", true},
        {"stop signal", "",
         [](SUPERVISOR_HARNESS& job) {
             write_message(job);
             ::raise(SIGTERM);
         },
         0, "86400\n", true},
        {"client quits", "",
         [](SUPERVISOR_HARNESS& job) {
             write_message(job);
             job.send_control("<quit/>");
         },
         0, "86400\n", false},
        {"client aborts", "",
         [](SUPERVISOR_HARNESS& job) {
             write_message(job);
             job.send_control("<abort/>");
         },
         194, nullptr, false},
    };
    for (const LAST_LOOK_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        ganto_reset_stop_signal();
        SUPERVISOR_HARNESS job;
        TRICKLE_CLIENT client;
        client.serve(job);
        job.write_job(std::string("<trickle_trigger_file>result</trickle_trigger_file>") +
                      c.job_elements);
        job.at_elapsed(10, [&] { c.end(job); });
        job.at_elapsed(400, [&] { job.send_control("<abort/>"); });
        job.run();
        ganto_reset_stop_signal();
        EXPECT_EQ(1, job.exit_count());
        EXPECT_EQ(c.status, job.exit_status());
        EXPECT_EQ(c.temporary_exit ? c.temporary_exit : "<none>",
                  job.temporary_exit_text().value_or("<none>"));
        if (c.sent) {
            EXPECT_EQ(std::vector<std::string>{MESSAGE}, client.received);
            EXPECT_FALSE(job.exists("shared/result"));
            EXPECT_THAT(job.log(), HasSubstr(" sent trickle-up of variety result\n"));
        } else {
            EXPECT_TRUE(client.received.empty());
            EXPECT_EQ("<r>1</r>", job.read("shared/result").value_or("<removed>"));
        }
    }
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

// Each trickle-up waits until the client has read the one before, which
// writing the next would replace.
TEST(LastLookTest, SeveralMessagesReachTheClientInOrder) {
    SUPERVISOR_HARNESS job;
    TRICKLE_CLIENT client;
    client.serve(job);
    job.write_job(
        "<trickle_trigger_file>first</trickle_trigger_file>"
        "<trickle_trigger_file>second</trickle_trigger_file>");
    job.at_elapsed(10, [&] {
        write_message(job, "second");
        write_message(job, "first");
        job.change_machine_state("poweroff");
    });
    job.run();
    EXPECT_EQ(0, job.exit_status());
    EXPECT_EQ((std::vector<std::string>{"<variety>first</variety>\n<r>1</r>",
                                        "<variety>second</variety>\n<r>1</r>"}),
              client.received);
    EXPECT_FALSE(job.exists("shared/first"));
    EXPECT_FALSE(job.exists("shared/second"));
}

// A client that takes nothing holds the job up a few seconds at most: the
// first message is on its way (its notice waits in the channel, which the
// client reads after the job has ended), the second stays for the next run.
TEST(LastLookTest, MessageTheClientDoesNotTakeInTimeStaysForTheNextRun) {
    SUPERVISOR_HARNESS job;
    TRICKLE_CLIENT client;
    client.serve(job);
    client.taking = false;
    job.write_job(
        "<trickle_trigger_file>first</trickle_trigger_file>"
        "<trickle_trigger_file>second</trickle_trigger_file>");
    double stopped_at = 0;
    job.at_elapsed(10, [&] {
        write_message(job, "first");
        write_message(job, "second");
        job.change_machine_state("poweroff");
        stopped_at = job.clock.now();
    });
    job.run();
    EXPECT_EQ(0, job.exit_status());
    EXPECT_FALSE(job.exists("shared/first"));
    EXPECT_EQ("<r>1</r>", job.read("shared/second").value_or("<removed>"));
    EXPECT_EQ("<variety>first</variety>\n<r>1</r>", job.read("trickle_up.xml").value_or(""));
    EXPECT_THAT(job.log(), HasSubstr(" trickle trigger file second kept for the next run: the "
                                     "client has not taken the last trickle-up\n"));
    // The clean-up's pause, the two waits of the last look and the pause of
    // the final exit, nothing more; and, as the stand-in's process outlives
    // the machine here, the clean-up's 10-second wait for it to end.
    EXPECT_LE(job.clock.now() - stopped_at, 5 + 2 * TRICKLE_HANDOVER_WAIT + 2 + 10);
}

}  // namespace
