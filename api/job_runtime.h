// The client runtime as the job's main loop sees it: the status the timer
// thread publishes, the requests the loop consumes, the job's elapsed time
// and the checkpoint clock (checkpoint_clock.h). The loop and the tests go
// through these; the test seam below stands where a test would otherwise
// write the runtime's values itself.
#ifndef API_JOB_RUNTIME_H
#define API_JOB_RUNTIME_H

#include <atomic>

#include "api/checkpoint_clock.h"
#include "api/runtime_status.h"

// What the client asked for, as the timer thread published it.
[[nodiscard]] const RUNTIME_STATUS& ganto_published_status();
// Consumes the client's request to read the init data again: true once for
// each request.
[[nodiscard]] bool ganto_take_reread_request();

// Seconds the job has run, over all its runs: taken from its checkpoint at
// start-up and counted by the loop while neither the job nor its machine is
// paused.
[[nodiscard]] double ganto_job_elapsed_time();
void ganto_set_job_elapsed_time(double seconds);
void ganto_count_job_elapsed_time(double seconds);

// Critical sections open now (checkpoint_clock.h opens and closes them).
[[nodiscard]] int ganto_open_critical_sections();

namespace ganto_runtime {

// Puts every value of the runtime back to its state at process start. The
// timer thread must not be running. For tests.
void reset_runtime_state();

}  // namespace ganto_runtime

// Seam for tests: what the timer thread or start-up would have set.
namespace ganto_test_seam {

// Publishes one status field as the timer thread would.
void publish(std::atomic<int> RUNTIME_STATUS::*field, int value);
void publish(std::atomic<double> RUNTIME_STATUS::*field, double value);
// Every status field back to its state at process start.
void clear_status();
// Standalone mode (no client attached) on or off.
void set_standalone(bool standalone);
// The runtime's ganto_finish has begun: the timer thread sends its last
// report and goes quiet.
void begin_finishing();
// The tick after which a client without heartbeat counts as lost.
void set_heartbeat_deadline(int tick);

}  // namespace ganto_test_seam

#endif
