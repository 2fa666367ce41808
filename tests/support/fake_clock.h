// A clock for tests that waits for nothing, installed through the clock seam
// of lib/time_util.h (set_clock_source, SCOPED_CLOCK).
#ifndef TESTS_SUPPORT_FAKE_CLOCK_H
#define TESTS_SUPPORT_FAKE_CLOCK_H

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "lib/time_util.h"

// A clock for tests: sleep() advances both readings at once instead of
// waiting. Every sleep is recorded, and an optional hook runs after each one
// (outside the clock's lock) so a test can change the world "during" the
// sleep. Safe to use from several threads.
class FAKE_CLOCK : public CLOCK_SOURCE {
public:
    // The wall clock starts at `start`, the steady one at STEADY_START.
    explicit FAKE_CLOCK(double start = 1.5e9);
    double now() override;
    double monotonic() override;
    void sleep(double seconds) override;
    // Sleeps in steps of the wait step (the whole time in one step while it
    // is 0), looking at `wake` before the first and after each one.
    bool wait(double seconds, WAKE_EVENT& wake) override;

    static constexpr double STEADY_START = 1000;

    // Sets the wall clock only, as when the host's clock is set.
    void set_now(double t);
    // Moves the wall clock by `seconds` (either way) and nothing else.
    void shift_wall(double seconds);
    // The same once, as the `sleeps`-th sleep from now ends (before its
    // hook runs): the host's clock set in the middle of a wait.
    void shift_wall_after(int sleeps, double seconds);
    // Lets `seconds` pass: both clocks move on, no sleep is recorded.
    void advance(double seconds);
    // Steps in which wait() sleeps: 0.1 lets a waiting loop see a raise
    // within a tick of the runtime's timer; 0 (the default) waits whole.
    void set_wait_step(double seconds);
    std::vector<double> sleeps() const;  // the durations asked for, in order
    void clear_sleeps();
    void set_sleep_hook(std::function<void(double seconds)> hook);

private:
    mutable std::mutex mutex_;
    double now_;
    double steady_ = STEADY_START;
    double wait_step_ = 0;
    int sleeps_until_shift_ = 0;  // 0: none scheduled
    double scheduled_shift_ = 0;
    std::vector<double> sleeps_;
    std::function<void(double)> hook_;
};

// The real clock with its wall reading moved by an offset that a test
// changes while the code under test runs, as when the host's clock is set.
class SHIFTED_WALL_CLOCK : public REAL_CLOCK {
public:
    double now() override { return REAL_CLOCK::now() + shift_.load(); }
    void set_shift(double seconds) { shift_ = seconds; }

private:
    std::atomic<double> shift_{0};
};

#endif
