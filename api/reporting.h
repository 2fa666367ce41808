// Client runtime, reporting: status reports, trickle-ups, upload requests and
// their answers, trickle-downs, the web-graphics and remote-desktop addresses
// and the job's wish for network access.
#ifndef API_REPORTING_H
#define API_REPORTING_H

#include <string>
#include <vector>

// The client's answer to one upload request.
struct UPLOAD_FILE_STATUS {
    std::string name;  // logical file name
    int status = 0;    // the client's result code, 0 for success
};

// Sends a status report on status_out at once from the calling thread.
// 0 when the client got it (always 0 in standalone mode), ERR_WRITE when the
// previous report still waits in the channel (nothing is queued).
int ganto_report_app_status(double cpu_time, double checkpoint_cpu_time, double fraction_done);
int ganto_report_app_status_aux(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                                int other_pid, double bytes_sent, double bytes_received);

// Writes "trickle_up.xml" and queues its notice for the timer thread.
// 0, ERR_FOPEN when the file cannot be created, ERR_WRITE when the text cannot be written.
int ganto_send_trickle_up(const char* variety, const char* text);

// True while the client has not yet taken the notice of the last
// "trickle_up.xml" (the notice still waits to be sent, or waits in
// trickle_out); a trickle-up sent now would replace that file before the
// client read it. Always false without a client attached, where nobody
// takes the notice.
[[nodiscard]] bool ganto_trickle_up_pending();
// True while the notice of the last "trickle_up.xml" still waits for the
// timer thread to send it; once it is in trickle_out the client takes it,
// also after the process has ended. Always false without a client attached.
[[nodiscard]] bool ganto_trickle_up_queued();

// Queue an address (at most 255 characters kept) for gfx_out; nothing happens
// in standalone mode. Return 0.
int ganto_web_graphics_url(const char* url);
int ganto_remote_desktop_addr(const char* addr);

// Progress, elapsed time and network use for the timer thread's own reports.
int ganto_fraction_done(double fraction);
double ganto_get_fraction_done();
double ganto_elapsed_time();
void ganto_network_usage(double sent, double received);
void ganto_need_network();
int ganto_network_poll();
void ganto_network_done();

// fn is called by the timer thread once a second, after the trickle notices.
using GANTO_TIMER_CALLBACK = void (*)();
void ganto_register_timer_callback(GANTO_TIMER_CALLBACK fn);

// Upload requests and their answers, and trickle-down files.
int ganto_upload_file(std::string& name);
int ganto_upload_status(std::string& name);
bool ganto_receive_trickle_down(char* buf, int len);

// The timer thread's side of this module.
// Once a second: trickle and upload notices, the timer callback, then the
// web-graphics URL and the remote-desktop address.
void send_queued_messages();
// Each tick, once a trickle-down or upload function has been used.
void handle_trickle_down_msg();
// Answers collected so far, in order of arrival.
std::vector<UPLOAD_FILE_STATUS> upload_file_statuses();
// Back to the state at process start (nothing queued). For tests.
void reset_reporting_state();

#endif
