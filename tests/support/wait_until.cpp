// Waiting in real time for a condition, on the steady clock.
#include "tests/support/wait_until.h"

#include <chrono>
#include <thread>

namespace {

using STEADY = std::chrono::steady_clock;

// Negative and NaN values fail the s > 0 test and become zero.
STEADY::duration seconds(double s) {
    return std::chrono::duration_cast<STEADY::duration>(
        std::chrono::duration<double>(s > 0 ? s : 0));
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, double timeout,
                const std::function<void()>& step) {
    const STEADY::time_point deadline = STEADY::now() + seconds(timeout);
    for (;;) {
        // Checking before the deadline means a zero timeout still gets one check, and a condition
        // fulfilled during the last step is still seen.
        if (condition()) return true;
        if (STEADY::now() >= deadline) return false;
        step();
    }
}

bool wait_until(const std::function<bool()>& condition, double timeout, double interval) {
    const STEADY::duration pause = seconds(interval);
    // The lambda converts to std::function but not to double, which selects the overload above.
    return wait_until(condition, timeout, [pause] { std::this_thread::sleep_for(pause); });
}
