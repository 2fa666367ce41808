// The client's traffic on the shared-memory channels during one run:
// heartbeats, control requests, the job's status, trickle and graphics
// messages, trickle-up pick-up and answers to upload requests.
#ifndef TOOLS_CLIENT_EMU_EMU_CHANNELS_H
#define TOOLS_CLIENT_EMU_EMU_CHANNELS_H

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "api/app_ipc.h"
#include "tools/client-emu/emu_record.h"

struct CHANNEL_SETTINGS {
    std::string slot;
    double wss = 0;
    double max_wss = 0;
    std::optional<int> upload_status;  // answer upload requests with this
};

// Tells the person watching (and the record) what just happened.
using EVENT_NOTE = std::function<void(double time, const std::string& text)>;

class CLIENT_CHANNELS {
public:
    // `trickle_count` numbers the trickle-ups across the runs of a session.
    CLIENT_CHANNELS(SHM_SEGMENT& segment, const CHANNEL_SETTINGS& settings, RUN_RECORD& run,
                    int& trickle_count, EVENT_NOTE note);

    // Queues a ctl_in request; requests go out one at a time, in order.
    void queue_control(const char* request, const char* text, const std::string& origin,
                       double now);
    void set_network_suspended(bool suspended);
    void set_heartbeats(bool on) { heartbeats_on_ = on; }
    bool heartbeats_on() const { return heartbeats_on_; }
    bool network_suspended() const { return network_suspended_; }

    // One pass of the client: the job's messages, then requests and heartbeat.
    void service(double now);
    // After the job ended: the messages it left in the channels.
    void drain(double now);

private:
    void read_job_messages(double now);
    void on_status(double now, const std::string& text);
    void on_trickle_notice(double now, const std::string& text);
    void on_graphics(double now, const std::string& text);
    void pick_up_trickle(double now);
    void find_upload_requests(double now);
    void send_controls(double now);
    void send_heartbeat(double now);
    void send_upload_notice();

    SHM_SEGMENT& segment_;
    CHANNEL_SETTINGS settings_;
    RUN_RECORD& run_;
    int& trickle_count_;
    EVENT_NOTE note_;
    std::deque<std::size_t> pending_;  // indices into run_.controls
    std::optional<std::size_t> in_flight_;
    bool heartbeats_on_ = true;
    bool network_suspended_ = false;
    bool network_changed_ = false;
    double next_heartbeat_ = 0;
    bool upload_notice_pending_ = false;
};

#endif
