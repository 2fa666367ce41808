// The timer thread driven tick by tick by a test client over a real mapped
// file: heartbeat and lost client, control requests, checkpoint timing and
// critical sections, its own status report; and once with the real thread.
#include "api/timer_thread.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/reporting.h"
#include "api/runtime_state.h"
#include "lib/filesys.h"
#include "lib/time_util.h"
#include "tests/support/child_run.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/wait_until.h"

namespace {

using namespace ganto_runtime;

// Steps the timer thread's work by hand, so that time is counted in ticks of a tenth of a second
// and every deadline can be hit exactly. A test puts a message into a client channel, calls
// tick(), and reads the published status, the timer and checkpoint state or the outgoing channels.
// With the wrapper's options the runtime only publishes what it learned; RuntimeActsTest sets
// runtime_acts, and then the runtime ends the process itself. The last tests start the real thread
// and must stop it again before they end.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Does not attach in SetUp(), because the tests differ in options and init data. Each calls
// start_attached() itself or, for the real thread, ganto_init_options().
class TimerThreadTest : public RuntimeTest {
protected:
    // Uses up one tick, which the tests count in: heartbeat() and tick(9) together make one
    // second. A failed ASSERT leaves only this helper, and the test goes on.
    void heartbeat(const std::string& msg = "<heartbeat/>") {
        ASSERT_TRUE(client_.send(client_.segment().heartbeat_in, msg));
        ASSERT_TRUE(tick(1));
    }
    // The result of the tick is ignored, so a test that cares whether the thread wants to end must
    // call tick() itself or look at timer.exit_flag.
    void control(const std::string& msg) {
        ASSERT_TRUE(client_.send(client_.segment().ctl_in, msg));
        tick(1);
    }
    // Ticks, with a heartbeat every 100 ticks so the client stays alive.
    void tick_with_heartbeats(int n) {
        for (int i = 0; i < n; ++i) {
            // Looks at the count before the tick, so heartbeats are read on ticks 1, 101, 201 and
            // so on, well inside the limit of 300.
            if (timer.interrupt_count % 100 == 0)
                (void)client_.send(client_.segment().heartbeat_in, "<heartbeat/>");
            ASSERT_TRUE(tick(1));
        }
    }

    RUNTIME_TEST_CLIENT client_;
};

TEST_F(TimerThreadTest, HeartbeatsKeepTheJobAlive) {
    start_attached(runtime_wrapper_options());
    // 15 rounds of 200 ticks are 3000 ticks, ten times the limit, but no gap between heartbeats is
    // longer than 200.
    for (int i = 0; i < 15; ++i) {
        heartbeat();
        ASSERT_TRUE(tick(199));
    }
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 0);
}

TEST_F(TimerThreadTest, MissingHeartbeatIsNoticedOnTick310AndEverySecondAfter) {
    start_attached(runtime_wrapper_options());
    // The limit is tick 300 and must be exceeded, and the check runs on every tenth tick. Tick 300
    // is therefore still in time, and tick 310 is the first to notice.
    ASSERT_TRUE(tick(309));
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(tick(1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 1);
    EXPECT_TRUE(contains(err, " No heartbeat from client for 30 sec - exiting\n")) << err;
    EXPECT_TRUE(contains(err, " timer handler: client dead, exiting\n")) << err;
    testing::internal::CaptureStderr();
    // Ticks 311 to 319 stay silent; the next check is on tick 320.
    ASSERT_TRUE(tick(9));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(tick(1));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "No heartbeat from client"));
    // With the wrapper's options the runtime reports the loss but leaves ending the process to the
    // wrapper, in spite of the "exiting" in its messages.
    EXPECT_EQ(exit_count(), 0);
}

TEST_F(TimerThreadTest, LateHeartbeatMovesTheGiveUpPoint) {
    start_attached(runtime_wrapper_options());
    ASSERT_TRUE(tick(249));
    heartbeat();  // tick 250: give up after tick 550
    testing::internal::CaptureStderr();
    // Up to tick 550, which only reaches the limit. The check on tick 560 is the first one past
    // it.
    ASSERT_TRUE(tick(300));
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 0);
    ASSERT_TRUE(tick(10));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 1);
}

TEST_F(TimerThreadTest, VanishedClientProcessIsNoticedWithinTenSeconds) {
    // A process that has already ended gives an id that belonged to a real process but no longer
    // has one behind it.
    const pid_t gone = ended_child_pid();
    ASSERT_GT(gone, 0);
    start_attached(runtime_wrapper_options(),
                   "<client_pid>" + std::to_string(gone) + "</client_pid>\n");
    // Tick 1. With the 98 that follow this makes 99, and the process is looked up on tick 100. The
    // fresh heartbeat rules out the 300-tick limit as the cause.
    heartbeat();
    ASSERT_TRUE(tick(98));
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(tick(1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 1);
    EXPECT_TRUE(contains(err, " GANTO client no longer exists - exiting\n")) << err;
}

TEST_F(TimerThreadTest, LiveClientProcessMakesHeartbeatsIrrelevant) {
    start_attached(runtime_wrapper_options(),
                   "<client_pid>" + std::to_string(getpid()) + "</client_pid>\n");
    // More than three times the heartbeat limit without a single heartbeat. The test's own process
    // stands in for the client, so the lookup keeps finding it.
    ASSERT_TRUE(tick(1000));
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 0);
}

TEST_F(TimerThreadTest, ControlRequestsSetTheFlags) {
    // Each row gives the suspended flag before the message and all four flags after it. When one
    // message holds both suspend and resume, resume wins. An unknown request changes nothing but
    // is still taken from the channel.
    const struct {
        const char* msg;
        int suspended_before;
        int suspended, quit, abort, reread;
    } cases[] = {
        {"<suspend/>", 0, 1, 0, 0, 0},
        {"<resume/>", 1, 0, 0, 0, 0},
        {"<suspend/><resume/>", 0, 0, 0, 0, 0},
        {"<quit/>", 0, 0, 1, 0, 0},
        {"<abort/>", 0, 0, 0, 1, 0},
        {"<reread_app_info/>", 0, 0, 0, 0, 1},
        {"<something_else/>", 1, 1, 0, 0, 0},
    };
    start_attached(runtime_wrapper_options());
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Requests stay published until something clears them, so without this the quit of one row
        // would show up in the next.
        ganto_test_seam::clear_status();
        ganto_test_seam::publish(&RUNTIME_STATUS::suspended, cases[i].suspended_before);
        control(cases[i].msg);
        EXPECT_EQ(ganto_published_status().suspended, cases[i].suspended) << "row " << i;
        EXPECT_EQ(ganto_published_status().quit_requested, cases[i].quit) << "row " << i;
        EXPECT_EQ(ganto_published_status().abort_requested, cases[i].abort) << "row " << i;
        EXPECT_EQ(ganto_published_status().reread_requested, cases[i].reread) << "row " << i;
        EXPECT_FALSE(client_.segment().ctl_in.has_msg()) << "row " << i;
    }
    EXPECT_EQ(exit_count(), 0);
}

TEST_F(TimerThreadTest, NetworkAvailableEndsTheWait) {
    start_attached(runtime_wrapper_options());
    ganto_need_network();
    // The poll gives 1 while the job still waits for the network and 0 once the client has
    // announced it.
    EXPECT_EQ(ganto_network_poll(), 1);
    control("<network_available/>");
    EXPECT_EQ(ganto_network_poll(), 0);
}

TEST_F(TimerThreadTest, ChannelsAreLeftAloneWhenNotAskedFor) {
    GANTO_OPTIONS opts = runtime_wrapper_options();
    opts.accept_control = 0;
    opts.watch_client = 0;
    start_attached(opts);
    ASSERT_TRUE(client_.send(client_.segment().ctl_in, "<quit/>"));
    ASSERT_TRUE(client_.send(client_.segment().heartbeat_in, "<heartbeat/>"));
    // Long enough to pass tick 310, where a watched client would be given up.
    ASSERT_TRUE(tick(400));
    EXPECT_EQ(ganto_published_status().quit_requested, 0);
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 0);
    // The messages are not even read, so the channels stay full for whoever else handles them.
    EXPECT_TRUE(client_.segment().ctl_in.has_msg());
    EXPECT_TRUE(client_.segment().heartbeat_in.has_msg());
}

TEST_F(TimerThreadTest, HeartbeatWorkingSetSizes) {
    // The rows build on each other: a value that is missing, not a number or not finite keeps the
    // one from an earlier row. 1e999 is too large for a double and is refused like inf.
    const struct {
        const char* msg;
        double wss, max_wss;
    } cases[] = {
        {"<heartbeat/><wss>1.5e9</wss><max_wss>2e9</max_wss>", 1.5e9, 2e9},
        {"<heartbeat/><wss>nan</wss>", 1.5e9, 2e9},
        {"<heartbeat/><wss>inf</wss><max_wss>-inf</max_wss>", 1.5e9, 2e9},
        {"<heartbeat/><wss>abc</wss><max_wss>1e999</max_wss>", 1.5e9, 2e9},
        {"<heartbeat/><max_wss>3e9</max_wss>", 1.5e9, 3e9},
    };
    start_attached(runtime_wrapper_options());
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        heartbeat(cases[i].msg);
        EXPECT_EQ(ganto_published_status().wss, cases[i].wss) << "row " << i;
        EXPECT_EQ(ganto_published_status().max_wss, cases[i].max_wss) << "row " << i;
        // A bad number does not spoil the heartbeat around it: the limit still moves to 300 ticks
        // from now.
        EXPECT_EQ(timer.heartbeat_giveup_count, timer.interrupt_count + 300) << "row " << i;
    }
}

TEST_F(TimerThreadTest, NetworkSuspensionLastsOnlyWhileHeartbeatsRepeatIt) {
    start_attached(runtime_wrapper_options());
    heartbeat("<heartbeat/><suspend_network>1</suspend_network>");
    EXPECT_EQ(ganto_published_status().net_suspended, 1);
    // Ticks without a heartbeat keep the last state. It takes a heartbeat without the element to
    // end the suspension.
    ASSERT_TRUE(tick(5));
    EXPECT_EQ(ganto_published_status().net_suspended, 1);
    heartbeat("<heartbeat/>");
    EXPECT_EQ(ganto_published_status().net_suspended, 0);
}

TEST_F(TimerThreadTest, CheckpointDueAfterThePeriodOfTicks) {
    // At ten ticks a second, 3000 ticks are the default period of 300 seconds, and a period of 60
    // seconds in the init data gives 600.
    const struct {
        const char* elements;
        int ticks;
    } cases[] = {{"", 3000}, {"<checkpoint_period>60</checkpoint_period>\n", 600}};
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Each row starts the runtime afresh, so the tick count and the checkpoint time of the row
        // before must go.
        reset_runtime_state();
        start_attached(runtime_wrapper_options(), cases[i].elements);
        tick_with_heartbeats(cases[i].ticks - 1);
        EXPECT_FALSE(ganto_time_to_checkpoint()) << "row " << i;
        tick_with_heartbeats(1);
        EXPECT_TRUE(ganto_time_to_checkpoint()) << "row " << i;
        // A true answer from ganto_time_to_checkpoint() opens a critical section, and this call
        // closes it. It also restarts the period, so the next question is answered with no.
        EXPECT_EQ(ganto_checkpoint_completed(), 0);
        EXPECT_EQ(checkpoint.in_critical_section, 0) << "row " << i;
        EXPECT_FALSE(ganto_time_to_checkpoint()) << "row " << i;
        // The lock would otherwise still be held when the next row starts the runtime again.
        file_lock().unlock("ganto_lockfile");
    }
}

TEST_F(TimerThreadTest, OpenCriticalSectionsHoldTheLostClientCheck) {
    start_attached(runtime_wrapper_options());
    tick_with_heartbeats(3000);
    // While a checkpoint is due, each true answer opens one more section, so three questions need
    // three closings.
    ASSERT_TRUE(ganto_time_to_checkpoint());
    ASSERT_TRUE(ganto_time_to_checkpoint());
    ASSERT_TRUE(ganto_time_to_checkpoint());
    EXPECT_EQ(checkpoint.in_critical_section, 3);
    EXPECT_EQ(ganto_checkpoint_completed(), 0);
    EXPECT_EQ(checkpoint.in_critical_section, 2);
    // The period restarts in full, in seconds, even though two sections are still open.
    EXPECT_EQ(checkpoint.time_until_checkpoint, 300);
    // Far past the limit, but the lost-client check is held back while a section is open.
    ASSERT_TRUE(tick(500));  // no heartbeats
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 0);
    ganto_end_critical_section();
    ganto_end_critical_section();
    // Two sections are open and three are closed. A count below 0 would upset the next section
    // that opens.
    ganto_end_critical_section();  // never below 0
    EXPECT_EQ(checkpoint.in_critical_section, 0);
    testing::internal::CaptureStderr();
    // The limit passed long ago, so the first check after the sections close finds the client
    // lost.
    ASSERT_TRUE(tick(10));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 1);
}

TEST_F(TimerThreadTest, QuitDuringCheckpointIsLeftToTheWrapper) {
    start_attached(runtime_wrapper_options());
    tick_with_heartbeats(3000);
    ASSERT_TRUE(ganto_time_to_checkpoint());
    // The section opened by the question above does not delay the flags under the wrapper's
    // options. Closing it must not end the process either, since the wrapper decides when to act
    // on them.
    control("<quit/>");
    control("<abort/>");
    EXPECT_EQ(ganto_checkpoint_completed(), 0);
    EXPECT_EQ(exit_count(), 0);
    EXPECT_EQ(ganto_published_status().quit_requested, 1);
    EXPECT_EQ(ganto_published_status().abort_requested, 1);
}

// Here the runtime carries out quit, abort, suspend and a lost client itself. The exits are
// counted by the fixture, so a test can go on after one and look at its status.
class RuntimeActsTest : public TimerThreadTest {
protected:
    void SetUp() override {
        TimerThreadTest::SetUp();
        GANTO_OPTIONS opts = runtime_wrapper_options();
        opts.runtime_acts = 1;
        start_attached(opts);
    }
};

TEST_F(RuntimeActsTest, QuitEndsTheThreadAndTheNextTimerSignalTheProcess) {
    ASSERT_TRUE(client_.send(client_.segment().ctl_in, "<quit/>"));
    // tick() gives false once the thread wants to end. The thread only sets exit_flag; the exit
    // itself is left to the handler of the timer signal.
    EXPECT_FALSE(tick(1));
    EXPECT_TRUE(timer.exit_flag);
    EXPECT_EQ(exit_count(), 0);
    // Called directly in place of a real signal, so that the moment of the exit is under the
    // test's control.
    worker_signal_handler(SIGALRM);
    EXPECT_EQ(exit_count(), 1);
    EXPECT_EQ(exit_status(), 0);
    // The lock file is removed on the way out.
    EXPECT_FALSE(slot_.exists("ganto_lockfile"));
}

TEST_F(RuntimeActsTest, AbortEndsWithStatus194) {
    ASSERT_TRUE(client_.send(client_.segment().ctl_in, "<abort/>"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tick(1));
    testing::internal::GetCapturedStderr();
    worker_signal_handler(SIGALRM);
    EXPECT_EQ(exit_status(), 194);
}

TEST_F(RuntimeActsTest, LostClientEndsWithStatus0) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tick(310));
    testing::internal::GetCapturedStderr();
    // The runtime deals with the loss itself, so it is not published for a wrapper to handle.
    EXPECT_EQ(ganto_published_status().heartbeat_lost, 0);
    worker_signal_handler(SIGALRM);
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(RuntimeActsTest, QuitInsideCriticalSectionEndsWhenItCloses) {
    ganto_begin_critical_section();
    control("<quit/>");
    // Neither the thread nor the process may end while the section is open; the request is only
    // remembered.
    EXPECT_FALSE(timer.exit_flag);
    EXPECT_EQ(exit_count(), 0);
    // Closing the section exits at once from the calling thread, with no timer signal needed.
    ganto_end_critical_section();
    EXPECT_EQ(exit_count(), 1);
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(RuntimeActsTest, SuspendInsideCriticalSectionWaitsForItsEnd) {
    ganto_begin_critical_section();
    control("<suspend/>");
    EXPECT_EQ(ganto_published_status().suspended, 0);
    // Inside a section the request is parked here and not published, because the job must not stop
    // halfway through what it protects.
    EXPECT_TRUE(checkpoint.suspend_request);
    control("<resume/>");
    // The resume withdraws the parked request. If it stayed, closing the section would suspend a
    // job the client wants running.
    EXPECT_FALSE(checkpoint.suspend_request);
    EXPECT_EQ(ganto_published_status().suspended, 0);
    ganto_end_critical_section();
    EXPECT_EQ(ganto_published_status().suspended, 0);
}

TEST_F(TimerThreadTest, OwnStatusReportMapsProgressOntoTheInitDataRange) {
    GANTO_OPTIONS opts = runtime_wrapper_options();
    opts.auto_status = 1;
    start_attached(opts,
                   "<wu_cpu_time>10</wu_cpu_time>\n<fraction_done_start>0.5</fraction_done_start>\n"
                   "<fraction_done_end>1</fraction_done_end>\n");
    // Progress is scaled into the range from the init data: 0.5 + 0.5 * (1 - 0.5) = 0.75, the
    // fraction expected below.
    ganto_fraction_done(0.5);
    ganto_need_network();
    ganto_network_usage(100, 0);
    heartbeat();
    // With the heartbeat's tick this makes ten, the first whole second, when the report goes out.
    // No checkpoint has been made, so the checkpoint time is still the 10 seconds from the init
    // data.
    ASSERT_TRUE(tick(9));
    std::string report = client_.take(client_.segment().status_out).value_or("<none>");
    EXPECT_TRUE(contains(report,
                         "</current_cpu_time>\n<checkpoint_cpu_time>1.000000e+01"
                         "</checkpoint_cpu_time>\n<want_network>1</want_network>\n"
                         "<fraction_done>7.500000e-01</fraction_done>\n"
                         "<bytes_sent>100.000000</bytes_sent>\n"))
        << report;
    // The CPU time of the test process varies from run to run, so only the tag at the start is
    // compared, not the number.
    EXPECT_EQ(report.rfind("<current_cpu_time>", 0), 0u) << report;
    EXPECT_FALSE(contains(report, "bytes_received")) << report;

    ganto_test_seam::publish(&RUNTIME_STATUS::suspended, 1);
    // The channel was emptied above, so a report could be sent in this second; being suspended is
    // what prevents it.
    ASSERT_TRUE(tick(10));
    EXPECT_FALSE(client_.segment().status_out.has_msg());
}

TEST_F(TimerThreadTest, FinishingSendsLastReportAndGoesQuiet) {
    GANTO_OPTIONS opts = runtime_wrapper_options();
    opts.auto_status = 1;
    start_attached(opts);
    ASSERT_TRUE(tick(3));
    ganto_test_seam::begin_finishing();
    // Tick 4 is not a whole second, yet the final report goes out at once, and the thread's work
    // is switched off with it.
    ASSERT_TRUE(tick(1));
    EXPECT_TRUE(timer.disabled);
    EXPECT_TRUE(client_.segment().status_out.has_msg());
    ASSERT_TRUE(client_.send(client_.segment().ctl_in, "<quit/>"));
    ASSERT_TRUE(tick(20));
    // The finishing tick and the 20 after it are not counted, and the quit stays unread.
    EXPECT_EQ(timer.interrupt_count, 3);
    EXPECT_EQ(ganto_published_status().quit_requested, 0);
}

TEST_F(TimerThreadTest, ElapsedTimeCountsOnlyRunningTicks) {
    start_attached(runtime_wrapper_options());
    heartbeat();
    // 1 + 19 = 20 running ticks of 0.1 seconds make 2.0 seconds; the 30 suspended ticks below add
    // nothing.
    ASSERT_TRUE(tick(19));
    ganto_test_seam::publish(&RUNTIME_STATUS::suspended, 1);
    ASSERT_TRUE(tick(30));
    EXPECT_DOUBLE_EQ(ganto_elapsed_time(), 2.0);
}

// Real time, generously, for what the other thread does.
constexpr double THREAD_WAIT = 10;

// The real two-thread runtime: the timer thread reads the client's
// messages while the main thread reports and queues addresses.
TEST_F(TimerThreadTest, RealTimerThreadServesTheClient) {
    // Initialisation reads this file from the current directory, so it has to be there first.
    slot_.write("init_data.xml", runtime_init_data());
    GANTO_OPTIONS opts = runtime_wrapper_options();
    ASSERT_EQ(ganto_init_options(&opts), 0);
    ASSERT_FALSE(ganto_is_standalone());
    SHM_SEGMENT& seg = client_.segment();
    ASSERT_TRUE(client_.send(seg.heartbeat_in, "<heartbeat/>"));
    ASSERT_TRUE(client_.send(seg.ctl_in, "<suspend/>"));
    EXPECT_TRUE(wait_until([] { return ganto_published_status().suspended == 1; }, THREAD_WAIT));
    // The channel refuses a message while the last one is unread, so the send is repeated until
    // the thread has taken it.
    ASSERT_TRUE(wait_until([&] { return client_.send(seg.ctl_in, "<resume/><reread_app_info/>"); },
                           THREAD_WAIT));
    EXPECT_TRUE(
        wait_until([] { return ganto_published_status().reread_requested == 1; }, THREAD_WAIT));
    // Both requests came in one message, so by the time the reread flag shows, the resume must
    // have been applied as well.
    EXPECT_EQ(ganto_published_status().suspended, 0);
    (void)ganto_take_reread_request();

    ganto_web_graphics_url("http://localhost:8080");
    ganto_remote_desktop_addr("localhost:5900");
    EXPECT_EQ(ganto_report_app_status(1, 0, 0.25), 0);
    std::optional<std::string> status;
    EXPECT_TRUE(wait_until([&] { return (status = client_.take(seg.status_out)).has_value(); },
                           THREAD_WAIT));
    std::optional<std::string> url, desktop;
    // The addresses share one channel, so the second can arrive only after this take has freed it.
    EXPECT_TRUE(
        wait_until([&] { return (url = client_.take(seg.gfx_out)).has_value(); }, THREAD_WAIT));
    EXPECT_TRUE(
        wait_until([&] { return (desktop = client_.take(seg.gfx_out)).has_value(); }, THREAD_WAIT));
    EXPECT_EQ(url.value_or(""), "<web_graphics_url>http://localhost:8080</web_graphics_url>");
    EXPECT_EQ(desktop.value_or(""), "<remote_desktop_addr>localhost:5900</remote_desktop_addr>");
    EXPECT_TRUE(wait_until([&] { return client_.send(seg.ctl_in, "<quit/>"); }, THREAD_WAIT));
    EXPECT_TRUE(
        wait_until([] { return ganto_published_status().quit_requested == 1; }, THREAD_WAIT));
    // Ends the thread before the fixture is torn down, since it works on the segment that client_
    // owns.
    stop_timer_thread();
    EXPECT_EQ(exit_count(), 0);
}

// The interval timer's first expiry and interval, in microseconds.
long interval_timer_microseconds() {
    struct itimerval value;
    // A failure gives -1, which matches neither the 0 nor the 100000 that the tests expect.
    if (getitimer(ITIMER_REAL, &value) != 0) return -1;
    // Only the repeat interval is counted: 0 seconds and 100000 microseconds give 100000, and a
    // timer that is not armed gives 0.
    return value.it_interval.tv_sec * 1000000L + value.it_interval.tv_usec;
}

// The timer signal is there for the runtime's own acting only: with the
// wrapper's options nothing arms it, so no signal wakes the main thread and
// a pause lasts all of its time instead of ending up to 10 ms early.
TEST_F(TimerThreadTest, WrapperOptionsArmNoTimerSignal) {
    slot_.write("init_data.xml", runtime_init_data());
    GANTO_OPTIONS opts = runtime_wrapper_options();
    ASSERT_EQ(ganto_init_options(&opts), 0);
    EXPECT_EQ(interval_timer_microseconds(), 0);
    // The steady clock cannot be set back or forward, so a change of the system time does not
    // falsify the measured pause.
    const auto start = std::chrono::steady_clock::now();
    ganto_sleep(0.3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    stop_timer_thread();
}

TEST_F(TimerThreadTest, RuntimeThatActsGetsTheTimerSignalTenTimesASecond) {
    slot_.write("init_data.xml", runtime_init_data());
    GANTO_OPTIONS opts = runtime_wrapper_options();
    opts.runtime_acts = 1;
    ASSERT_EQ(ganto_init_options(&opts), 0);
    EXPECT_EQ(interval_timer_microseconds(), 100000);
    stop_timer_thread();
    // Stopping the thread also disarms the timer; left armed, it would go on signalling during
    // later tests.
    EXPECT_EQ(interval_timer_microseconds(), 0);
}

}  // namespace
