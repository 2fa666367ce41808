// A clock for tests that waits for nothing.
#include "tests/support/fake_clock.h"

#include <utility>

// Holds a simulated time that moves only through sleep(), advance() and set_now(), with one mutex
// guarding the time, the recorded sleeps and the hook.
FAKE_CLOCK::FAKE_CLOCK(double start) : now_(start) {}

double FAKE_CLOCK::now() {
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
}

void FAKE_CLOCK::sleep(double seconds) {
    std::function<void(double)> hook;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sleeps_.push_back(seconds);
        // A zero or negative sleep is recorded but never turns the time back.
        if (seconds > 0) now_ += seconds;
        hook = hook_;
    }
    // Runs a copy without the lock: the mutex is not recursive, so a hook calling now() would
    // otherwise deadlock.
    if (hook) hook(seconds);
}

void FAKE_CLOCK::set_now(double t) {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ = t;
}

void FAKE_CLOCK::advance(double seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += seconds;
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
