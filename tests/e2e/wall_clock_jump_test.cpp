// End to end, the host's wall clock set two hours back or ahead while the
// job runs: a library preloaded into the wrapper alone moves every wall-clock
// reading it makes (tests/support/wall_clock_shift.h); the emulator and the
// stand-in keep the real time. Both rows run on the sped-up clock, the 60-s
// completion delay in 6 s. The wrapper's log stamps show the jump; nothing
// that it times does.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "tests/support/wall_clock_shift.h"

namespace {

constexpr double SCALE = 10;
// Long enough for the elapsed time of every status message to tell.
constexpr double DURATION = 1000;

struct JUMP {
    const char* name;
    std::int64_t seconds;
};

const JUMP JUMPS[] = {{"Back", -7200}, {"Ahead", 7200}};

double real_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a line of the wrapper's log carries a stamp ("%Y-%m-%d %H:%M:%S",
// local time) within five minutes of the real time moved by `jump`.
bool log_stamped_with(const std::string& log, std::int64_t jump) {
    const double expected = static_cast<double>(std::time(nullptr) + jump);
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::tm stamp{};
        if (!strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &stamp)) continue;
        stamp.tm_isdst = -1;
        if (std::fabs(static_cast<double>(std::mktime(&stamp)) - expected) < 300) return true;
    }
    return false;
}

class E2eWallClockJump : public E2E_TEST, public ::testing::WithParamInterface<JUMP> {
protected:
    void SetUp() override {
        E2E_TEST::SetUp();
        if (HasFatalFailure()) return;
        if (!WALL_CLOCK_SHIFT::available())
            GTEST_SKIP() << "the wall-clock shift library is not built";
        shift_.write_launcher(launcher_, VMCRADLE_BIN_DIR "/vmcradle");
        job.set_time_scale(SCALE);
    }
    void jump() const { shift_.set(GetParam().seconds); }

    WALL_CLOCK_SHIFT shift_{job.outside("wall_clock_shift")};
    const std::string launcher_ = job.outside("shifted_vmcradle.sh");
};

// Status reports every second, checkpoints at their spacing (2 s of
// elapsed time, the client asking every second) and a quit carried out at
// once, after the jump as before it.
TEST_P(E2eWallClockJump, SupervisionKeepsItsRhythm) {
    job.write_job(
        "  <job_duration>1000</job_duration>\n"
        "  <minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n");
    job.start_client({"--wrapper", launcher_, "--checkpoint-period", "1"});
    ASSERT_TRUE(job.wait_until([&] { return job.checkpoint_elapsed() > 0; })) << job.log();
    const double elapsed_at_jump = job.checkpoint_elapsed();
    jump();
    job.hold(3);  // 30 s of the sped-up clock
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_temporarily(job, session, nullptr));
    EXPECT_TRUE(log_stamped_with(job.log(), GetParam().seconds))
        << "the jump never reached the wrapper";

    // The status messages after the jump, by the elapsed time they report.
    std::vector<E2E_MESSAGE> after;
    std::vector<double> checkpoints;
    for (const E2E_MESSAGE& m : session.messages(0, "status_out")) {
        const double elapsed = message_number(m.text, "fraction_done") * DURATION;
        if (elapsed <= elapsed_at_jump + 1) continue;
        after.push_back(m);
        const double checkpoint = message_number(m.text, "checkpoint_cpu_time");
        if (checkpoint > elapsed_at_jump &&
            (checkpoints.empty() || checkpoint != checkpoints.back())) {
            checkpoints.push_back(checkpoint);
        }
    }
    // A loaded machine may make a tick of the sped-up clock a few late.
    ASSERT_GE(after.size(), 15u) << session.describe();
    for (std::size_t i = 1; i < after.size(); ++i) {
        EXPECT_LT(after[i].time - after[i - 1].time, 10.0)
            << "a gap in the reports at " << after[i].time;
    }
    ASSERT_GE(checkpoints.size(), 5u) << session.describe();
    for (std::size_t i = 1; i < checkpoints.size(); ++i) {
        EXPECT_GE(checkpoints[i] - checkpoints[i - 1], 2.0 - 1e-6) << "checkpoint " << i;
        EXPECT_LE(checkpoints[i] - checkpoints[i - 1], 8.0) << "checkpoint " << i;
    }
    // Taken within a tick or two, and the job ended on it (the power-off
    // and the exit take long in the sanitizer builds).
    const double quit_sent = session.control_sent(0, "quit");
    ASSERT_GT(quit_sent, 0) << session.describe();
    EXPECT_GE(session.control_taken(0, "quit"), quit_sent) << session.describe();
    EXPECT_LE(session.control_taken(0, "quit") - quit_sent, 2.0) << session.describe();
    EXPECT_LT(session.run(0)["ended"].num() - quit_sent, 30.0) << session.describe();
}

// The job ends 60 s after the guest's completion trigger file appeared,
// the jump coming after the wrapper has seen it.
TEST_P(E2eWallClockJump, CompletionDelayLastsItsMinute) {
    job.write_job("  <completion_trigger_file>finished</completion_trigger_file>\n");
    job.set_guest_script("at 2 complete finished\n");
    job.start_client({"--wrapper", launcher_}, 300);
    ASSERT_TRUE(job.wait_until([&] { return job.exists("shared/finished"); })) << job.log();
    const double appeared = real_seconds();
    job.hold(1.5);  // the trigger files are looked at every 10 s
    jump();
    E2E_SESSION session = job.finish_client();
    const double delay = (real_seconds() - appeared) * SCALE;
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_TRUE(log_stamped_with(job.log(), GetParam().seconds))
        << "the jump never reached the wrapper";
    // Then the trigger check (every 10 s), the clean-up's 5 s, the 2 s of
    // the finish and the exit, slower in the sanitizer builds.
    EXPECT_GE(delay, 59) << job.log();
    EXPECT_LE(delay, 100) << job.log();
}

INSTANTIATE_TEST_SUITE_P(Rows, E2eWallClockJump, ::testing::ValuesIn(JUMPS),
                         [](const ::testing::TestParamInfo<JUMP>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
