// Wall-clock time and sleeping through a replaceable clock.
#include "lib/time_util.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <sys/time.h>

const char TEST_TIME_SCALE_ENV[] = "VMCRADLE_TEST_TIME_SCALE";

namespace {

// nullptr: the default clock.
std::atomic<CLOCK_SOURCE*> current_clock{nullptr};

double scale_from_environment() {
    const char* text = std::getenv(TEST_TIME_SCALE_ENV);
    if (!text || !*text) return 1;
    char* end = nullptr;
    double scale = std::strtod(text, &end);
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

// One uninterrupted-or-not pause of `seconds`; whole seconds and the
// fraction are both handed to nanosleep, which an incoming signal may cut
// short (the caller makes up the difference).
void pause_once(double seconds) {
    const double longest_pause = 1.0e9;  // keeps the conversion to time_t defined
    if (seconds > longest_pause) seconds = longest_pause;
    timespec request;
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>((seconds - request.tv_sec) * 1e9);
    if (request.tv_nsec >= 1000000000L) request.tv_nsec = 999999999L;
    nanosleep(&request, nullptr);
}

}  // namespace

CLOCK_SOURCE::~CLOCK_SOURCE() = default;

double REAL_CLOCK::now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1000000.0;
}

void REAL_CLOCK::sleep(double seconds) {
    if (!(seconds > 0)) return;
    const double target = now() + seconds - 0.01;
    pause_once(seconds);
    for (double left = target - now(); left > 0; left = target - now()) {
        pause_once(left);
    }
}

SCALED_CLOCK::SCALED_CLOCK(double scale) : scale_(scale), origin_(real_.now()) {}

double SCALED_CLOCK::now() { return origin_ + (real_.now() - origin_) * scale_; }

void SCALED_CLOCK::sleep(double seconds) { real_.sleep(seconds / scale_); }

double test_time_scale() {
    static const double scale = scale_from_environment();
    return scale;
}

CLOCK_SOURCE& clock_source() {
    CLOCK_SOURCE* installed = current_clock.load();
    return installed ? *installed : default_clock();
}

void set_clock_source(CLOCK_SOURCE* clock) { current_clock.store(clock); }

double dtime() { return clock_source().now(); }

void ganto_sleep(double seconds) { clock_source().sleep(seconds); }

double dday() {
    const double now = dtime();
    return now - std::fmod(now, 86400.0);
}
