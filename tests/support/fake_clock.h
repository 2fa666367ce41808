// A clock for tests that waits for nothing, installed through the clock seam
// of lib/time_util.h (set_clock_source, SCOPED_CLOCK).
#ifndef TESTS_SUPPORT_FAKE_CLOCK_H
#define TESTS_SUPPORT_FAKE_CLOCK_H

#include <functional>
#include <mutex>
#include <vector>

#include "lib/time_util.h"

// A clock for tests: sleep() advances now() at once instead of waiting.
// Every sleep is recorded, and an optional hook runs after each one (outside
// the clock's lock) so a test can change the world "during" the sleep.
// Safe to use from several threads.
class FAKE_CLOCK : public CLOCK_SOURCE {
public:
    explicit FAKE_CLOCK(double start = 1.5e9);
    double now() override;
    void sleep(double seconds) override;

    void set_now(double t);
    void advance(double seconds);
    std::vector<double> sleeps() const;  // the durations asked for, in order
    void clear_sleeps();
    void set_sleep_hook(std::function<void(double seconds)> hook);

private:
    mutable std::mutex mutex_;
    double now_;
    std::vector<double> sleeps_;
    std::function<void(double)> hook_;
};

#endif
