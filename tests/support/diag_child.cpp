// Forked children for diagnostics tests.
#include "tests/support/diag_child.h"

CHILD_RESULT diag_run_child(const std::string& dir, const std::function<int()>& body) {
    CHILD_SPEC spec;
    spec.body = body;
    spec.cwd = dir;
    return run_child(spec);
}

// Under AddressSanitizer the fatal signals must reach the handlers under
// test rather than the sanitizer's own. ASAN_OPTIONS still overrides these.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_abort=0:handle_sigfpe=0";
}
