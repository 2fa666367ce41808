// Status reports, trickle-ups, addresses, uploads and trickle-downs between
// the job and a test client over a real mapped file.
#include "api/reporting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "api/job_runtime.h"
#include "api/runtime_state.h"
#include "lib/error_numbers.h"
#include "tests/support/runtime_fixture.h"

namespace {

using namespace ganto_runtime;

// Drives the reporting calls from the job's side and reads the results from the client's side,
// without a real timer thread. SetUp() attaches the job to the segment client_ has mapped, so a
// call such as ganto_web_graphics_url() only queues its work until ticks move it into a channel.
// Status reports are the exception: they reach status_out within the call. A channel holds one
// message, so tests must take() it before the next can arrive.
class ReportingTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // An ASSERT inside a helper ends only that helper, so without this wrapper a failed attach
        // would go unnoticed here.
        ASSERT_NO_FATAL_FAILURE(start_attached());
    }
    // One second of ticks, with a heartbeat so the client stays alive.
    void one_second() { attached_second(client_); }
    std::optional<std::string> take(MSG_CHANNEL& channel) { return client_.take(channel); }

    RUNTIME_TEST_CLIENT client_;
};

TEST_F(ReportingTest, StatusReportLinesAndFullChannel) {
    // Fields that are zero leave no element behind: row 0 has no byte counts, row 1 has no
    // other_pid.
    const struct {
        int other_pid;
        double sent, received;
        const char* expected;
    } cases[] = {
        {1234, 0, 0,
         "<current_cpu_time>1.000000e+01</current_cpu_time>\n"
         "<checkpoint_cpu_time>5.000000e+00</checkpoint_cpu_time>\n"
         "<fraction_done>5.000000e-01</fraction_done>\n"
         "<other_pid>1234</other_pid>\n"},
        {0, 1500.5, 20,
         "<current_cpu_time>1.000000e+01</current_cpu_time>\n"
         "<checkpoint_cpu_time>5.000000e+00</checkpoint_cpu_time>\n"
         "<fraction_done>5.000000e-01</fraction_done>\n"
         "<bytes_sent>1500.500000</bytes_sent>\n"
         "<bytes_received>20.000000</bytes_received>\n"},
    };
    MSG_CHANNEL& status_out = client_.segment().status_out;
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(ganto_report_app_status_aux(10, 5, 0.5, cases[i].other_pid, cases[i].sent,
                                              cases[i].received),
                  0)
            << "row " << i;
        // The first report still waits, so this one is refused. Its different numbers (11, 6, 0.6)
        // would show up below if it had replaced the first.
        EXPECT_EQ(ganto_report_app_status(11, 6, 0.6), ERR_WRITE) << "row " << i;
        // Taking the report also frees the channel for the next row.
        EXPECT_EQ(take(status_out).value_or("<none>"), cases[i].expected) << "row " << i;
    }
}

TEST_F(ReportingTest, StandaloneSendsNothing) {
    ganto_test_seam::set_standalone(true);
    EXPECT_EQ(ganto_report_app_status(1, 2, 0.5), 0);
    ganto_web_graphics_url("http://localhost:1");
    one_second();
    // Going back to attached mode shows that the URL was not merely held back: a queued address
    // would be sent in this second.
    ganto_test_seam::set_standalone(false);
    one_second();
    EXPECT_FALSE(client_.segment().status_out.has_msg());
    EXPECT_FALSE(client_.segment().gfx_out.has_msg());
}

TEST_F(ReportingTest, StandaloneTrickleUpStillWritesItsFile) {
    ganto_test_seam::set_standalone(true);
    EXPECT_EQ(ganto_send_trickle_up("cpu_time", "<cpu_time>1</cpu_time>"), 0);
    one_second();
    // The text follows the variety line as given, with no newline added at its end.
    EXPECT_EQ(slot_.read("trickle_up.xml"), "<variety>cpu_time</variety>\n<cpu_time>1</cpu_time>");
}

TEST_F(ReportingTest, TwoTrickleUpsInOneSecondGiveOneFileAndOneNotice) {
    EXPECT_EQ(ganto_send_trickle_up("first", "<a>1</a>"), 0);
    EXPECT_EQ(ganto_send_trickle_up("cpu_time", ""), 0);
    // The file is written within the call, before any tick, and the second call replaces the first
    // one's content. An empty text leaves just the variety line.
    EXPECT_EQ(slot_.read("trickle_up.xml"), "<variety>cpu_time</variety>\n");
    one_second();
    MSG_CHANNEL& trickle_out = client_.segment().trickle_out;
    EXPECT_EQ(take(trickle_out).value_or("<none>"), "<have_new_trickle_up/>\n");
    one_second();
    EXPECT_FALSE(trickle_out.has_msg());
}

TEST_F(ReportingTest, TrickleNoticeWaitsForAFreeChannel) {
    MSG_CHANNEL& trickle_out = client_.segment().trickle_out;
    // Occupies the channel so that the notice cannot go out in the first second. It has to stay
    // pending and be tried again in the next.
    ASSERT_TRUE(trickle_out.send_msg("old notice"));
    ASSERT_EQ(ganto_send_trickle_up("x", "y"), 0);
    one_second();
    EXPECT_EQ(take(trickle_out).value_or("<none>"), "old notice");
    one_second();
    EXPECT_EQ(take(trickle_out).value_or("<none>"), "<have_new_trickle_up/>\n");
}

TEST_F(ReportingTest, TrickleUpWithoutItsFileFails) {
    // A directory of the same name makes opening the file for writing fail.
    ASSERT_EQ(mkdir("trickle_up.xml", 0755), 0);
    EXPECT_EQ(ganto_send_trickle_up("x", "y"), ERR_FOPEN);
    one_second();
    // A failed call must leave no notice pending, or the client would look for a file that was
    // never written.
    EXPECT_FALSE(client_.segment().trickle_out.has_msg());
}

TEST_F(ReportingTest, AddressesArriveInOrderOnePerFreeChannel) {
    ganto_web_graphics_url("http://localhost:51234");
    ganto_remote_desktop_addr("localhost:51235");
    MSG_CHANNEL& gfx_out = client_.segment().gfx_out;
    // Addresses go out on whole seconds, so nine ticks are one short of the first chance.
    ASSERT_TRUE(tick(9));
    EXPECT_FALSE(gfx_out.has_msg());
    one_second();
    one_second();  // the client has not taken the URL yet
    EXPECT_EQ(take(gfx_out).value_or("<none>"),
              "<web_graphics_url>http://localhost:51234</web_graphics_url>");
    one_second();
    EXPECT_EQ(take(gfx_out).value_or("<none>"),
              "<remote_desktop_addr>localhost:51235</remote_desktop_addr>");
    // Both addresses have been delivered by now, and neither is sent a second time.
    one_second();
    EXPECT_FALSE(gfx_out.has_msg());
}

TEST_F(ReportingTest, LongAddressIsCutTo255Characters) {
    // 7 + 300 = 307 characters. The cut keeps the prefix and 248 of the h's, and the closing tag
    // still follows because only the address is shortened.
    std::string url = "http://" + std::string(300, 'h');
    ganto_web_graphics_url(url.c_str());
    one_second();
    EXPECT_EQ(take(client_.segment().gfx_out).value_or("<none>"),
              "<web_graphics_url>" + url.substr(0, 255) + "</web_graphics_url>");
}

TEST_F(ReportingTest, UploadRequestNoticeAndAnswers) {
    std::string name = "result.dat";
    EXPECT_EQ(ganto_upload_status(name), ERR_NOT_FOUND);
    EXPECT_EQ(ganto_upload_file(name), 0);
    EXPECT_TRUE(slot_.exists("ganto_ufr_result.dat"));
    EXPECT_EQ(ganto_send_trickle_up("v", "t"), 0);
    // Two different notices pending in the same second share one message, the trickle-up first.
    one_second();
    EXPECT_EQ(take(client_.segment().trickle_out).value_or("<none>"),
              "<have_new_trickle_up/>\n<have_new_upload_file/>\n");

    // Plays the client's part. The answers are read when the notice arrives, and one unreadable
    // file must not stop the others from being read.
    slot_.write("ganto_ufs_result.dat", "<status>0</status>\n");
    slot_.write("ganto_ufs_other.dat", "<status>-0x7f</status>\n");
    slot_.write("ganto_ufs_broken.dat", "no status here\n");
    ASSERT_TRUE(client_.send(client_.segment().trickle_in, "<upload_file_status/>"));
    // The answer files are parsed inside the tick, so the complaint about the broken one appears
    // there and not in ganto_upload_status().
    testing::internal::CaptureStderr();
    ASSERT_TRUE(tick(1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ganto_upload_status(name), 0);
    std::string other = "other.dat";
    // The status may be signed hexadecimal: -0x7f is -127.
    EXPECT_EQ(ganto_upload_status(other), -127);
    std::string broken = "broken.dat";
    EXPECT_EQ(ganto_upload_status(broken), ERR_NOT_FOUND);
    EXPECT_NE(err.find(" handle_upload_file_status: can't parse no status here"), std::string::npos)
        << err;
    // Reading an answer leaves its file in place.
    EXPECT_TRUE(slot_.exists("ganto_ufs_result.dat"));
}

TEST_F(ReportingTest, TrickleDownFilesAreOfferedByName) {
    char buf[64];
    EXPECT_FALSE(ganto_receive_trickle_down(buf, sizeof(buf)));
    slot_.write("trickle_down_17", "<msg/>");
    // The file alone is not enough: the directory is searched only after the client's notice.
    EXPECT_FALSE(ganto_receive_trickle_down(buf, sizeof(buf)));  // no notice yet
    ASSERT_TRUE(client_.send(client_.segment().trickle_in, "<have_trickle_down/>"));
    ASSERT_TRUE(tick(1));
    ASSERT_TRUE(ganto_receive_trickle_down(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "trickle_down_17");
    // Room for seven characters and the terminator. The file is offered again without a new
    // notice, because being offered does not remove it.
    char small[8];
    ASSERT_TRUE(ganto_receive_trickle_down(small, sizeof(small)));
    EXPECT_STREQ(small, "trickle");
}

// Outlives a single test, so the test that counts sets it back to 0 first.
int callback_calls = 0;
void count_callback() { ++callback_calls; }

TEST_F(ReportingTest, TimerCallbackOncePerSecond) {
    callback_calls = 0;
    ganto_register_timer_callback(count_callback);
    one_second();
    one_second();
    // Half a second more, 25 ticks in all, must not bring a third call.
    ASSERT_TRUE(tick(5));
    EXPECT_EQ(callback_calls, 2);
}

}  // namespace
