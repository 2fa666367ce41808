// The schedule of state queries.
#include "vmcradle/poll_schedule.h"

#include <cstdlib>
#include <cstring>

const char POLL_EVERY_SECOND_VARIABLE[] = "VMCRADLE_POLL_EVERY_SECOND";

bool poll_every_second_requested() {
    const char* value = std::getenv(POLL_EVERY_SECOND_VARIABLE);
    return value && *value && std::strcmp(value, "0") != 0;
}

bool POLL_SCHEDULE::safety_net_due(double now) const {
    if (!asked_once_) return true;
    // A clock read before the last call (never on the monotonic clock, but
    // a test's may) asks as well.
    return now - last_asked_ >= SAFETY_NET_POLL_INTERVAL || now < last_asked_;
}

void POLL_SCHEDULE::asked(double now) {
    reason_ = false;
    asked_once_ = true;
    last_asked_ = now;
}
