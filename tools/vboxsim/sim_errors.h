// How the stand-in reports failures: VirtualBox's error lines with their
// parenthesised result codes, progress lines and exit statuses.
#ifndef TOOLS_VBOXSIM_SIM_ERRORS_H
#define TOOLS_VBOXSIM_SIM_ERRORS_H

#include <cstdint>
#include <string>

#include "tools/vboxsim/sim_context.h"

namespace vboxsim {

enum EXIT_STATUS { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_SYNTAX = 2 };

#define RESULT_CODE(constant, value, printed) constexpr uint32_t constant = value;
#include "vmcradle/vbox_result_codes.def"
#undef RESULT_CODE

// A failed API call as VBoxManage prints it: message, Details and Context.
struct API_ERROR {
    std::string message;  // may hold several lines
    uint32_t code = NS_ERROR_FAILURE;
    std::string component;       // 4.x name: "Machine", "VirtualBox", "Console" ...
    std::string interface_name;  // "IMachine", "IVirtualBox" ...
    std::string context;         // the C++ call as VBoxManage's source writes it
    std::string file;            // "VBoxManageInfo.cpp"
    int line = 0;
    bool callee = true;  // false for errors taken from a progress object
    bool context_line = true;
};

// The name VBoxManage prints for `code` ("NS_ERROR_FAILURE" for one it does not know).
const char* result_code_name(uint32_t code);
// "0x80004005", with upper-case digits when asked.
std::string hex_code(uint32_t code, bool upper_digits);
// "NS_ERROR_FAILURE (0x80004005)", as error lines show a code.
std::string code_text(uint32_t code);

// Writes "<program>: error: " before every line of `text` on standard error.
void print_error_lines(const CONTEXT& ctx, const std::string& text);
// The component as the release names it ("Machine" becomes "MachineWrap" from 5.0 on).
std::string component_name(const CONTEXT& ctx, const std::string& component);

// Each returns the exit status to end the command with.
int report_api_error(const CONTEXT& ctx, const API_ERROR& error);
// Syntax errors; the Details line with NS_ERROR_INVALID_ARG lets callers that
// look only for a parenthesised code see the failure.
int report_syntax_error(const CONTEXT& ctx, const std::string& message);
// "Machine '<arg>' is not currently running." with VBOX_E_INVALID_VM_STATE.
int report_not_running(const CONTEXT& ctx, const std::string& machine_arg,
                       const std::string& context, const std::string& file);
// The session-lock failure of a command that needs the machine unlocked.
int report_session_locked(const CONTEXT& ctx, const std::string& machine_name,
                          const std::string& file);
// A failure without extended information: "Code NAME (0xHEX) - text (extended info not available)".
int report_no_info_error(const CONTEXT& ctx, const std::string& before, uint32_t code,
                         const std::string& description, const std::string& after);

// "0%...10%...100%" on standard error, written in pieces with short pauses.
void print_progress_success();
// The dots up to `percent` and the failure marker as the release writes it.
void print_progress_failure(const CONTEXT& ctx, int percent, uint32_t code);

// Standard output; flushed before anything goes to standard error so that
// the two streams keep their order in a joined capture.
void print_out(const std::string& text);
void flush_out();

}  // namespace vboxsim

#endif
