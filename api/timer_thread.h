// Client runtime, timer thread: ten ticks a second of the steady clock it
// reads the client's heartbeat and control requests, sets the status flags
// (waking the main thread's wait for requests when they change what it must
// do), counts down to the next checkpoint, notices a vanished client and
// sends queued messages. Also the main thread's timer signal.
#ifndef API_TIMER_THREAD_H
#define API_TIMER_THREAD_H

// Starts the timer thread (SIGALRM blocked in it), installs
// worker_signal_handler for SIGALRM and, with runtime_acts (the only case in
// which the handler has work), starts the 0.1-second interval timer.
// 0, or the error of the call that failed.
int start_timer_thread();
// Ends the tick loop, joins the thread and stops the interval timer. The
// runtime never does this itself; tests do, to leave the process as it was.
void stop_timer_thread();

// One 0.1-second tick of the timer thread (everything after the pause).
// False when the thread must end (exit_from_timer_thread was called).
[[nodiscard]] bool timer_thread_tick();

// SIGALRM on the main thread (runtime_acts only): ends the process once the
// timer thread decided so, and holds the main thread while suspended.
void worker_signal_handler(int signal_number);

// Reads one heartbeat from heartbeat_in, if there is one.
void handle_heartbeat_msg();
// Is the client gone (its process vanished, or 30 s without heartbeat)?
// Prints why when it is.
[[nodiscard]] bool client_dead();
// Acts on one control request; the caller holds ganto_runtime::mutex.
void handle_process_control_msg(const char* msg);
// Records that the process must end with `status`; the thread ends after
// the current tick and the main thread's next timer signal ends the process.
void exit_from_timer_thread(int status);
// The timer thread's own status report (auto_status only).
void update_app_progress(double cpu_time, double checkpoint_cpu_time);

#endif
