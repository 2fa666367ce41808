// A client of QEMU's machine protocol (QMP) on its Unix socket: one JSON
// object a line; replies to commands, events in between. Every command
// carries an id that QEMU echoes in its reply, so that a reply arriving after
// its command gave up waiting is dropped rather than taken for the answer to
// the next one. The machine's supervisor is its only client, since QEMU
// serves one at a time.
#ifndef TOOLS_QEMU_QMP_CLIENT_H
#define TOOLS_QEMU_QMP_CLIENT_H

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <string>

#include "tools/vboxsim/sim_fs.h"

namespace vboxqemu {

using JSON = nlohmann::json;

struct QMP_REPLY {
    bool ok = false;
    bool timed_out = false;  // no reply within the time limit; the connection stays usable
    JSON value;              // "return" of a success
    std::string error;       // "desc" of an error, or what went wrong on the socket
};

// Splits received text into complete lines; keeps a partial last line.
class LINE_BUFFER {
public:
    void append(const char* data, size_t size) { pending_.append(data, size); }
    bool next_line(std::string& line);

private:
    std::string pending_;
};

// What a line from QEMU is: a reply (success or error), an event, the greeting.
enum class QMP_MESSAGE_KIND { RETURN, ERROR, EVENT, GREETING, INVALID };
QMP_MESSAGE_KIND classify_qmp_message(const JSON& message);

class QMP_CLIENT {
public:
    // Connects and negotiates capabilities; retries until `timeout` passes
    // (the socket appears a moment after QEMU starts).
    // Gives up early once `gone` says QEMU is no longer there.
    [[nodiscard]] bool connect(const std::string& socket_path, double timeout, std::string& problem,
                               const std::function<bool()>& gone = nullptr);
    QMP_REPLY execute(const std::string& command, const JSON& arguments = JSON(),
                      double timeout = 30);
    // A "human-monitor-command" (for what QMP has no command for, e.g. hostfwd_add).
    QMP_REPLY human(const std::string& command_line);
    // Reads what is waiting without blocking; events go to the queue.
    void poll();
    bool next_event(JSON& event);
    bool connected() const { return fd_.valid(); }

private:
    enum class READ_RESULT { DATA, NOTHING_YET, FAILED };
    // Waits at most `timeout` for data; on a failure `problem` says what
    // failed, and a connection that closed or broke is dropped.
    READ_RESULT read_some(double timeout, std::string& problem);
    bool send_line(const std::string& line);
    // Queues events and drops replies that are not for `id` (0: none is awaited).
    // True with `reply` filled when the line was the reply for `id`.
    bool take_message(const std::string& line, long long id, QMP_REPLY& reply);

    SCOPED_FD fd_;
    LINE_BUFFER buffer_;
    std::deque<JSON> events_;
    long long last_id_ = 0;
};

}  // namespace vboxqemu

#endif
