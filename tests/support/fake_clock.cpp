// A clock for tests that waits for nothing.
#include "tests/support/fake_clock.h"

#include <utility>

#include "lib/wake_event.h"

// Keeps a wall and a steady reading under one mutex and moves them by arithmetic instead of
// waiting. sleep() records the duration, moves both readings and then calls the hook; wait() with
// a positive step is a chain of such sleeps with a look at the wake event around each, and
// otherwise leaves the work to the base class.
FAKE_CLOCK::FAKE_CLOCK(double start) : now_(start) {}

double FAKE_CLOCK::now() {
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
}

double FAKE_CLOCK::monotonic() {
    std::lock_guard<std::mutex> guard(mutex_);
    return steady_;
}

void FAKE_CLOCK::sleep(double seconds) {
    std::function<void(double)> hook;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sleeps_.push_back(seconds);
        // A zero or negative sleep moves neither clock but is still recorded and counted below.
        if (seconds > 0) {
            now_ += seconds;
            steady_ += seconds;
        }
        // With a count of 2 the first sleep leaves 1 and the second reaches 0 and shifts; the
        // count then stays 0, so the shift happens once.
        if (sleeps_until_shift_ > 0 && --sleeps_until_shift_ == 0) now_ += scheduled_shift_;
        hook = hook_;
    }
    // Called on a copy after the lock is released, so the hook can use this clock without
    // deadlock.
    if (hook) hook(seconds);
}

bool FAKE_CLOCK::wait(double seconds, WAKE_EVENT& wake) {
    double step;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        step = wait_step_;
    }
    if (!(step > 0)) return CLOCK_SOURCE::wait(seconds, wake);
    if (wake.take()) return true;
    // The last step takes what is left, so that the steps add up exactly.
    for (double left = seconds; left > 1e-9; left -= step) {
        // The 1e-9 margin absorbs rounding: 0.25 in steps of 0.1 sleeps about 0.1, 0.1 and 0.05,
        // with no tiny extra sleep.
        sleep(left < step + 1e-9 ? left : step);
        if (wake.take()) return true;
    }
    return false;
}

void FAKE_CLOCK::set_now(double t) {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ = t;
}

void FAKE_CLOCK::shift_wall(double seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += seconds;
}

void FAKE_CLOCK::shift_wall_after(int sleeps, double seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    sleeps_until_shift_ = sleeps;
    scheduled_shift_ = seconds;
}

void FAKE_CLOCK::advance(double seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += seconds;
    steady_ += seconds;
}

void FAKE_CLOCK::set_wait_step(double seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    wait_step_ = seconds;
}

std::vector<double> FAKE_CLOCK::sleeps() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sleeps_;
}

void FAKE_CLOCK::clear_sleeps() {
    std::lock_guard<std::mutex> guard(mutex_);
    sleeps_.clear();
}

void FAKE_CLOCK::set_sleep_hook(std::function<void(double)> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook_ = std::move(hook);
}
