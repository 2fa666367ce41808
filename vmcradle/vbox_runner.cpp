// Running VBoxManage: result codes from the output, the retry schedule, the
// error report and the trace and replay files.
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/time_util.h"
#include "vmcradle/floppyio.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

const char SESSION_LOCK_NOTE[] =
    "Another VirtualBox management application has locked the session for\n"
    "this VM. GANTO cannot properly monitor this VM\n"
    "and so this job will be aborted.\n\n";
const char COMMUNICATION_NOTE[] =
    "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
    "be reinstalled.\n\n";

// The value of the "(0x...)" code that starts at `open`.
int code_at(const std::string& output, std::string::size_type open) {
    unsigned long value = std::strtoul(output.c_str() + open + 1, nullptr, 16);
    return static_cast<int>(static_cast<unsigned int>(value));
}

// The first "(0x" at or after `from` on the same line, or npos.
std::string::size_type code_on_line(const std::string& output, std::string::size_type from) {
    std::string::size_type open = output.find("(0x", from);
    std::string::size_type line_end = output.find('\n', from);
    return open < line_end ? open : std::string::npos;
}

// Whether the "(0x" at `open` follows "exit code <n> ": the exit status of
// the machine's process, which a failed start quotes, is no result code.
bool is_exit_code(const std::string& output, std::string::size_type open) {
    static const char MARKER[] = "exit code ";
    std::string::size_type digits = open;
    while (digits > 0 && output[digits - 1] == ' ') --digits;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(output[digits - 1]))) --digits;
    const std::size_t length = sizeof(MARKER) - 1;
    return digits >= length && output.compare(digits - length, length, MARKER) == 0;
}

// VirtualBox's result code in the output, 0 when there is none: the code of
// the first "Details: code NAME (0x...)" or "Code NAME (0x...)" line, which
// is VirtualBox's own; only without such a line the first "(0x...)" that is
// not a process's exit code.
int result_code_in_output(const std::string& output) {
    for (const char* marker : {"Details: code ", "error: Code "}) {
        for (std::string::size_type at = output.find(marker); at != std::string::npos;
             at = output.find(marker, at + 1)) {
            std::string::size_type open = code_on_line(output, at);
            if (open != std::string::npos) return code_at(output, open);
        }
    }
    for (std::string::size_type open = output.find("(0x"); open != std::string::npos;
         open = output.find("(0x", open + 1)) {
        if (!is_exit_code(output, open)) return code_at(output, open);
    }
    return 0;
}

// VirtualBox could not be reached: the service could not be started or
// created, or went away during the call (Windows and XPCOM hosts alike).
bool is_communication_failure(int result, const std::string& output) {
    if (result == CO_E_SERVER_EXEC_FAILURE || result == NS_ERROR_FACTORY_NOT_REGISTERED ||
        result == NS_ERROR_CALL_FAILED) {
        return true;
    }
    return output.find("Failed to create the VirtualBox object!") != std::string::npos ||
           output.find("COM server is not running") != std::string::npos;
}

// VBoxManage answers this with a failure status although it is an answer:
// the machine simply has no snapshots.
const char NO_SNAPSHOTS_ANSWER[] = "This machine does not have any snapshots";

bool is_no_snapshots_answer(const std::string& output) {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text == NO_SNAPSHOTS_ANSWER;
}

void log_unrunnable(int exit_status) {
    const char* path = getenv("PATH");
    vmcradle_log(exit_status == PROGRAM_NOT_FOUND
                     ? "VBoxManage was not found on the search path (PATH=%s).\n"
                     : "VBoxManage was found but could not be executed (PATH=%s).\n",
                 path ? path : "");
}

// The result of a command that ended with `exit_status` and `output`.
int result_of_ended_command(int exit_status, const std::string& output) {
    if (exit_status == PROGRAM_NOT_FOUND || exit_status == PROGRAM_NOT_EXECUTABLE) {
        log_unrunnable(exit_status);
        return ERR_FOPEN;
    }
    int result = result_code_in_output(output);
    if (result == 0 && exit_status != 0 && !is_no_snapshots_answer(output))
        result = NS_ERROR_FAILURE;
    return result;
}

void add_note_once(std::string& notes, const char* key, const char* note) {
    if (notes.find(key) == std::string::npos) notes += note;
}

void append_to_file(const char* path, const std::string& text) {
    SCOPED_FILE file(ganto_fopen(path, "a"));
    if (!file) return;
    std::fwrite(text.data(), 1, text.size(), file.get());
}

// The configuration of an empty job description, for a machine not bound to
// a job's own.
const VBOX_JOB_CONFIG& default_job_config() {
    static const VBOX_JOB_CONFIG defaults;
    return defaults;
}

}  // namespace

VBOX_VM::VBOX_VM() : VBOX_VM(default_job_config()) {}

VBOX_VM::VBOX_VM(const VBOX_JOB_CONFIG& config)
    : job_config(&config), command_runner(&spawn_command_runner()) {}

void FLOPPY_CHANNEL_DELETER::operator()(FloppyIO* channel) const { delete channel; }

int VBOX_VM::vbm_popen(std::string& command, std::string& output, const VBM_OPTIONS& options) {
    assert(options.label != nullptr);
    command = "VBoxManage -q " + command;
    double delay = 1;
    int attempt = 0;
    std::string notes;
    int result;
    for (;;) {
        result = vbm_popen_raw(command, output, options.timeout);
        // A command that ran out of time is traced even where others are
        // not, and not tried again: VirtualBox is not answering.
        if (options.trace || result == ERR_TIMEOUT) vbm_trace(command, output, result);
        if (result == 0) return 0;
        if (result == ERR_TIMEOUT) break;
        bool well_known = false;
        if (result == VBOX_E_INVALID_OBJECT_STATE) {
            add_note_once(notes, "Another VirtualBox management", SESSION_LOCK_NOTE);
            well_known = true;
        } else if (is_communication_failure(result, output)) {
            add_note_once(notes, "Unable to communicate with VirtualBox", COMMUNICATION_NOTE);
            well_known = true;
        }
        if (well_known && attempt != 0) delay *= 2;
        if (!(options.retry_on_failure || well_known) || attempt > 4) break;
        ganto_sleep(delay);
        ++attempt;
    }
    if (options.report_errors) {
        if (!notes.empty()) output += "\nNotes:\n\n" + notes;
        vmcradle_log("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s\n", options.label, result,
                     command.c_str(), output.c_str());
    }
    return result;
}

int VBOX_VM::vbm_popen(std::string command, const VBM_OPTIONS& options) {
    std::string output;
    return vbm_popen(command, output, options);
}

int VBOX_VM::vbm_popen_raw(std::string& command, std::string& output, unsigned int timeout) {
    assert(command_runner != nullptr);
    output.clear();
    int exit_status = 0;
    int result = command_runner->run(command, timeout, output, exit_status);
    if (output.size() > VBOX_ANSWER_LIMIT) {
        output.resize(VBOX_ANSWER_LIMIT);
        vmcradle_log("The answer of VBoxManage was longer than %zu bytes; the rest was dropped.\n",
                     VBOX_ANSWER_LIMIT);
    }
    if (result == ERR_TIMEOUT) {
        vmcradle_log("VBoxManage did not answer in time and was stopped.\n");
        return ERR_TIMEOUT;
    }
    if (result != 0) {
        vmcradle_log("vbm_popen popen failed! errno = %d\n", errno);
        result = ERR_FOPEN;
    } else {
        result = result_of_ended_command(exit_status, output);
    }
    if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) {
        result = RPC_S_SERVER_UNAVAILABLE;
    }
    return result;
}

void VBOX_VM::vbm_trace(std::string& command, std::string& output, int result) {
    vbm_replay(command);
    std::string entry = vmcradle_log_prefix() + "\nCommand: " + command +
                        "\nExit Code: " + std::to_string(result) + "\nOutput:\n" + output + "\n";
    append_to_file("vbox_trace.txt", entry);
}

void VBOX_VM::vbm_replay(std::string& command) {
    append_to_file("vbox_replay.txt", command + "\n");
}

void VBOX_VM::sanitize_output(std::string&) {}
