// Waiting in real time for what another thread or process brings about: a
// condition checked over and over until it holds or a limit passes.
//
// The limit follows the steady clock and the pauses are real ones, apart
// from the clock seam of lib/time_util.h: a test that installed a fake clock
// there still waits in real time for a child or a thread, and setting the
// wall clock neither shortens nor lengthens a wait.
#ifndef TESTS_SUPPORT_WAIT_UNTIL_H
#define TESTS_SUPPORT_WAIT_UNTIL_H

#include <functional>

// Seconds between two checks of a condition, unless a caller asks otherwise.
constexpr double WAIT_INTERVAL = 0.01;

// Checks `condition` every `interval` seconds for at most `timeout` seconds,
// and once more at the end; true as soon as it holds, false when it never did.
bool wait_until(const std::function<bool()>& condition, double timeout,
                double interval = WAIT_INTERVAL);

// The same with `step` run between two checks instead of a pause, for a test
// that moves the world on itself (polls a machine, ticks a runtime).
bool wait_until(const std::function<bool()>& condition, double timeout,
                const std::function<void()>& step);

#endif
