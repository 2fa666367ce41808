// Runs a piece of a diagnostics test in a forked child process, for code that
// changes process-wide state (standard streams, signal handlers) or ends the
// process. Linking this in also hands the fatal signals to the handlers under
// test rather than to AddressSanitizer's own.
#ifndef TESTS_SUPPORT_DIAG_CHILD_H
#define TESTS_SUPPORT_DIAG_CHILD_H

#include <functional>
#include <string>

#include "tests/support/child_run.h"

// The child changes to `dir` (when not empty), runs `body` and exits with its
// result; `err` is what it wrote to the standard error it started with.
CHILD_RESULT diag_run_child(const std::string& dir, const std::function<int()>& body);

#endif
