// Process-wide state of the client runtime, gathered into the objects that
// own it: the link to the client, the timer thread's counts, the checkpoint
// clock, the job's progress and the status the timer thread publishes.
// Values one thread writes and the other reads are atomic words; the options
// are written before the timer thread starts.
#ifndef API_RUNTIME_STATE_H
#define API_RUNTIME_STATE_H

#include <atomic>
#include <mutex>

#include "api/runtime_status.h"
#include "lib/exit_status.h"

struct FILE_LOCK;

namespace ganto_runtime {

// Ticks of the timer thread in 30 seconds: a client silent that long is gone.
constexpr int HEARTBEAT_GIVEUP_TICKS = 300;
// Checkpoint period when neither the job nor the client sets one.
constexpr int DEFAULT_CHECKPOINT_PERIOD = 300;

// Who the job talks to: nobody in standalone mode.
struct CLIENT_LINK {
    std::atomic<bool> standalone{false};
    // The client's process, copied from the init data at start-up (0: watch
    // the heartbeat instead).
    std::atomic<int> client_pid{0};
};

// The timer thread's counts and its way of ending the process.
struct TIMER_STATE {
    std::atomic<bool> finishing{false};
    std::atomic<bool> disabled{false};
    std::atomic<int> interrupt_count{0};
    std::atomic<int> running_interrupt_count{0};
    std::atomic<int> heartbeat_giveup_count{0};
    std::atomic<bool> exit_flag{false};
    std::atomic<int> exit_status{0};
};

// When the next checkpoint is due, the critical sections that hold requests
// back, and the CPU time counted at each checkpoint.
struct CHECKPOINT_CLOCK {
    std::atomic<double> initial_wu_cpu_time{0};
    std::atomic<double> last_wu_cpu_time{0};
    std::atomic<double> last_checkpoint_cpu_time{0};
    std::atomic<int> time_until_checkpoint{0};
    std::atomic<int> app_min_checkpoint_period{0};
    std::atomic<bool> ready_to_checkpoint{false};
    std::atomic<int> in_critical_section{0};
    std::atomic<bool> suspend_request{false};
};

// What the job reports of itself: progress, network use and wishes. The
// fraction range is copied from the init data at start-up, so that the main
// thread may re-read the init data while the timer thread runs.
struct JOB_PROGRESS {
    std::atomic<double> fraction_done{-1};
    std::atomic<double> fraction_done_start{0};
    std::atomic<double> fraction_done_end{1};
    std::atomic<bool> have_network{false};
    std::atomic<bool> want_network{false};
    std::atomic<double> bytes_sent{0};
    std::atomic<double> bytes_received{0};
};

extern GANTO_OPTIONS options;  // the runtime's copy, taken at start-up
extern CLIENT_LINK client;
extern TIMER_STATE timer;
extern CHECKPOINT_CLOCK checkpoint;
extern JOB_PROGRESS progress;
// Published by the timer thread, read by the main program.
extern RUNTIME_STATUS ganto_status;

// Serialises a control request against the end of a critical section.
extern std::mutex mutex;

// The slot lock, held from start-up to the common exit.
FILE_LOCK& file_lock();

// Seconds until the next checkpoint after one was taken (or at start-up):
// the larger of the job's minimum and the client's period, 300 if both are 0.
[[nodiscard]] int checkpoint_period_seconds(double client_period);

// Puts the values of this file back to their state at process start. The
// timer thread must not be running.
void reset_state_values();

}  // namespace ganto_runtime

#endif
