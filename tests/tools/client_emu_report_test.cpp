// The emulator against a job that uses the client runtime: the report holds
// what the job sent, in order, with the trickle-ups moved to the outbox, and
// the display tells the same story.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "tests/support/client_emu_run.h"

namespace {

// Runs the emulator on a job that sends status, graphics and trickle messages, then compares three
// views of the same run: the parsed report, the files in the slot and the text on standard output.
// The display option decides what can be checked: --plain prints events as lines, --live redraws a
// progress line, and --quiet is enough where only the report and the shared memory matter. The
// last test repeats the run over a System V segment in place of the default shared memory and
// expects the same number of messages.
class ClientEmuReportTest : public ClientEmuTest {};

TEST_F(ClientEmuReportTest, MessagesOfTheJobArriveInOrderWithTheOutcome) {
    CHILD_RESULT result = run_job("report", {"--plain"});
    ASSERT_EQ(result.exit_code(), 0) << result.out << result.err;
    ASSERT_TRUE(report_ok_);
    ASSERT_EQ(report_["runs"].size(), 1u);
    const JSON_VALUE& run = report_["runs"][0];

    // The order across channels matters, not just within one: the job's two rounds of status and
    // trickle enclose the two graphics messages.
    std::vector<std::string> expected = {"status_out", "trickle_out", "gfx_out",
                                         "gfx_out",    "status_out",  "trickle_out"};
    EXPECT_EQ(client_emu_channels(run), expected);
    const JSON_VALUE& m = run["messages"];
    // The message is kept as the job wrote it, so the number is compared in its exponent form and
    // not as a parsed value.
    EXPECT_NE(m[0]["text"].str().find("<fraction_done>2.500000e-01</fraction_done>"),
              std::string::npos);
    EXPECT_NE(m[0]["text"].str().find("<other_pid>4321</other_pid>"), std::string::npos);
    EXPECT_EQ(m[1]["text"].str(), "<have_new_trickle_up/>\n");
    EXPECT_EQ(m[2]["text"].str(), "<web_graphics_url>http://localhost:8080</web_graphics_url>");
    EXPECT_EQ(m[3]["text"].str(), "<remote_desktop_addr>localhost:5901</remote_desktop_addr>");
    EXPECT_NE(m[4]["text"].str().find("<bytes_received>2000.000000</bytes_received>"),
              std::string::npos);
    for (std::size_t i = 1; i < m.size(); ++i) {
        // Equal times are allowed, since messages that arrive within the same millisecond get the
        // same rounded time.
        EXPECT_LE(m[i - 1]["time"].num(), m[i]["time"].num()) << "message " << i;
    }

    const JSON_VALUE& trickles = run["trickles"];
    ASSERT_EQ(trickles.size(), 2u);
    EXPECT_EQ(trickles[0]["file"].str(), "outbox/trickle_up_001.xml");
    EXPECT_EQ(trickles[0]["content"].str(), "<variety>progress</variety>\n<step>1</step>\n");
    EXPECT_EQ(trickles[1]["content"].str(), "<variety>final</variety>\n<result>ok</result>\n");
    // The trickle-up has to exist as a file in the outbox too, with the same content as in the
    // report. Files are numbered from 001 in the order sent.
    EXPECT_EQ(dir_.read("slot/outbox/trickle_up_002.xml"), trickles[1]["content"].str());

    EXPECT_EQ(run["web_graphics_url"].str(), "http://localhost:8080");
    EXPECT_EQ(run["remote_desktop_addr"].str(), "localhost:5901");
    // The value of the later status message; the first one said 0.25.
    EXPECT_EQ(run["last_status"]["fraction_done"].num(), 0.5);
    EXPECT_EQ(run["last_status"]["other_pid"].integer(), 4321);
    // The number of heartbeats depends on how long the run takes, so only a minimum can be
    // expected.
    EXPECT_GE(run["heartbeats"].integer(), 1);
    EXPECT_EQ(run["outcome"].str(), "success");
    EXPECT_EQ(run["exit_status"].integer(), 0);
    EXPECT_TRUE(run["exit_files"].has("ganto_finish_called"));
    EXPECT_EQ(report_["outcome"].str(), "success");
    EXPECT_EQ(report_["exit_code"].integer(), 0);

    // What a person sees: the events as lines, then a summary with the logs.
    for (const char* line :
         {"run 1: trickle-up 'progress' moved to outbox/trickle_up_001.xml",
          "run 1: virtual machine process id 4321", "run 1: remote desktop at localhost:5901",
          "run 1 (pid", "finished with status 0: job done", "/slot/stderr.txt"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
}

TEST_F(ClientEmuReportTest, LiveLineShowsProgressBarAndMachineProcess) {
    CHILD_RESULT result = run_job("report", {"--live"});
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    // The bar has 20 cells: 25% fills 5 and leaves 15 dots. The carriage return and the escape
    // sequence before it go back to the start of the line and clear it, so each redraw replaces
    // the last.
    EXPECT_NE(result.out.find("\r\033[Krun 1 [#####...............]  25.0%  cpu 0:00:12"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("vm 4321"), std::string::npos);
    EXPECT_NE(result.out.find("net 1.0 kB up 2.0 kB down"), std::string::npos);
}

TEST_F(ClientEmuReportTest, SystemVSegmentCarriesTheMessagesAndIsRemovedAfterwards) {
    // The low 16 bits of the process id give test processes running at the same time different
    // keys, and the fixed upper half keeps the key from being 0 or -1.
    int key = 0x43450000 | (getpid() & 0xffff);
    CHILD_RESULT result = run_job("report", {"--quiet", "--shm-key", std::to_string(key)});
    ASSERT_EQ(result.exit_code(), 0) << result.out << result.err;
    EXPECT_EQ(report_["runs"][0]["messages"].size(), 6u);
    EXPECT_NE(
        dir_.read("slot/init_data.xml").find("<shm_key>" + std::to_string(key) + "</shm_key>"),
        std::string::npos);
    // Without IPC_CREAT, shmget only looks up an existing segment, so a negative result is
    // expected once the emulator has removed its own.
    EXPECT_LT(shmget(key, 0, 0), 0) << "segment left behind";
}

}  // namespace
