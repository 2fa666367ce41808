// QMP over a Unix socket.
#include "tools/qemu/qmp_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tools/vboxsim/sim_time.h"

namespace vboxqemu {

// Turns a byte stream from a Unix socket into answers to single commands. execute() sends a
// numbered request, then alternates between taking complete lines from the buffer and waiting for
// more bytes, until take_message() recognises the answer or time runs out. Events met on the way
// are queued for next_event(), so a command never loses them. poll() does the same reading with no
// command pending. connect() must succeed first, since execute() fails without a descriptor and
// poll() then does nothing.
bool LINE_BUFFER::next_line(std::string& line) {
    size_t end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return true;
}

// The tests run in order, so a message holding both "return" and "event" counts as a reply. Text
// that did not parse is not an object and ends up as INVALID.
QMP_MESSAGE_KIND classify_qmp_message(const JSON& message) {
    if (!message.is_object()) return QMP_MESSAGE_KIND::INVALID;
    if (message.contains("return")) return QMP_MESSAGE_KIND::RETURN;
    if (message.contains("error")) return QMP_MESSAGE_KIND::ERROR;
    if (message.contains("event")) return QMP_MESSAGE_KIND::EVENT;
    if (message.contains("QMP")) return QMP_MESSAGE_KIND::GREETING;
    return QMP_MESSAGE_KIND::INVALID;
}

bool QMP_CLIENT::connect(const std::string& socket_path, double timeout, std::string& problem,
                         const std::function<bool()>& gone) {
    // This deadline covers only the attempts to connect; the negotiation afterwards gets the full
    // timeout again, so the call can last about twice as long.
    double deadline = vboxsim::monotonic_seconds() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108 byte sun_path, a path of 107 characters
    // is accepted and one of 108 is refused.
    if (socket_path.size() >= sizeof address.sun_path) {
        problem = "socket path too long: " + socket_path;
        return false;
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    for (;;) {
        // Each attempt uses a fresh socket, and a failed one is closed as the pass ends.
        SCOPED_FD fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            problem = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fd_ = std::move(fd);
            break;
        }
        if (gone && gone()) {
            problem = "QEMU ended before its monitor was ready";
            return false;
        }
        if (vboxsim::monotonic_seconds() > deadline) {
            problem = "cannot connect to " + socket_path + ": " + std::strerror(errno);
            return false;
        }
        vboxsim::sleep_seconds(0.01);
    }
    // QMP accepts no other command before this one. The greeting that QEMU sends first is read
    // inside execute() and dropped there, as it is neither reply nor event.
    QMP_REPLY reply = execute("qmp_capabilities", JSON(), timeout);
    if (!reply.ok) problem = "QMP negotiation failed: " + reply.error;
    return reply.ok;
}

bool QMP_CLIENT::send_line(const std::string& line) {
    std::string text = line + "\n";
    return vboxsim::write_all(fd_.get(), text);
}

QMP_CLIENT::READ_RESULT QMP_CLIENT::read_some(double timeout, std::string& problem) {
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = retry_on_eintr([&] { return ::poll(&p, 1, vboxsim::real_milliseconds(timeout)); });
    if (ready == 0) return READ_RESULT::NOTHING_YET;
    if (ready < 0) {
        problem = std::string("cannot wait for QEMU: ") + std::strerror(errno);
        return READ_RESULT::FAILED;
    }
    char data[8192];
    ssize_t n = retry_on_eintr([&] { return ::read(fd_.get(), data, sizeof data); });
    if (n <= 0) {
        problem = n == 0 ? "QEMU closed the connection"
                         : std::string("cannot read from QEMU: ") + std::strerror(errno);
        // Dropping the descriptor makes connected() false and later commands fail at once. A
        // failed poll() above leaves it open.
        fd_.reset();
        return READ_RESULT::FAILED;
    }
    buffer_.append(data, static_cast<size_t>(n));
    return READ_RESULT::DATA;
}

bool QMP_CLIENT::take_message(const std::string& line, long long id, QMP_REPLY& reply) {
    // With exceptions turned off, a malformed line gives a discarded value, which is classified as
    // INVALID and ignored.
    JSON message = JSON::parse(line, nullptr, false);
    QMP_MESSAGE_KIND kind = classify_qmp_message(message);
    if (kind == QMP_MESSAGE_KIND::EVENT) events_.push_back(message);
    if (kind != QMP_MESSAGE_KIND::RETURN && kind != QMP_MESSAGE_KIND::ERROR) return false;
    const JSON* reply_id = message.contains("id") ? &message["id"] : nullptr;
    // A reply counts only if its id is an integer equal to the awaited one; with 3 awaited, a
    // reply carrying 2 or no id is dropped.
    if (id == 0 || reply_id == nullptr || !reply_id->is_number_integer() ||
        reply_id->get<long long>() != id) {
        return false;  // the late answer to a command that stopped waiting
    }
    reply.ok = kind == QMP_MESSAGE_KIND::RETURN;
    if (reply.ok)
        reply.value = message["return"];
    else
        reply.error = message["error"].value("desc", std::string("unknown error"));
    return true;
}

QMP_REPLY QMP_CLIENT::execute(const std::string& command, const JSON& arguments, double timeout) {
    QMP_REPLY reply;
    if (!fd_.valid()) {
        reply.error = "not connected";
        return reply;
    }
    // Ids start at 1, which leaves 0 free for poll() to mean that no reply is awaited.
    long long id = ++last_id_;
    JSON request = {{"execute", command}, {"id", id}};
    if (!arguments.is_null()) request["arguments"] = arguments;
    if (!send_line(request.dump())) {
        reply.error = std::string("cannot send: ") + std::strerror(errno);
        return reply;
    }
    double deadline = vboxsim::monotonic_seconds() + timeout;
    for (;;) {
        std::string line;
        // Buffered lines go first, because one read may have brought several. Lines behind the
        // wanted reply stay in the buffer for a later call.
        while (buffer_.next_line(line)) {
            if (take_message(line, id, reply)) return reply;
        }
        double left = deadline - vboxsim::monotonic_seconds();
        // With no time left nothing is read and the timeout below applies. A wait that ends
        // slightly early goes round again with the remainder.
        READ_RESULT read = left > 0 ? read_some(left, reply.error) : READ_RESULT::NOTHING_YET;
        if (read == READ_RESULT::FAILED) return reply;
        if (read == READ_RESULT::NOTHING_YET && vboxsim::monotonic_seconds() >= deadline) {
            reply.timed_out = true;
            reply.error = "no reply in time";
            return reply;
        }
    }
}

QMP_REPLY QMP_CLIENT::human(const std::string& command_line) {
    QMP_REPLY reply = execute("human-monitor-command", JSON{{"command-line", command_line}});
    // The monitor answers errors as text; an empty answer is success.
    if (reply.ok && reply.value.is_string() && !reply.value.get<std::string>().empty()) {
        reply.ok = false;
        reply.error = reply.value.get<std::string>();
    }
    return reply;
}

void QMP_CLIENT::poll() {
    std::string problem;
    // One read takes at most 8192 bytes, so this repeats until nothing is waiting. A closed
    // connection also ends it, and its problem text is discarded.
    while (fd_.valid() && read_some(0, problem) == READ_RESULT::DATA) {
        std::string line;
        QMP_REPLY ignored;
        while (buffer_.next_line(line)) take_message(line, 0, ignored);
    }
}

bool QMP_CLIENT::next_event(JSON& event) {
    if (events_.empty()) return false;
    event = events_.front();
    events_.pop_front();
    return true;
}

}  // namespace vboxqemu
