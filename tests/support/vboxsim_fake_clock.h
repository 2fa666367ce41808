// A clock for tests of the stand-in's pieces, installed through its clock
// seam (set_sim_clock) while the object lives: it waits for nothing, and its
// wall clock moves `wall_step` seconds a second of the monotonic one, so
// that a test can make the wall clock jump forward or back. Header-only: it
// is for tests that link the stand-in's library.
#ifndef TESTS_SUPPORT_VBOXSIM_FAKE_CLOCK_H
#define TESTS_SUPPORT_VBOXSIM_FAKE_CLOCK_H

#include "tools/vboxsim/sim_time.h"

class VBOXSIM_FAKE_CLOCK : public vboxsim::SIM_CLOCK {
public:
    explicit VBOXSIM_FAKE_CLOCK(double wall_step = 1) : wall_step_(wall_step) {
        vboxsim::set_sim_clock(this);
    }
    ~VBOXSIM_FAKE_CLOCK() override { vboxsim::set_sim_clock(nullptr); }
    VBOXSIM_FAKE_CLOCK(const VBOXSIM_FAKE_CLOCK&) = delete;
    VBOXSIM_FAKE_CLOCK& operator=(const VBOXSIM_FAKE_CLOCK&) = delete;

    double monotonic() override { return monotonic_; }
    double wall() override { return wall_; }
    void sleep(double seconds, bool) override { advance(seconds, seconds * wall_step_); }
    void advance(double monotonic, double wall) {
        monotonic_ += monotonic;
        wall_ += wall;
    }

private:
    double wall_step_;
    double monotonic_ = 1000;
    double wall_ = 1.7e9;
};

#endif
