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
#include <string>

#include "tools/vboxsim/sim_fs.h"

namespace vboxqemu {

using Json = nlohmann::json;

struct QmpReply {
    bool ok = false;
    bool timed_out = false;  // no reply within the time limit; the connection stays usable
    Json value;              // "return" of a success
    std::string error;       // "desc" of an error, or what went wrong on the socket
};

// Splits received text into complete lines; keeps a partial last line.
class LineBuffer {
public:
    void append(const char* data, size_t size) { pending_.append(data, size); }
    bool next_line(std::string& line);

private:
    std::string pending_;
};

// What a line from QEMU is: a reply (success or error), an event, the greeting.
enum class QmpMessageKind { kReturn, kError, kEvent, kGreeting, kInvalid };
QmpMessageKind classify_qmp_message(const Json& message);

class QmpClient {
public:
    // Connects and negotiates capabilities; retries until `timeout` passes
    // (the socket appears a moment after QEMU starts).
    [[nodiscard]] bool connect(const std::string& socket_path, double timeout, std::string& problem);
    QmpReply execute(const std::string& command, const Json& arguments = Json(), double timeout = 30);
    // A "human-monitor-command" (for what QMP has no command for, e.g. hostfwd_add).
    QmpReply human(const std::string& command_line);
    // Reads what is waiting without blocking; events go to the queue.
    void poll();
    bool next_event(Json& event);
    bool connected() const { return fd_.valid(); }

private:
    enum class ReadResult { kData, kNothingYet, kFailed };
    // Waits at most `timeout` for data; on a failure `problem` says what
    // failed, and a connection that closed or broke is dropped.
    ReadResult read_some(double timeout, std::string& problem);
    bool send_line(const std::string& line);
    // Queues events and drops replies that are not for `id` (0: none is awaited).
    // True with `reply` filled when the line was the reply for `id`.
    bool take_message(const std::string& line, long long id, QmpReply& reply);

    SCOPED_FD fd_;
    LineBuffer buffer_;
    std::deque<Json> events_;
    long long last_id_ = 0;
};

}  // namespace vboxqemu

#endif
