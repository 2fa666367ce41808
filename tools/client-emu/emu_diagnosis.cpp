// Reading a failed run's traces in the slot.
#include "tools/client-emu/emu_diagnosis.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/error_text.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"

namespace {

// The wrapper's log can hold copies of the machine's logs; the end is what
// tells how the job ended.
constexpr std::size_t LOG_TAIL = 4 << 20;

std::string read_slot_file(const std::string& slot, const char* name) {
    std::string text;
    std::string path = slot + "/" + name;
    if (read_file_string(path.c_str(), text, LOG_TAIL) != 0) text.clear();
    return text;
}

// What a run wrote into stderr.txt: the file from `log_start` on, or its
// tail when that is more than the tail's length back.
std::string run_log(const std::string& slot, long log_start) {
    std::string path = slot + "/stderr.txt";
    SCOPED_FILE file(std::fopen(path.c_str(), "r"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return "";
    long size = std::ftell(file.get());
    long from = std::max(log_start, size - static_cast<long>(LOG_TAIL));
    std::string text;
    if (from >= 0 && from <= size && std::fseek(file.get(), from, SEEK_SET) == 0) {
        text.resize(static_cast<std::size_t>(size - from));
        text.resize(std::fread(&text[0], 1, text.size(), file.get()));
    }
    return text;
}

// Blank lines are kept, since first_vbox_error() stops at them, but a final newline adds none:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text after "YYYY-MM-DD HH:MM:SS (PID): " or "HH:MM:SS (PID): ";
// empty when the line has no such prefix.
std::string after_prefix(const std::string& line) {
    std::size_t close = line.find("): ");
    if (close == std::string::npos || line.empty() ||
        !std::isdigit(static_cast<unsigned char>(line[0]))) {
        return "";
    }
    std::size_t open = line.rfind(" (", close);
    if (open == std::string::npos || open + 2 == close) return "";
    for (std::size_t i = open + 2; i < close; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return "";
    }
    return line.substr(close + 3);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool is_error_text(const std::string& text) {
    // This has to come before the markers, because such a warning may contain one of those words
    // without being the error sought.
    if (text.compare(0, 14, "WARNING: Stale") == 0) return false;
    for (const char* marker : {"Error", "ERROR", "error", "can't", "Can't", "Could not", "failed",
                               "Invalid", "Refusing", "unable", "not found", "could not"}) {
        if (contains(text, marker)) return true;
    }
    return false;
}

std::optional<long long> finish_code(const std::vector<std::string>& lines, int exit_status) {
    static const std::string marker = "called ganto_finish(";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::size_t at = it->find(marker);
        if (at == std::string::npos) continue;
        long long code = std::strtoll(it->c_str() + at + marker.size(), nullptr, 10);
        // A process exit status keeps only eight bits: -108 & 0xFF is 148, so -108 is accepted for
        // status 148. Only the last finish line is judged; on a mismatch older ones are not tried,
        // as they could match by chance.
        if ((code & 0xFF) == exit_status) return code;
        return std::nullopt;
    }
    return std::nullopt;
}

// The first "VBoxManage: error: " line of an output, without the prefix.
std::string first_vbox_error(const std::vector<std::string>& lines, std::size_t from) {
    static const std::string prefix = "VBoxManage: error: ";
    for (std::size_t i = from; i < lines.size() && !lines[i].empty(); ++i) {
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return lines[i].substr(prefix.size());
    }
    return "";
}

// The command the wrapper reported with its error: the line after
// "Command:" (or "Arguments:") that follows the error line.
std::string reported_command(const std::vector<std::string>& lines, std::size_t error_at) {
    // Looks only at the two lines after the error, so a command belonging to a later message is
    // not picked up.
    for (std::size_t i = error_at + 1; i + 1 < lines.size() && i < error_at + 3; ++i) {
        if (lines[i] == "Command:" || lines[i] == "Arguments:") return lines[i + 1];
    }
    return "";
}

// The first line of a command's output in the trace, when VirtualBox gave
// no error line ("/bin/sh: 1: VBoxManage: not found").
std::string first_output_line(const std::vector<std::string>& lines, std::size_t from) {
    for (std::size_t i = from; i < lines.size() && !lines[i].empty(); ++i) {
        if (lines[i] != "Output:") return lines[i];
    }
    return "";
}

// The last entry of vbox_trace.txt for `command` that failed, as
// "modifyvm ... : message"; with no command given, the last failed entry.
std::string traced_failure(const std::string& slot, const std::string& command) {
    std::vector<std::string> lines = lines_of(read_slot_file(slot, "vbox_trace.txt"));
    std::string found;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].compare(0, 9, "Command: ") != 0) continue;
        std::string traced = lines[i].substr(9);
        while (!traced.empty() && traced.back() == ' ') traced.pop_back();
        std::string wanted = command;
        while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
        if (!wanted.empty() && traced.find(wanted) == std::string::npos &&
            wanted.find(traced) == std::string::npos)
            continue;
        if (lines[i + 1] == "Exit Code: 0") continue;
        std::string program = "VBoxManage -q ";
        if (traced.compare(0, program.size(), program) == 0) traced = traced.substr(program.size());
        std::string message = first_vbox_error(lines, i + 3);
        if (message.empty()) message = first_output_line(lines, i + 2);
        found = message.empty() ? traced : traced + ": " + message;
    }
    return found;
}

}  // namespace

RUN_DIAGNOSIS diagnose_run(const std::string& slot, int exit_status, long log_start) {
    RUN_DIAGNOSIS d;
    std::vector<std::string> lines = lines_of(run_log(slot, log_start));
    d.code = finish_code(lines, exit_status);
    // Back from the last error line over the log lines before it, as long
    // as they are errors too; the lines of a command's output between them
    // carry no prefix and do not count.
    std::vector<std::size_t> errors;
    for (std::size_t i = lines.size(); i-- > 0;) {
        std::string text = after_prefix(lines[i]);
        if (text.empty()) continue;
        if (is_error_text(text)) {
            errors.push_back(i);
        } else if (!errors.empty()) {
            break;
        }
    }
    if (errors.empty()) return d;
    d.error_line = after_prefix(lines[errors.back()]);
    for (auto at = errors.rbegin(); at != errors.rend() && d.failed_command.empty(); ++at) {
        std::string command = reported_command(lines, *at);
        if (!command.empty()) d.failed_command = traced_failure(slot, command);
    }
    return d;
}

bool run_restored_snapshot(const std::string& slot, long log_start) {
    for (const std::string& line : lines_of(run_log(slot, log_start))) {
        if (after_prefix(line) == "Restore completed.") return true;
    }
    return false;
}

std::string code_meaning(long long code, const std::string& slot) {
    if (code <= -100 && code >= -237) {
        return "error " + std::to_string(code) + " (" + gantoerror(static_cast<int>(code)) + ")";
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIx32, static_cast<std::uint32_t>(code));
    std::string text =
        std::string("the low eight bits of ") +
        ((static_cast<std::uint32_t>(code) & 0x80000000u) ? "VirtualBox's result code "
                                                          : "the error code ") +
        hex;
    // VirtualBox names its codes in the "Details:" lines of the trace.
    std::string trace = read_slot_file(slot, "vbox_trace.txt");
    std::size_t at = trace.find(std::string(" (") + hex + ")");
    std::size_t name_start = at == std::string::npos ? at : trace.rfind("code ", at);
    if (name_start != std::string::npos && at - name_start < 64) {
        text += " (" + trace.substr(name_start + 5, at - name_start - 5) + ")";
    }
    return text;
}
