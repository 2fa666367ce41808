// What the job tells the client while it runs: status reports (sent at once),
// and trickle, upload and address notices (queued here, sent by the timer
// thread once a second); also the client's upload answers and trickle-downs.
#include "api/reporting.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "api/app_ipc.h"
#include "api/msg_prefix.h"
#include "api/runtime_state.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"

using namespace ganto_runtime;

namespace {

// Addresses keep at most this many characters.
constexpr std::size_t ADDRESS_MAX = 255;
constexpr const char* UPLOAD_REQUEST_PREFIX = "ganto_ufr_";
constexpr const char* UPLOAD_STATUS_PREFIX = "ganto_ufs_";
// Must equal the length of UPLOAD_STATUS_PREFIX, which is ten characters: the slot scan compares
// this many and cuts this many off to get the logical name.
constexpr std::size_t UPLOAD_STATUS_PREFIX_LEN = 10;

// What the job queues for the client, and what the client answered. The
// notice flags are set by the main thread and taken by the timer thread; the
// address texts and the upload answers are more than one word, so the two
// threads share them under the lock.
struct REPORT_QUEUE {
    std::atomic<bool> have_new_trickle_up{false};
    std::atomic<bool> have_new_upload_file{false};
    std::atomic<bool> handle_trickle_downs{false};
    std::atomic<bool> have_trickle_down{true};
    std::atomic<GANTO_TIMER_CALLBACK> timer_callback{nullptr};

    std::mutex mutex;
    std::string web_graphics_url;
    std::string remote_desktop_addr;
    bool send_web_graphics_url = false;
    bool send_remote_desktop_addr = false;
    std::vector<UPLOAD_FILE_STATUS> upload_file_status;
};

REPORT_QUEUE queue;

SHM_SEGMENT* attached_segment() {
    if (client.standalone || !app_client_shm) return nullptr;
    return app_client_shm->segment;
}

void append_format(std::string& out, const char* format, double value) {
    char line[256];
    std::snprintf(line, sizeof(line), format, value);
    out += line;
}

void queue_address(std::string& text, bool& pending, const char* value) {
    if (!attached_segment() || !value) return;
    std::lock_guard<std::mutex> lock(queue.mutex);
    text.assign(value, strnlen(value, ADDRESS_MAX));
    pending = true;
}

void send_trickle_notices(SHM_SEGMENT& segment) {
    // Take the flags first: one set while the notice is on its way stays set.
    bool trickle = queue.have_new_trickle_up.exchange(false);
    bool upload = queue.have_new_upload_file.exchange(false);
    if (!trickle && !upload) return;
    std::string msg;
    if (trickle) msg += "<have_new_trickle_up/>\n";
    if (upload) msg += "<have_new_upload_file/>\n";
    if (segment.trickle_out.send_msg(msg.c_str())) return;
    if (trickle) queue.have_new_trickle_up = true;
    if (upload) queue.have_new_upload_file = true;
}

// The caller must hold queue_mutex, which guards both text and pending. A failed send leaves
// pending set, so the address is tried again a second later.
void send_address(MSG_CHANNEL& channel, const char* element, const std::string& text,
                  bool& pending) {
    if (!pending) return;
    std::string msg = std::string("<") + element + ">" + text + "</" + element + ">";
    if (channel.send_msg(msg.c_str())) pending = false;
}

std::string slot_directory() {
    std::string dir;
    // Without an absolute path the scan falls back to the current directory.
    if (relative_to_absolute("", dir) != 0) dir = ".";
    return dir;
}

void print_upload_status_problem(const char* format, const std::string& what) {
    char prefix[256];
    std::fprintf(stderr, format, ganto_msg_prefix(prefix, sizeof(prefix)), what.c_str());
}

// The <status> number of one "ganto_ufs_" file, logging when there is none.
bool read_upload_status(const std::string& dir, const std::string& name, int& status) {
    SCOPED_FILE f(ganto_fopen((dir + "/" + name).c_str(), "r"));
    if (!f) {
        print_upload_status_problem("%s handle_file_upload_status: can't open %s\n", name);
        return false;
    }
    char line[256];
    // Just the first line of the file is looked at, up to 255 characters; a tag further down is
    // not found.
    if (!std::fgets(line, sizeof(line), f.get())) {
        print_upload_status_problem("%s handle_upload_file_status: can't parse %s\n", name);
        return false;
    }
    const char* p = std::strstr(line, "<status>");
    if (p) {
        p += std::strlen("<status>");
        char* end = nullptr;
        errno = 0;
        // Base 0 also accepts hexadecimal with 0x and octal with a leading 0. For
        // "<status>-120</status>" the value is -120 and end stops at the closing tag. Without
        // digits end stays at p, and an out-of-range number sets errno, which is why errno is
        // cleared first.
        long value = std::strtol(p, &end, 0);
        if (end != p && errno == 0) {
            status = static_cast<int>(value);
            return true;
        }
    }
    print_upload_status_problem("%s handle_upload_file_status: can't parse %s\n", line);
    return false;
}

// Appends the answers of every "ganto_ufs_" file in the slot; the files stay.
void handle_upload_file_status() {
    const std::string dir = slot_directory();
    DirScanner scanner(dir);
    std::string name;
    while (scanner.scan(name)) {
        if (name.compare(0, UPLOAD_STATUS_PREFIX_LEN, UPLOAD_STATUS_PREFIX) != 0) continue;
        int status = 0;
        if (!read_upload_status(dir, name, status)) continue;
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.upload_file_status.push_back({name.substr(UPLOAD_STATUS_PREFIX_LEN), status});
    }
}

}  // namespace

int ganto_report_app_status(double cpu_time, double checkpoint_cpu_time, double fraction_done) {
    // Zero means "not given" to the longer form, which then leaves out other_pid and both byte
    // counts.
    return ganto_report_app_status_aux(cpu_time, checkpoint_cpu_time, fraction_done, 0, 0, 0);
}

int ganto_report_app_status_aux(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                                int other_pid, double bytes_sent, double bytes_received) {
    SHM_SEGMENT* segment = attached_segment();
    if (!segment) return 0;
    std::string msg;
    append_format(msg, "<current_cpu_time>%e</current_cpu_time>\n", cpu_time);
    append_format(msg, "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n", checkpoint_cpu_time);
    append_format(msg, "<fraction_done>%e</fraction_done>\n", fraction_done);
    if (other_pid != 0) msg += "<other_pid>" + std::to_string(other_pid) + "</other_pid>\n";
    if (bytes_sent != 0) append_format(msg, "<bytes_sent>%f</bytes_sent>\n", bytes_sent);
    if (bytes_received != 0) {
        append_format(msg, "<bytes_received>%f</bytes_received>\n", bytes_received);
    }
    return segment->status_out.send_msg(msg.c_str()) ? 0 : ERR_WRITE;
}

int ganto_send_trickle_up(const char* variety, const char* text) {
    if (!variety) return ERR_NULL;
    SCOPED_FILE f(ganto_fopen("trickle_up.xml", "wb"));
    if (!f) return ERR_FOPEN;
    std::fprintf(f.get(), "<variety>%s</variety>\n", variety);
    if (text && *text) {
        std::size_t n = std::strlen(text);
        if (std::fwrite(text, 1, n, f.get()) != n) return ERR_WRITE;
    }
    if (std::fclose(f.release()) != 0) return ERR_WRITE;
    queue.have_new_trickle_up = true;
    return 0;
}

bool ganto_trickle_up_pending() {
    SHM_SEGMENT* segment = attached_segment();
    return segment && (queue.have_new_trickle_up || segment->trickle_out.has_msg());
}

bool ganto_trickle_up_queued() {
    return queue.have_new_trickle_up && attached_segment() != nullptr;
}

int ganto_web_graphics_url(const char* url) {
    queue_address(queue.web_graphics_url, queue.send_web_graphics_url, url);
    return 0;
}

int ganto_remote_desktop_addr(const char* addr) {
    queue_address(queue.remote_desktop_addr, queue.send_remote_desktop_addr, addr);
    return 0;
}

int ganto_fraction_done(double fraction) {
    progress.fraction_done = fraction;
    return 0;
}

double ganto_get_fraction_done() { return progress.fraction_done; }

double ganto_elapsed_time() { return timer.running_interrupt_count * 0.1; }

void ganto_network_usage(double sent, double received) {
    progress.bytes_sent = sent;
    progress.bytes_received = received;
}

void ganto_need_network() {
    progress.want_network = true;
    progress.have_network = true;
}

int ganto_network_poll() { return progress.have_network ? 1 : 0; }

void ganto_network_done() { progress.want_network = false; }

void ganto_register_timer_callback(GANTO_TIMER_CALLBACK fn) { queue.timer_callback = fn; }

int ganto_upload_file(std::string& name) {
    std::string resolved;
    int rc = ganto_resolve_filename_s(name.c_str(), resolved);
    if (rc != 0) return rc;
    SCOPED_FILE f(ganto_fopen((UPLOAD_REQUEST_PREFIX + name).c_str(), "w"));
    if (!f) return ERR_FOPEN;
    queue.have_new_upload_file = true;
    queue.handle_trickle_downs = true;
    return 0;
}

int ganto_upload_status(std::string& name) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (const UPLOAD_FILE_STATUS& entry : queue.upload_file_status) {
        if (entry.name == name) return entry.status;
    }
    return ERR_NOT_FOUND;
}

bool ganto_receive_trickle_down(char* buf, int len) {
    queue.handle_trickle_downs = true;
    if (!queue.have_trickle_down || !buf || len <= 0) return false;
    DirScanner scanner(slot_directory());
    std::string name;
    while (scanner.scan(name)) {
        if (name.find("trickle_down") == std::string::npos) continue;
        // Always terminated, so the caller can use it as a name.
        std::size_t n = std::min(name.size(), static_cast<std::size_t>(len) - 1);
        std::memcpy(buf, name.data(), n);
        buf[n] = '\0';
        return true;
    }
    queue.have_trickle_down = false;
    return false;
}

void send_queued_messages() {
    SHM_SEGMENT* segment = attached_segment();
    if (segment) send_trickle_notices(*segment);
    if (GANTO_TIMER_CALLBACK fn = queue.timer_callback) fn();
    if (!segment) return;
    std::lock_guard<std::mutex> lock(queue.mutex);
    send_address(segment->gfx_out, "web_graphics_url", queue.web_graphics_url,
                 queue.send_web_graphics_url);
    send_address(segment->gfx_out, "remote_desktop_addr", queue.remote_desktop_addr,
                 queue.send_remote_desktop_addr);
}

void handle_trickle_down_msg() {
    SHM_SEGMENT* segment = attached_segment();
    if (!queue.handle_trickle_downs || !segment) return;
    char buf[MSG_CHANNEL_BUF_SIZE];
    if (!segment->trickle_in.get_msg(buf)) return;
    if (std::strstr(buf, "<have_trickle_down/>")) queue.have_trickle_down = true;
    if (std::strstr(buf, "<upload_file_status/>")) handle_upload_file_status();
}

std::vector<UPLOAD_FILE_STATUS> upload_file_statuses() {
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.upload_file_status;
}

void reset_reporting_state() {
    queue.have_new_trickle_up = false;
    queue.have_new_upload_file = false;
    queue.handle_trickle_downs = false;
    queue.have_trickle_down = true;
    queue.timer_callback = nullptr;
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.web_graphics_url.clear();
    queue.remote_desktop_addr.clear();
    queue.send_web_graphics_url = false;
    queue.send_remote_desktop_addr = false;
    queue.upload_file_status.clear();
}
