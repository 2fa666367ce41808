// The main thread's request bell: a wake event made once and never
// destroyed, since a signal handler or the timer thread may ring it while
// the process ends.
#include "api/request_wake.h"

#include <atomic>

#include "lib/time_util.h"
#include "lib/wake_event.h"

namespace {

std::atomic<WAKE_EVENT*> bell{nullptr};
static_assert(std::atomic<WAKE_EVENT*>::is_always_lock_free,
              "the bell is rung in a signal handler");

}  // namespace

void open_request_wake() {
    if (bell.load()) return;
    WAKE_EVENT* made = new WAKE_EVENT;
    WAKE_EVENT* none = nullptr;
    if (!bell.compare_exchange_strong(none, made)) delete made;
}

void wake_main_thread() {
    if (WAKE_EVENT* event = bell.load()) event->raise();
}

void reset_request_wake() {
    if (WAKE_EVENT* event = bell.load()) (void)event->take();
}

bool ganto_wait_for_request(double seconds) {
    open_request_wake();
    return wait_for_wake(seconds, *bell.load());
}
