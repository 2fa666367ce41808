// The runtime's state as the job's main loop and the tests reach it.
#include "api/job_runtime.h"

#include "api/reporting.h"
#include "api/request_wake.h"
#include "api/runtime_state.h"

using namespace ganto_runtime;

namespace {

// Written by the main thread only (the loop, or start-up from the checkpoint).
double job_elapsed_time = 0;

}  // namespace

const RUNTIME_STATUS& ganto_published_status() { return ganto_status; }

bool ganto_take_reread_request() { return ganto_status.reread_requested.exchange(0) != 0; }

double ganto_job_elapsed_time() { return job_elapsed_time; }

void ganto_set_job_elapsed_time(double seconds) { job_elapsed_time = seconds; }

void ganto_count_job_elapsed_time(double seconds) { job_elapsed_time += seconds; }

int ganto_open_critical_sections() { return checkpoint.in_critical_section; }

namespace ganto_runtime {

void reset_runtime_state() {
    reset_state_values();
    job_elapsed_time = 0;
    reset_reporting_state();
    reset_request_wake();
}

}  // namespace ganto_runtime

namespace ganto_test_seam {

void publish(std::atomic<int> RUNTIME_STATUS::*field, int value) { (ganto_status.*field) = value; }

void publish(std::atomic<double> RUNTIME_STATUS::*field, double value) {
    (ganto_status.*field) = value;
}

void clear_status() { ganto_status = RUNTIME_STATUS(); }

void set_standalone(bool standalone) { client.standalone = standalone; }

void begin_finishing() { timer.finishing = true; }

void set_heartbeat_deadline(int tick) { timer.heartbeat_giveup_count = tick; }

}  // namespace ganto_test_seam
