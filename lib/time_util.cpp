// Wall-clock and steady time, sleeping and waiting through a replaceable
// clock.
#include "lib/time_util.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "lib/wake_event.h"

const char TEST_TIME_SCALE_ENV[] = "VMCRADLE_TEST_TIME_SCALE";

namespace {

// nullptr: the default clock.
std::atomic<CLOCK_SOURCE*> current_clock{nullptr};

double scale_from_environment() {
    const char* text = std::getenv(TEST_TIME_SCALE_ENV);
    if (!text || !*text) return 1;
    char* end = nullptr;
    double scale = std::strtod(text, &end);
    // Trailing text such as "10x" is refused, and !(scale > 0) also catches NaN, which scale <= 0
    // would let through.
    if (*end != '\0' || !(scale > 0) || !std::isfinite(scale)) return 1;
    return scale;
}

// Made once and never destroyed: a thread may still read the clock while
// the process ends.
CLOCK_SOURCE* make_default_clock() {
    if (test_time_scale() == 1) return new REAL_CLOCK;
    return new SCALED_CLOCK(test_time_scale());
}

CLOCK_SOURCE& default_clock() {
    static CLOCK_SOURCE* const clock = make_default_clock();
    return *clock;
}

// One pause of `seconds`, which an incoming signal may cut short (the caller
// makes up the difference). Linux measures it on the steady clock.
void pause_once(double seconds) {
    const double longest_pause = 1.0e9;  // keeps the conversion to time_t defined
    if (seconds > longest_pause) seconds = longest_pause;
    timespec request;
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>((seconds - request.tv_sec) * 1e9);
    // 1.25 seconds become 1 s and 250000000 ns. A nanosecond field of a full second would make
    // nanosleep fail at once without pausing.
    if (request.tv_nsec >= 1000000000L) request.tv_nsec = 999999999L;
    nanosleep(&request, nullptr);
}

}  // namespace

CLOCK_SOURCE::~CLOCK_SOURCE() = default;

bool CLOCK_SOURCE::wait(double seconds, WAKE_EVENT& wake) {
    // A raise from before the call ends the wait without sleeping; the second take() finds one
    // that came during the sleep.
    if (wake.take()) return true;
    sleep(seconds);
    return wake.take();
}

double REAL_CLOCK::now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1000000.0;
}

double REAL_CLOCK::monotonic() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void REAL_CLOCK::sleep(double seconds) {
    if (!(seconds > 0)) return;
    // The target is fixed once, so each round asks only for what is left and interrupted pauses do
    // not lengthen the sleep.
    const double target = monotonic() + seconds;
    for (double left = seconds; left > 0; left = target - monotonic()) pause_once(left);
}

bool REAL_CLOCK::wait(double seconds, WAKE_EVENT& wake) {
    const double target = monotonic() + (seconds > 0 ? seconds : 0);
    for (;;) {
        // Looked at before the time left, so a wait of zero still reports a raised event.
        // wait_up_to() returns true for a raise, a timeout or a signal alike; the next round tells
        // which.
        if (wake.take()) return true;
        const double left = target - monotonic();
        if (!(left > 0)) return false;
        // With no pipe to poll, the rest of the time is slept in full.
        if (!wake.wait_up_to(left)) {
            sleep(left);
            return wake.take();
        }
    }
}

// origin_ is read from real_, which must therefore stay declared before it.
SCALED_CLOCK::SCALED_CLOCK(double scale) : scale_(scale), origin_(real_.monotonic()) {}

double SCALED_CLOCK::real_seconds_since_origin() { return real_.monotonic() - origin_; }

// With a scale of 60, 2 real seconds add 2 * 59 = 118 to the real clock's own 2, so 120 have
// passed.
double SCALED_CLOCK::now() { return real_.now() + real_seconds_since_origin() * (scale_ - 1); }

double SCALED_CLOCK::monotonic() { return origin_ + real_seconds_since_origin() * scale_; }

void SCALED_CLOCK::sleep(double seconds) { real_.sleep(seconds / scale_); }

bool SCALED_CLOCK::wait(double seconds, WAKE_EVENT& wake) {
    return real_.wait(seconds / scale_, wake);
}

double test_time_scale() {
    static const double scale = scale_from_environment();
    return scale;
}

CLOCK_SOURCE& clock_source() {
    // Loaded once, so that another thread restoring the default between the test and the use
    // cannot turn the result into a null reference.
    CLOCK_SOURCE* installed = current_clock.load();
    return installed ? *installed : default_clock();
}

void set_clock_source(CLOCK_SOURCE* clock) { current_clock.store(clock); }

double dtime() { return clock_source().now(); }

double monotonic_time() { return clock_source().monotonic(); }

void ganto_sleep(double seconds) { clock_source().sleep(seconds); }

bool wait_for_wake(double seconds, WAKE_EVENT& wake) { return clock_source().wait(seconds, wake); }

double dday() {
    // For 90000 the remainder is 3600, which gives 86400.
    const double now = dtime();
    return now - std::fmod(now, 86400.0);
}
