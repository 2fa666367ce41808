// The machine processes' loop, run in this process with a body that plays
// the guest and a clock that waits for nothing: how a machine ends and what
// it records, guru meditation, and a live snapshot left behind, which ends
// on the monotonic clock however the wall clock jumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "tests/support/temp_dir.h"
#include "tests/support/vboxsim_fake_clock.h"
#include "tools/vboxsim/machine_loop.h"
#include "tools/vboxsim/machine_signals.h"

namespace {

using vboxsim::RUNTIME_RECORD;

class FAKE_GUEST : public vboxsim::MACHINE_BODY {
public:
    bool start() override { return true; }
    std::optional<vboxsim::MACHINE_STATE> own_end() override { return end; }
    bool shutting_down() const override { return shutdown; }
    bool panicked() const override { return panic; }
    void serve_requests(RUNTIME_RECORD&) override {}
    void follow(RUNTIME_RECORD&, double real_seconds) override { followed += real_seconds; }
    void fill_record(RUNTIME_RECORD& r) override { r.guest_time = followed; }
    double guest_time() const override { return followed; }
    void between_ticks(bool, int, double) override {
        vboxsim::sleep_seconds(vboxsim::MACHINE_TICK_SECONDS);
    }
    void save(RUNTIME_RECORD&) override { saved = true; }
    void stop() override { ++stops; }

    std::optional<vboxsim::MACHINE_STATE> end;
    bool shutdown = false;
    bool panic = false;
    double followed = 0;
    bool saved = false;
    int stops = 0;
};

class MachineLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        launch.ctx.home = dir.make_dir("home");
        launch.machine.uuid = "5b1f0d6e-2c37-4a51-9d7e-0f3c2a8b9e41";
        launch.machine.name = "vm";
        launch.machine.settings_file = dir.file("vm/vm.vbox");
        vboxsim::MACHINE_CONFIG stored = launch.machine;
        stored.state = vboxsim::MACHINE_STATE::SAVED;  // what an end that records nothing leaves
        ASSERT_TRUE(vboxsim::save_machine(stored));
        RUNTIME_RECORD r;
        ASSERT_TRUE(vboxsim::save_runtime(launch.ctx.home, launch.machine.uuid, r));
        vboxsim::machine_terminate_requested = 0;
    }
    void TearDown() override { vboxsim::machine_terminate_requested = 0; }

    RUNTIME_RECORD record() const {
        RUNTIME_RECORD r;
        EXPECT_TRUE(vboxsim::load_runtime(launch.ctx.home, launch.machine.uuid, r));
        return r;
    }
    std::string state() const { return vboxsim::state_name(record().state); }
    bool has_record() const {
        RUNTIME_RECORD r;
        return vboxsim::load_runtime(launch.ctx.home, launch.machine.uuid, r);
    }
    void set_state(const std::string& state, double stamp = 0) const {
        RUNTIME_RECORD r = record();
        ASSERT_TRUE(vboxsim::parse_state(state, r.state));
        r.state_time = stamp;
        ASSERT_TRUE(vboxsim::save_runtime(launch.ctx.home, launch.machine.uuid, r));
    }
    std::string stored_state() const {
        vboxsim::MACHINE_CONFIG m;
        return vboxsim::load_machine(launch.machine.settings_file, m) ? vboxsim::state_name(m.state)
                                                                      : "(none)";
    }
    // Ticks until the loop ends or `ticks` have passed; whether it ended.
    bool run_ticks(vboxsim::MACHINE_LOOP& loop, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            if (!loop.tick(vboxsim::MACHINE_TICK_SECONDS)) return true;
            guest.between_ticks(false, 100, 0);
        }
        return false;
    }

    TEMP_DIR dir{"machine-loop"};
    vboxsim::MACHINE_LAUNCH launch;
    FAKE_GUEST guest;
};

// Each way a machine ends, what it leaves: the state in its settings file
// (unchanged when the session was no longer its own), and the process's status.
TEST_F(MachineLoopTest, EndsAsAskedAndRecordsTheEnd) {
    VBOXSIM_FAKE_CLOCK clock(1);
    const struct {
        const char* what;
        const char* stored;
        int status;
    } rows[] = {
        {"controlvm poweroff", "poweroff", 0},
        {"controlvm savestate", "saved", 0},
        {"the guest shuts down", "poweroff", 0},
        {"the guest's process dies", "aborted", 1},
        {"SIGTERM", "poweroff", 0},
        {"SIGTERM in guru meditation", "aborted", 1},
        {"the settings file goes", "(none)", 0},
        {"the record goes", "saved", 0},
        {"another process's session", "saved", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        guest = FAKE_GUEST();
        vboxsim::MACHINE_LOOP loop(launch);
        ASSERT_TRUE(loop.start_up(guest));
        ASSERT_FALSE(run_ticks(loop, 3));
        ASSERT_EQ("running", state());
        std::string what = row.what;
        if (what == "controlvm poweroff") set_state("stopping");
        if (what == "controlvm savestate") set_state("saving");
        if (what == "the guest shuts down") guest.shutdown = true;
        if (what == "the guest's process dies") guest.end = vboxsim::MACHINE_STATE::ABORTED;
        if (what == "SIGTERM") vboxsim::machine_terminate_requested = 1;
        if (what == "SIGTERM in guru meditation") {
            guest.panic = true;
            ASSERT_FALSE(run_ticks(loop, 1));
            ASSERT_EQ("gurumeditation", state());
            vboxsim::machine_terminate_requested = 1;
        }
        if (what == "the settings file goes") std::remove(launch.machine.settings_file.c_str());
        if (what == "the record goes") {
            vboxsim::remove_runtime(launch.ctx.home, launch.machine.uuid);
        }
        if (what == "another process's session") {
            RUNTIME_RECORD other = record();
            other.pid = ::getppid();
            ASSERT_TRUE(vboxsim::save_runtime(launch.ctx.home, launch.machine.uuid, other));
        }
        EXPECT_TRUE(run_ticks(loop, 1));
        EXPECT_EQ(row.stored, stored_state());
        EXPECT_EQ(row.status, loop.exit_status());
        EXPECT_GE(guest.stops, 1) << "the guest is stopped whatever the end";
        EXPECT_EQ(what == "another process's session", has_record())
            << "only its own session is closed";
        EXPECT_EQ(what == "controlvm savestate", guest.saved);
    }
}

// A stuck machine keeps its session, its guest no longer followed, until it
// is powered off.
TEST_F(MachineLoopTest, GuruMeditationHoldsTheSession) {
    VBOXSIM_FAKE_CLOCK clock(1);
    vboxsim::MACHINE_LOOP loop(launch);
    ASSERT_TRUE(loop.start_up(guest));
    ASSERT_FALSE(run_ticks(loop, 2));
    guest.panic = true;
    ASSERT_FALSE(run_ticks(loop, 1));
    double followed = guest.followed;
    EXPECT_FALSE(run_ticks(loop, 20));
    EXPECT_EQ("gurumeditation", state());
    EXPECT_EQ(followed, guest.followed) << "a stuck guest's clock stands still";
    set_state("stopping");
    EXPECT_TRUE(run_ticks(loop, 1));
    EXPECT_EQ("poweroff", stored_state());
}

// A live snapshot whose command went away ends after thirty seconds of the
// monotonic clock: a wall clock jumping an hour a tick, forward or back,
// neither ends it sooner nor keeps it longer.
TEST_F(MachineLoopTest, LiveSnapshotLeftBehindEndsOnTheMonotonicClock) {
    for (double wall_step : {36000.0, -36000.0}) {
        SCOPED_TRACE(wall_step);
        SetUp();
        VBOXSIM_FAKE_CLOCK jumping(wall_step);
        vboxsim::MACHINE_LOOP loop(launch);
        ASSERT_TRUE(loop.start_up(guest));
        ASSERT_FALSE(run_ticks(loop, 3));
        set_state("livesnapshotting", vboxsim::wall_seconds());
        double began = vboxsim::monotonic_seconds();
        ASSERT_FALSE(run_ticks(loop, 280));
        EXPECT_EQ("livesnapshotting", state());
        for (int i = 0; i < 40 && state() == "livesnapshotting"; ++i) {
            ASSERT_FALSE(run_ticks(loop, 1));
        }
        EXPECT_EQ("running", state());
        EXPECT_NEAR(30, vboxsim::monotonic_seconds() - began, 0.5);
    }
}

}  // namespace
