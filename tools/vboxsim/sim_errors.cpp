// Error lines, result codes and progress lines of the VirtualBox stand-in.
#include "tools/vboxsim/sim_errors.h"

#include <cstdio>

#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

// Builds the messages a failed command prints and returns its exit status. The specific reports
// fill an API_ERROR and pass it to report_api_error, which adds the Details and Context lines and
// sends them through print_error_lines. Wording and layout depend on the imitated release in
// ctx.version. Standard output is flushed before standard error is written, so the order holds
// when both go to one place.
struct CODE_NAME {
    uint32_t code;
    const char* name;
};

// The header expands the same list into constants; here it becomes rows, so a code added to the
// .def file gets its constant and its printed name together.
const CODE_NAME CODE_NAMES[] = {
#define RESULT_CODE(constant, value, printed) {constant, printed},
#include "vmcradle/vbox_result_codes.def"
#undef RESULT_CODE
};

}  // namespace

const char* result_code_name(uint32_t code) {
    for (const CODE_NAME& entry : CODE_NAMES) {
        if (entry.code == code) return entry.name;
    }
    // The recursion ends because NS_ERROR_FAILURE has a row of its own; without that row an
    // unknown code would recurse forever.
    return result_code_name(NS_ERROR_FAILURE);
}

std::string hex_code(uint32_t code, bool upper_digits) {
    char text[16];
    std::snprintf(text, sizeof text, upper_digits ? "0x%08X" : "0x%08x", code);
    return text;
}

std::string code_text(uint32_t code) {
    return std::string(result_code_name(code)) + " (" + hex_code(code, false) + ")";
}

void print_out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void flush_out() { std::fflush(stdout); }

// Collects the lines and writes them with one call, which helps keep them together when other
// processes share the stream. Empty lines get the prefix too: "a\n" gives a line for "a" and one
// with nothing after "error: ", so callers leave off the final newline.
void print_error_lines(const CONTEXT& ctx, const std::string& text) {
    flush_out();
    std::string block;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        block += ctx.program + ": error: " + text.substr(start, end - start) + "\n";
        if (end == text.size()) break;
        start = end + 1;
    }
    std::fputs(block.c_str(), stderr);
}

std::string component_name(const CONTEXT& ctx, const std::string& component) {
    // SessionMachine keeps its name in every release, and an empty component must not turn into a
    // bare "Wrap".
    if (!ctx.version.at_least(5, 0) || component == "SessionMachine" || component.empty()) {
        return component;
    }
    return component + "Wrap";
}

int report_api_error(const CONTEXT& ctx, const API_ERROR& error) {
    std::string details = "Details: code " + code_text(error.code) + ", component " +
                          component_name(ctx, error.component) + ", interface " +
                          error.interface_name;
    if (error.callee) details += ", callee nsISupports";
    print_error_lines(ctx, error.message + "\n" + details);
    if (error.context_line) {
        std::string context = "Context: \"" + error.context + "\" at line " +
                              std::to_string(error.line) + " of file " + error.file;
        // From 4.2 on the Context line carries the program prefix like the others; before that it
        // stands bare.
        if (ctx.version.at_least(4, 2)) {
            print_error_lines(ctx, context);
        } else {
            std::fputs((context + "\n").c_str(), stderr);
        }
    }
    return EXIT_FAILED;
}

// As VBoxManage's own syntax errors: no result code, the usage, exit 2.
// Up to 6.1 the usage comes first and the message after it as "Syntax
// error: ..."; from 7.0 the message comes first as an error line.
int report_syntax_error(const CONTEXT& ctx, const std::string& message) {
    flush_out();
    const std::string usage =
        "Usage:\n\n" + ctx.program + " [<general option>] <command> [<command options>]\n";
    if (ctx.version.at_least(7, 0)) {
        print_error_lines(ctx, message);
        std::fputs(("\n" + usage).c_str(), stderr);
    } else {
        std::fputs((usage + "\nSyntax error: " + message + "\n").c_str(), stderr);
    }
    return EXIT_SYNTAX;
}

int report_not_running(const CONTEXT& ctx, const std::string& machine_arg,
                       const std::string& context, const std::string& file) {
    API_ERROR error;
    error.message = "Machine '" + machine_arg + "' is not currently running";
    if (ctx.version.at_least(7, 0)) error.message += ".";
    error.code = VBOX_E_INVALID_VM_STATE;
    error.component = "SessionMachine";
    error.interface_name = "IMachine";
    error.context = context;
    error.file = file;
    error.line = 212;
    return report_api_error(ctx, error);
}

int report_session_locked(const CONTEXT& ctx, const std::string& machine_name,
                          const std::string& file) {
    API_ERROR error;
    error.message =
        "The machine '" + machine_name + "' is already locked for a session (or being unlocked)";
    error.code = VBOX_E_INVALID_OBJECT_STATE;
    error.component = "Machine";
    error.interface_name = "IMachine";
    error.context = "LockMachine(a->session, LockType_Write)";
    error.file = file;
    error.line = 640;
    return report_api_error(ctx, error);
}

int report_no_info_error(const CONTEXT& ctx, const std::string& before, uint32_t code,
                         const std::string& description, const std::string& after) {
    std::string text;
    // Empty `before` and `after` add no newline, as print_error_lines would turn it into an empty
    // error line.
    if (!before.empty()) text += before + "\n";
    text += "Code " + std::string(result_code_name(code)) + " (" + hex_code(code, true) + ") - " +
            description + " (extended info not available)";
    if (!after.empty()) text += "\n" + after;
    print_error_lines(ctx, text);
    return EXIT_FAILED;
}

void print_progress_success() {
    flush_out();
    for (int percent = 0; percent < 100; percent += 10) {
        std::fprintf(stderr, "%d%%...", percent);
        // The flush and the pause make the marks arrive in separate pieces, so a reader of the
        // pipe meets partial lines. Ten pauses of half a millisecond add about 5 ms.
        std::fflush(stderr);
        sleep_seconds(0.0005);
    }
    std::fputs("100%\n", stderr);
}

void print_progress_failure(const CONTEXT& ctx, int percent, uint32_t code) {
    flush_out();
    // Marks stop at the last full ten: 35 prints 0, 10, 20 and 30. The second test keeps 100% from
    // appearing on a failure, so 100 ends at 90.
    for (int mark = 0; mark <= percent && mark < 100; mark += 10) {
        std::fprintf(stderr, "%d%%...", mark);
    }
    if (ctx.version.at_least(7, 0)) {
        // From 7.0 the code name follows the last mark on the same line; earlier releases put it
        // on a line of its own.
        std::fprintf(stderr, "%s\n", result_code_name(code));
    } else {
        std::fprintf(stderr, "\nProgress state: %s\n", result_code_name(code));
    }
}

}  // namespace vboxsim
