// Classification of a run's end.
#include "tools/client-emu/emu_outcome.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "lib/filesys.h"
#include "tools/client-emu/emu_diagnosis.h"

namespace {

constexpr std::size_t EXIT_FILE_MAX = 4096;

// Keeps two cases apart: no file gives nullopt, while a file that exists but can't be read gives
// an empty string. The classification asks only whether the file was there, so an empty or
// unreadable ganto_finish_called still counts as a finish.
std::optional<std::string> read_exit_file(const std::string& slot, const char* name) {
    std::string path = slot + "/" + name;
    if (!ganto_file_exists(path.c_str())) return std::nullopt;
    std::string text;
    if (read_file_string(path.c_str(), text, EXIT_FILE_MAX) != 0) return std::string();
    return text;
}

// "DELAY\n[REASON\n[notice\n]]"
void parse_temporary_exit(const std::string& text, RUN_OUTCOME& o) {
    // For "30\nVM busy\nnotice\n" the first newline is at 2 and the second at 10, so the delay is
    // 30, the reason is the 10 - 2 - 1 = 7 characters "VM busy", and the notice check starts at
    // 11.
    std::size_t first_end = text.find('\n');
    // With no newline the whole text is taken as the delay. Text that doesn't begin with a number,
    // an empty file included, gives 0.
    o.delay = std::atoi(text.substr(0, first_end).c_str());
    if (first_end == std::string::npos) return;
    std::size_t second_end = text.find('\n', first_end + 1);
    o.reason =
        text.substr(first_end + 1, second_end == std::string::npos ? std::string::npos
                                                                   : second_end - first_end - 1);
    // Only the six characters after the second newline are compared, so whatever follows "notice"
    // is ignored. A text that ends at that newline compares against nothing and gives false.
    if (second_end != std::string::npos) o.notice = text.compare(second_end + 1, 6, "notice") == 0;
}

std::string signal_text(int signal) {
    const char* name = strsignal(signal);
    return "signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
}

void classify_exit(RUN_OUTCOME& o) {
    int s = o.exit_status;
    // Tested before the finish file, so a run that left both files with status 0 is a temporary
    // exit. With a non-zero status neither file counts and the status alone decides.
    if (o.temporary_exit && s == 0) {
        o.kind = RUN_END::temporary_exit;
        o.meaning = "temporary exit: start again in " + std::to_string(o.delay) +
                    " s, reason: " + (o.reason.empty() ? "none given" : o.reason) +
                    (o.notice ? " (shown as a notice)" : "");
    } else if (s == 0 && o.finish_called) {
        o.kind = RUN_END::success;
        o.meaning = "finished with status 0: job done";
    } else if (s == 0) {
        o.kind = RUN_END::unfinished;
        o.meaning =
            "exited with status 0 but left neither ganto_finish_called nor "
            "ganto_temporary_exit; the client would take it for an early exit";
    } else if (s == 193) {
        o.kind = RUN_END::crashed;
        o.meaning = "crashed: status 193, " + exit_status_meaning(193);
    } else {
        o.kind = RUN_END::error;
        o.meaning = "finished with status " + std::to_string(s) + ": " + exit_status_meaning(s);
    }
}

// A failed run is explained from what the job left: the full code it ended
// with (its exit status keeps only the low eight bits), the line of its log
// that names the cause and the VirtualBox command that failed.
void explain_failure(const std::string& slot, long log_start, RUN_OUTCOME& o) {
    // The exit status can't give the full code back: -169 arrives as 87. When the diagnosis finds
    // a code that differs from the status, the general meaning set by classify_exit is replaced by
    // that code's own. A temporary exit keeps its text, which carries the delay and the reason.
    RUN_DIAGNOSIS d = diagnose_run(slot, o.exit_status, log_start);
    if (o.kind != RUN_END::temporary_exit && d.code && *d.code != o.exit_status) {
        o.meaning = "finished with status " + std::to_string(o.exit_status) + ": " +
                    code_meaning(*d.code, slot);
    }
    o.error_line = d.error_line;
    o.failed_command = d.failed_command;
}

// A temporary exit with a reason is the wrapper's own trouble (the client's
// quit gives none), so its cause is shown as a failure's is.
bool needs_explaining(const RUN_OUTCOME& o) {
    return o.kind == RUN_END::error || o.kind == RUN_END::crashed ||
           (o.kind == RUN_END::temporary_exit && !o.reason.empty());
}

std::string killed_meaning(const std::string& killed_by) {
    if (killed_by == "crash") return "killed by the emulator (SIGKILL) as a host crash would";
    return "killed by the emulator (" + killed_by + ")";
}

}  // namespace

std::string exit_status_meaning(int status) {
    switch (status) {
        case 0:
            return "job done";
        case 193:
            return "a fatal signal was caught; the crash report is in stderr.txt";
        case 194:
            return "aborted, or the virtual machine stopped early without an exit code";
        case 197:
            return "the elapsed time was already beyond the job's duration";
        case 205:
            return "the guest ran out of memory";
        default:
            break;
    }
    // Without the job's own record of its code the status alone is
    // ambiguous: a platform code (-169 gives 87) and a VirtualBox result
    // code (0x80070057 gives 87) look the same.
    return "the low eight bits of an error code of the job (stderr.txt names it)";
}

const char* run_end_name(RUN_END kind) {
    switch (kind) {
        case RUN_END::success:
            return "success";
        case RUN_END::error:
            return "error";
        case RUN_END::temporary_exit:
            return "temporary_exit";
        case RUN_END::unfinished:
            return "unfinished";
        case RUN_END::crashed:
            return "crashed";
        case RUN_END::killed:
            return "killed";
        case RUN_END::not_started:
            return "not_started";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new RUN_END lacks a name.
    return "?";
}

RUN_OUTCOME interpret_run_end(const std::string& slot, const PROCESS_END& end,
                              const std::string& killed_by, long log_start) {
    RUN_OUTCOME o;
    o.exit_status = end.status;
    o.signal = end.signal;
    o.killed_by = killed_by;
    // Both exit files are read before the end is classified, so their contents are in the outcome
    // even for a run that was killed or crashed.
    o.finish_called = read_exit_file(slot, "ganto_finish_called");
    o.temporary_exit = read_exit_file(slot, "ganto_temporary_exit");
    if (o.temporary_exit) parse_temporary_exit(*o.temporary_exit, o);
    o.restored_snapshot = run_restored_snapshot(slot, log_start);
    // Both conditions are needed: a process that exited by itself before the emulator's kill
    // reached it has signal 0 and is judged by its exit status, though killed_by stays recorded.
    if (!killed_by.empty() && end.signal != 0) {
        o.kind = RUN_END::killed;
        o.meaning = killed_meaning(killed_by);
    } else if (end.signal != 0) {
        o.kind = RUN_END::crashed;
        o.meaning = "crashed: ended by " + signal_text(end.signal);
    } else {
        classify_exit(o);
        // Must follow classify_exit, because needs_explaining reads the kind it sets. Runs ended
        // by a signal never get here, so their error_line and failed_command stay empty.
        if (needs_explaining(o)) explain_failure(slot, log_start, o);
    }
    return o;
}
