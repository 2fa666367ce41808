// Writing the session report.
#include "tools/client-emu/emu_report.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "tools/client-emu/emu_outcome.h"

namespace {

// Members keep the order they are set in, which is the order README.md gives.
using JSON = nlohmann::ordered_json;

// A time in seconds, to the millisecond; a negative time (it never happened) is null.
JSON report_time(double seconds) {
    // A time of exactly 0 is a real moment and stays a number, so the test is for below zero and
    // not for zero.
    if (seconds < 0) return nullptr;
    // For example 1.23456 becomes 1234.56, rounds to 1235 and is written as 1.235.
    return std::round(seconds * 1000) / 1000;
}

// `value`, or null when it is not `present`.
template <typename T>
JSON optional_value(bool present, const T& value) {
    // Both branches are made JSON because the conditional needs one common type. The caller works
    // out `value` before the call even when it is not present, so it must be harmless to evaluate.
    return present ? JSON(value) : JSON(nullptr);
}

// The fix for a report whose directory is missing.
std::string missing_directory_hint(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    // So "out/a/r.json" gives "out/a", a bare "r.json" gives ".", and "/r.json" gives "/" where
    // the plain substring would be empty.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return "create the directory " + dir + " first, or name a report in one that exists";
}

}  // namespace

// How each record is written; a list of records becomes an array of these
// (found by the JSON library through the record's type).
static void to_json(JSON& out, const JOB_MESSAGE& m) {
    out["time"] = report_time(m.time);
    out["channel"] = m.channel;
    out["text"] = m.text;
}

static void to_json(JSON& out, const CONTROL_RECORD& c) {
    out["request"] = c.request;
    out["text"] = c.text;
    out["origin"] = c.origin;
    out["queued"] = report_time(c.queued);
    out["sent"] = report_time(c.sent);
    out["taken"] = report_time(c.taken);
}

static void to_json(JSON& out, const ACTION_RECORD& a) {
    out["time"] = report_time(a.time);
    out["action"] = a.action;
    out["origin"] = a.origin;
}

static void to_json(JSON& out, const TRICKLE_RECORD& t) {
    out["time"] = report_time(t.time);
    out["file"] = t.file;
    out["content"] = t.content;
}

static void to_json(JSON& out, const UPLOAD_RECORD& u) {
    out["time"] = report_time(u.time);
    out["name"] = u.name;
    // value_or(0) only supplies something to pass when there is no status; that 0 is never
    // written, as null takes its place.
    out["status"] = optional_value(u.status.has_value(), u.status.value_or(0));
}

static void to_json(JSON& out, const CHECKPOINT_RECORD& c) {
    out["time"] = report_time(c.time);
    out["checkpoint_time"] = c.checkpoint_time;
}

static void to_json(JSON& out, const EVENT_RECORD& e) {
    out["time"] = report_time(e.time);
    out["text"] = e.text;
}

static void to_json(JSON& out, const STATUS_FIGURES& f) {
    // `out` arrives as null and the first out[...] would turn it into an object, so returning
    // before that leaves null for a run that reported no status.
    if (!f.seen) return;  // null
    out["current_cpu_time"] = f.current_cpu_time;
    out["checkpoint_cpu_time"] = f.checkpoint_cpu_time;
    out["fraction_done"] = f.fraction_done;
    out["other_pid"] = f.other_pid;
    out["bytes_sent"] = f.bytes_sent;
    out["bytes_received"] = f.bytes_received;
    out["want_network"] = f.want_network;
}

// The outcome's members stand in the run's own object.
static void write_outcome(JSON& out, const RUN_OUTCOME& o) {
    out["outcome"] = run_end_name(o.kind);
    // Exit status 0 is a valid result and is written as 0; only a negative one means there was
    // none. For the signal, 0 is the mark of none.
    out["exit_status"] = optional_value(o.exit_status >= 0, o.exit_status);
    out["signal"] = optional_value(o.signal != 0, o.signal);
    out["killed_by"] = optional_value(!o.killed_by.empty(), o.killed_by);
    out["meaning"] = o.meaning;
    out["error_line"] = optional_value(!o.error_line.empty(), o.error_line);
    out["failed_command"] = optional_value(!o.failed_command.empty(), o.failed_command);
    out["restored_snapshot"] = o.restored_snapshot;
    // ordered_json keeps its members in a vector, so adding one to `out` may move the others.
    // `files` must therefore not be used once out["temporary_exit"] has been created below.
    JSON& files = out["exit_files"] = JSON::object();
    // The tests here ask whether the value is held, not what it holds, so a file that was there
    // but says nothing still gets its member.
    if (o.finish_called) files["ganto_finish_called"] = *o.finish_called;
    if (o.temporary_exit) files["ganto_temporary_exit"] = *o.temporary_exit;
    // Naming the member creates it as null, so the key is in the report even when the return below
    // leaves it unfilled.
    JSON& temporary = out["temporary_exit"];
    if (!o.temporary_exit) return;
    temporary["delay"] = o.delay;
    temporary["reason"] = optional_value(!o.reason.empty(), o.reason);
    temporary["notice"] = o.notice;
}

static void to_json(JSON& out, const RUN_RECORD& run) {
    out["number"] = run.number;
    out["pid"] = run.pid;
    out["started"] = report_time(run.started);
    out["ended"] = report_time(run.ended);
    out["heartbeats"] = run.heartbeats;
    out["messages"] = run.messages;
    out["controls"] = run.controls;
    out["actions"] = run.actions;
    out["trickles"] = run.trickles;
    out["uploads"] = run.uploads;
    out["checkpoints"] = run.checkpoints;
    out["events"] = run.events;
    out["last_status"] = run.last_status;
    out["web_graphics_url"] = run.web_graphics_url;
    out["remote_desktop_addr"] = run.remote_desktop_addr;
    out["warnings"] = run.warnings;
    out["machine_causes"] = run.machine_causes;
    // Called last so that the outcome's members follow the run's own; write_outcome adds to the
    // same object, so its names must differ from those set above.
    write_outcome(out, run.outcome);
}

// Builds the whole report as text. The lists turn into arrays through the to_json functions above,
// and the session's outcome is that of its last run, so an earlier crash followed by a good run
// reads as the good one.
std::string report_json(const SESSION_RECORD& s) {
    JSON out;
    out["format"] = "client-emu report 1";
    out["slot"] = s.slot;
    out["wrapper"] = s.wrapper;
    out["arguments"] = s.arguments;
    out["exit_code"] = s.exit_code;
    out["outcome"] = s.runs.empty() ? "not_started" : run_end_name(s.runs.back().outcome.kind);
    out["timed_out"] = s.timed_out;
    out["interrupted"] = s.interrupted;
    out["duration"] = report_time(s.ended);
    out["logs"] = s.logs;
    out["runs"] = s.runs;
    // Bytes that are not UTF-8 (a job may send anything) become U+FFFD.
    return out.dump(2, ' ', false, JSON::error_handler_t::replace) + "\n";
}

// Puts the text in path + ".new" and renames it over `path`, so a reader finds either the previous
// report or the complete new one. On failure `error` is set and the temporary file is removed.
int write_report(const SESSION_RECORD& session, const std::string& path, std::string& error) {
    std::string temp = path + ".new";
    std::string text = report_json(session);
    SCOPED_FILE out(std::fopen(temp.c_str(), "w"));
    bool ok = out && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    // The close has to happen even after a short write, so the earlier result is tested last.
    // Buffered data may reach the disk only here, which makes a failed close a failed report.
    // release() gives up ownership so that the file is not closed twice.
    ok = out && std::fclose(out.release()) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        // The message is built before the removal below, which may change errno.
        error = "cannot write report " + path + ": " + std::strerror(errno);
        (void)std::remove(temp.c_str());
        return -1;
    }
    return 0;
}

int check_report_writable(const std::string& path, std::string& error) {
    // Without this test a directory would pass: the temporary file opens beside it, and only the
    // rename at the end of the session would fail.
    if (is_dir_follow_symlinks(path.c_str())) {
        error = "cannot write report " + path + ": it is a directory";
        return -1;
    }
    // The report is written through this temporary file at the end.
    std::string temp = path + ".new";
    // Opening the temporary file tries the directory and its permissions while leaving an existing
    // report at `path` as it is.
    SCOPED_FILE out(std::fopen(temp.c_str(), "w"));
    if (!out) {
        // Kept at once, since building the message may change errno before it is compared with
        // ENOENT.
        int open_errno = errno;
        error = "cannot write report " + path + ": " + std::strerror(open_errno);
        if (open_errno == ENOENT) error += " (" + missing_directory_hint(path) + ")";
        return -1;
    }
    out.reset();
    (void)std::remove(temp.c_str());
    return 0;
}
