// Checkpoint timing and CPU time. ganto_time_to_checkpoint is true once the
// checkpoint period has passed and then opens a critical section, which
// ganto_checkpoint_completed closes again. While a critical section is open
// the client's suspend, quit and abort wait for its end.
#ifndef API_CHECKPOINT_CLOCK_H
#define API_CHECKPOINT_CLOCK_H

[[nodiscard]] bool ganto_time_to_checkpoint();
int ganto_checkpoint_completed();
void ganto_begin_critical_section();
void ganto_end_critical_section();
void ganto_set_min_checkpoint_period(int seconds);

// CPU seconds of the whole process, and the job's CPU time last computed.
double ganto_worker_thread_cpu_time();
int ganto_wu_cpu_time(double& cpu_time);

#endif
