// The client's side of the channels during one run.
#include "tools/client-emu/emu_channels.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "tools/client-emu/emu_slot.h"

namespace {

// Plays the client's end of the channels between client and job. Each pass of service() first
// takes what the job has written, stores it in the run record and hands it to the handler for its
// channel, then sends the client's own requests, heartbeat and upload notice. Control requests
// wait as indices in pending_, and one at a time moves to in_flight_ until ctl_in is found empty
// again. Trickle and upload notices also lead to work on files in the slot. drain() does the
// reading without the sending, for a job that has ended.
constexpr const char* UPLOAD_REQUEST_PREFIX = "ganto_ufr_";
// A trickle-up is a short message; a bigger file is kept whole in the
// outbox but only this much of it goes into the record.
constexpr std::size_t TRICKLE_RECORD_MAX = 65536;

// A plain text search, not an XML parse: the opening tag must match to the letter, so one with
// attributes is not found. In "<variety>a</variety>" start becomes 9 and end 10, which gives "a".
// Without a closing tag the rest of the text is returned.
std::optional<std::string> element_text(const std::string& text, const char* name) {
    std::string open = std::string("<") + name + ">";
    std::size_t start = text.find(open);
    if (start == std::string::npos) return std::nullopt;
    start += open.size();
    std::size_t end = text.find(std::string("</") + name + ">", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

double element_number(const std::string& text, const char* name, double fallback) {
    auto value = element_text(text, name);
    if (!value) return fallback;
    char* end = nullptr;
    double number = std::strtod(value->c_str(), &end);
    // strtod leaves `end` at the start when it can read no number, so "abc" gives the fallback
    // while "12x" gives 12.
    return end == value->c_str() ? fallback : number;
}

std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", seconds);
    return text;
}

// The machine's process id and the traffic figures stand only in some
// reports; the last values given are kept until new ones come.
STATUS_FIGURES parse_status(const std::string& text, const STATUS_FIGURES& previous) {
    STATUS_FIGURES f;
    f.seen = true;
    // These figures are read afresh from each report, so one that is missing counts as 0 and does
    // not keep its earlier value.
    f.current_cpu_time = element_number(text, "current_cpu_time", 0);
    f.checkpoint_cpu_time = element_number(text, "checkpoint_cpu_time", 0);
    f.fraction_done = element_number(text, "fraction_done", 0);
    f.other_pid = static_cast<int>(element_number(text, "other_pid", previous.other_pid));
    f.bytes_sent = element_number(text, "bytes_sent", previous.bytes_sent);
    f.bytes_received = element_number(text, "bytes_received", previous.bytes_received);
    f.want_network = element_number(text, "want_network", 0) != 0;
    return f;
}

}  // namespace

CLIENT_CHANNELS::CLIENT_CHANNELS(SHM_SEGMENT& segment, const CHANNEL_SETTINGS& settings,
                                 RUN_RECORD& run, int& trickle_count, EVENT_NOTE note)
    : segment_(segment),
      settings_(settings),
      run_(run),
      trickle_count_(trickle_count),
      note_(std::move(note)) {}

void CLIENT_CHANNELS::queue_control(const char* request, const char* text,
                                    const std::string& origin, double now) {
    CONTROL_RECORD record;
    record.request = request;
    record.text = text;
    record.origin = origin;
    record.queued = now;
    run_.controls.push_back(record);
    // An index stays right however much run_.controls grows, where a pointer could dangle after a
    // later push_back. Entries must therefore not be removed or reordered while a request is
    // pending or in flight.
    pending_.push_back(run_.controls.size() - 1);
}

void CLIENT_CHANNELS::set_network_suspended(bool suspended) {
    // The flag stays set until a heartbeat has gone out, and lets that heartbeat go before its
    // second is up. Switching on and back again in between still leaves it set; the heartbeat then
    // carries the latest state.
    if (suspended != network_suspended_) network_changed_ = true;
    network_suspended_ = suspended;
}

void CLIENT_CHANNELS::service(double now) {
    // Reading comes first so that an upload request answered in this pass can also be announced in
    // it, by send_upload_notice() at the end.
    read_job_messages(now);
    send_controls(now);
    send_heartbeat(now);
    send_upload_notice();
}

void CLIENT_CHANNELS::drain(double now) {
    read_job_messages(now);
    // Nothing is sent any more, so send_controls() will not mark the last request as taken. An
    // empty channel shows that the job did read it; otherwise `taken` is left as it was.
    if (in_flight_ && !segment_.ctl_in.has_msg()) run_.controls[*in_flight_].taken = now;
}

void CLIENT_CHANNELS::read_job_messages(double now) {
    struct SOURCE {
        MSG_CHANNEL& channel;
        const char* name;
        void (CLIENT_CHANNELS::*handle)(double, const std::string&);
    };
    const SOURCE sources[] = {
        {segment_.status_out, "status_out", &CLIENT_CHANNELS::on_status},
        {segment_.trickle_out, "trickle_out", &CLIENT_CHANNELS::on_trickle_notice},
        {segment_.gfx_out, "gfx_out", &CLIENT_CHANNELS::on_graphics},
    };
    for (const SOURCE& source : sources) {
        char buf[MSG_CHANNEL_BUF_SIZE];
        // At most one message is taken from each channel per pass; an empty channel is just passed
        // over.
        if (!source.channel.get_msg(buf)) continue;
        // The raw text is recorded before the handler sees it, so a message that no handler makes
        // anything of is kept too.
        run_.messages.push_back({now, source.name, buf});
        (this->*source.handle)(now, buf);
    }
}

void CLIENT_CHANNELS::on_status(double now, const std::string& text) {
    // This must be a copy, since last_status is overwritten on the next line and the old figures
    // are needed for the comparisons below.
    STATUS_FIGURES previous = run_.last_status;
    run_.last_status = parse_status(text, previous);
    const STATUS_FIGURES& f = run_.last_status;
    // The first report only sets the base for comparison: a checkpoint time it already carries is
    // not counted as a new checkpoint.
    if (!previous.seen) note_(now, "job reports its status");
    // A completed checkpoint changes the checkpoint time the job reports.
    if (previous.seen && f.checkpoint_cpu_time != previous.checkpoint_cpu_time) {
        run_.checkpoints.push_back({now, f.checkpoint_cpu_time});
        note_(now, "checkpoint completed (the job's checkpoint time is now " +
                       format_seconds(f.checkpoint_cpu_time) + ")");
    }
    if (f.other_pid != 0 && f.other_pid != previous.other_pid) {
        note_(now, "virtual machine process id " + std::to_string(f.other_pid));
    }
    if (f.want_network != previous.want_network) {
        note_(now, f.want_network ? "job wants network access"
                                  : "job no longer asks for network access");
    }
}

void CLIENT_CHANNELS::on_trickle_notice(double now, const std::string& text) {
    // The two notices are tested independently, because one message may hold both.
    if (text.find("<have_new_trickle_up/>") != std::string::npos) pick_up_trickle(now);
    if (text.find("<have_new_upload_file/>") != std::string::npos) find_upload_requests(now);
}

void CLIENT_CHANNELS::on_graphics(double now, const std::string& text) {
    if (auto url = element_text(text, "web_graphics_url")) {
        run_.web_graphics_url = *url;
        note_(now, "web graphics at " + *url);
    }
    if (auto addr = element_text(text, "remote_desktop_addr")) {
        run_.remote_desktop_addr = *addr;
        note_(now, "remote desktop at " + *addr);
    }
}

void CLIENT_CHANNELS::pick_up_trickle(double now) {
    TRICKLE_RECORD record;
    record.time = now;
    std::string path = settings_.slot + "/trickle_up.xml";
    if (read_file_string(path.c_str(), record.content, TRICKLE_RECORD_MAX) != 0) {
        // The notice is recorded even without its file. The count is left alone, so the number is
        // still free for the next trickle-up.
        run_.trickles.push_back(record);
        note_(now, "trickle-up notice, but no trickle_up.xml in the slot");
        return;
    }
    // The content had to be read before this, as the move takes the file out of the slot. A number
    // is used up only by a successful move: with a count of 2 the file is offered as number 3, and
    // after a failure the next one is offered as 3 again.
    if (move_to_outbox(settings_.slot, trickle_count_ + 1, record.file) == 0) ++trickle_count_;
    std::string variety = element_text(record.content, "variety").value_or("?");
    run_.trickles.push_back(record);
    note_(now, "trickle-up '" + variety + "'" +
                   (record.file.empty() ? " (could not be moved)" : " moved to " + record.file));
}

void CLIENT_CHANNELS::find_upload_requests(double now) {
    DirScanner scanner(settings_.slot);
    std::string entry;
    std::size_t prefix = std::char_traits<char>::length(UPLOAD_REQUEST_PREFIX);
    while (scanner.scan(entry)) {
        if (entry.compare(0, prefix, UPLOAD_REQUEST_PREFIX) != 0) continue;
        // The rest of the file name is the upload's name: "ganto_ufr_out.txt" asks for "out.txt".
        UPLOAD_RECORD record{now, entry.substr(prefix), std::nullopt};
        // The request file is not deleted here, so a later notice finds it again. The names
        // already in run_.uploads keep it from being recorded and answered twice.
        bool seen = false;
        for (const UPLOAD_RECORD& earlier : run_.uploads)
            seen = seen || earlier.name == record.name;
        if (seen) continue;
        std::string text = "upload request for " + record.name;
        if (settings_.upload_status) {
            // Removing an old answer first makes fopen create a new file, and not write through a
            // link or into a file that the job still holds open.
            std::string answer = settings_.slot + "/ganto_ufs_" + record.name;
            (void)unlink(answer.c_str());
            SCOPED_FILE out(std::fopen(answer.c_str(), "w"));
            if (out) {
                std::fprintf(out.get(), "<status>%d</status>\n", *settings_.upload_status);
                record.status = settings_.upload_status;
                // Set only once the answer file could be opened. One notice serves for however
                // many answers were written in this scan.
                upload_notice_pending_ = true;
                text += ", answered with status " + std::to_string(*settings_.upload_status);
            }
        }
        run_.uploads.push_back(record);
        note_(now, text);
    }
}

void CLIENT_CHANNELS::send_controls(double now) {
    if (segment_.ctl_in.has_msg()) return;
    if (in_flight_) {
        // The emptied channel is the only sign that the job took the request, so `taken` is the
        // time of the pass that noticed it, not the exact moment.
        run_.controls[*in_flight_].taken = now;
        in_flight_.reset();
    }
    if (pending_.empty()) return;
    CONTROL_RECORD& record = run_.controls[pending_.front()];
    // When sending fails, the index stays at the front of pending_ and in_flight_ stays empty, so
    // the same request is tried again in the next pass and the order is kept.
    if (!segment_.ctl_in.send_msg(record.text.c_str())) return;
    record.sent = now;
    in_flight_ = pending_.front();
    pending_.pop_front();
    note_(now, "sent " + record.request);
}

void CLIENT_CHANNELS::send_heartbeat(double now) {
    if (!heartbeats_on_ || (now < next_heartbeat_ && !network_changed_)) return;
    // An unread heartbeat is not replaced. next_heartbeat_ and network_changed_ keep their values,
    // so a new one goes out in the first pass that finds the channel empty.
    if (segment_.heartbeat_in.has_msg()) return;
    char msg[256];
    std::snprintf(msg, sizeof msg, "<heartbeat/>\n<wss>%.0f</wss>\n<max_wss>%.0f</max_wss>\n%s",
                  settings_.wss, settings_.max_wss,
                  network_suspended_ ? "<suspend_network>1</suspend_network>\n" : "");
    if (!segment_.heartbeat_in.send_msg(msg)) return;
    ++run_.heartbeats;
    // Counted from the actual sending: after one at 5.3 s the next is due at 6.3 s, and missed
    // heartbeats are not made up for in a burst.
    next_heartbeat_ = now + 1;
    network_changed_ = false;
}

void CLIENT_CHANNELS::send_upload_notice() {
    if (!upload_notice_pending_) return;
    // If the channel does not accept the notice, the flag stays set and the next pass tries again.
    if (segment_.trickle_in.send_msg("<upload_file_status/>\n")) upload_notice_pending_ = false;
}
