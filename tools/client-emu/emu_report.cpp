// Writing the session report.
#include "tools/client-emu/emu_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "tools/client-emu/emu_json.h"
#include "tools/client-emu/emu_outcome.h"

namespace {

void write_messages(JSON_WRITER& w, const RUN_RECORD& run) {
    w.key("messages");
    w.begin_array();
    for (const JOB_MESSAGE& m : run.messages) {
        w.begin_object();
        w.time_field("time", m.time);
        w.field("channel", m.channel);
        w.field("text", m.text);
        w.end_object();
    }
    w.end_array();
}

void write_controls(JSON_WRITER& w, const RUN_RECORD& run) {
    w.key("controls");
    w.begin_array();
    for (const CONTROL_RECORD& c : run.controls) {
        w.begin_object();
        w.field("request", c.request);
        w.field("text", c.text);
        w.field("origin", c.origin);
        w.time_field("queued", c.queued);
        w.time_field("sent", c.sent);
        w.time_field("taken", c.taken);
        w.end_object();
    }
    w.end_array();
    w.key("actions");
    w.begin_array();
    for (const ACTION_RECORD& a : run.actions) {
        w.begin_object();
        w.time_field("time", a.time);
        w.field("action", a.action);
        w.field("origin", a.origin);
        w.end_object();
    }
    w.end_array();
}

void write_files(JSON_WRITER& w, const RUN_RECORD& run) {
    w.key("trickles");
    w.begin_array();
    for (const TRICKLE_RECORD& t : run.trickles) {
        w.begin_object();
        w.time_field("time", t.time);
        w.field("file", t.file);
        w.field("content", t.content);
        w.end_object();
    }
    w.end_array();
    w.key("uploads");
    w.begin_array();
    for (const UPLOAD_RECORD& u : run.uploads) {
        w.begin_object();
        w.time_field("time", u.time);
        w.field("name", u.name);
        w.key("status");
        if (u.status) w.value(*u.status); else w.null();
        w.end_object();
    }
    w.end_array();
}

void write_events(JSON_WRITER& w, const RUN_RECORD& run) {
    w.key("events");
    w.begin_array();
    for (const EVENT_RECORD& e : run.events) {
        w.begin_object();
        w.time_field("time", e.time);
        w.field("text", e.text);
        w.end_object();
    }
    w.end_array();
}

void write_last_status(JSON_WRITER& w, const STATUS_FIGURES& f) {
    w.key("last_status");
    if (!f.seen) return w.null();
    w.begin_object();
    w.field("current_cpu_time", f.current_cpu_time);
    w.field("checkpoint_cpu_time", f.checkpoint_cpu_time);
    w.field("fraction_done", f.fraction_done);
    w.field("other_pid", f.other_pid);
    w.field("bytes_sent", f.bytes_sent);
    w.field("bytes_received", f.bytes_received);
    w.field("want_network", f.want_network);
    w.end_object();
}

void write_optional_int(JSON_WRITER& w, const char* name, bool present, int value) {
    w.key(name);
    if (present) w.value(value); else w.null();
}

// Empty text is written as null.
void write_optional_text(JSON_WRITER& w, const char* name, const std::string& text) {
    w.key(name);
    if (text.empty()) w.null(); else w.value(text);
}

void write_outcome(JSON_WRITER& w, const RUN_OUTCOME& o) {
    w.field("outcome", run_end_name(o.kind));
    write_optional_int(w, "exit_status", o.exit_status >= 0, o.exit_status);
    write_optional_int(w, "signal", o.signal != 0, o.signal);
    write_optional_text(w, "killed_by", o.killed_by);
    w.field("meaning", o.meaning);
    write_optional_text(w, "error_line", o.error_line);
    write_optional_text(w, "failed_command", o.failed_command);
    w.key("exit_files");
    w.begin_object();
    if (o.finish_called) w.field("ganto_finish_called", *o.finish_called);
    if (o.temporary_exit) w.field("ganto_temporary_exit", *o.temporary_exit);
    w.end_object();
    w.key("temporary_exit");
    if (!o.temporary_exit) return w.null();
    w.begin_object();
    w.field("delay", o.delay);
    w.key("reason");
    if (o.reason.empty()) w.null(); else w.value(o.reason);
    w.field("notice", o.notice);
    w.end_object();
}

void write_run(JSON_WRITER& w, const RUN_RECORD& run) {
    w.begin_object();
    w.field("number", run.number);
    w.field("pid", run.pid);
    w.time_field("started", run.started);
    w.time_field("ended", run.ended);
    w.field("heartbeats", run.heartbeats);
    write_messages(w, run);
    write_controls(w, run);
    write_files(w, run);
    write_events(w, run);
    write_last_status(w, run.last_status);
    w.field("web_graphics_url", run.web_graphics_url);
    w.field("remote_desktop_addr", run.remote_desktop_addr);
    write_outcome(w, run.outcome);
    w.end_object();
}

void write_strings(JSON_WRITER& w, const char* name, const std::vector<std::string>& items) {
    w.key(name);
    w.begin_array();
    for (const std::string& s : items) w.value(s);
    w.end_array();
}

}  // namespace

std::string report_json(const SESSION_RECORD& s) {
    std::string out;
    JSON_WRITER w(out);
    w.begin_object();
    w.field("format", "client-emu report 1");
    w.field("slot", s.slot);
    w.field("wrapper", s.wrapper);
    write_strings(w, "arguments", s.arguments);
    w.field("exit_code", s.exit_code);
    w.field("outcome", s.runs.empty() ? "not_started" : run_end_name(s.runs.back().outcome.kind));
    w.field("timed_out", s.timed_out);
    w.field("interrupted", s.interrupted);
    w.time_field("duration", s.ended);
    write_strings(w, "logs", s.logs);
    w.key("runs");
    w.begin_array();
    for (const RUN_RECORD& run : s.runs) write_run(w, run);
    w.end_array();
    w.end_object();
    return out;
}

int write_report(const SESSION_RECORD& session, const std::string& path, std::string& error) {
    std::string temp = path + ".new";
    std::string text = report_json(session);
    SCOPED_FILE out(std::fopen(temp.c_str(), "w"));
    bool ok = out && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    ok = out && std::fclose(out.release()) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write report " + path + ": " + std::strerror(errno);
        (void)std::remove(temp.c_str());
        return -1;
    }
    return 0;
}

int check_report_writable(const std::string& path, std::string& error) {
    if (is_dir_follow_symlinks(path.c_str())) {
        error = "cannot write report " + path + ": it is a directory";
        return -1;
    }
    // The report is written through this temporary file at the end.
    std::string temp = path + ".new";
    SCOPED_FILE out(std::fopen(temp.c_str(), "w"));
    if (!out) {
        error = "cannot write report " + path + ": " + std::strerror(errno);
        return -1;
    }
    out.reset();
    (void)std::remove(temp.c_str());
    return 0;
}
